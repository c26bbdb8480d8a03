# Run by cpack before it builds the Debian package: the tools that make the
# package's dependencies and debug package must be there (./setup --package
# installs them). PACKAGE_TOOL_PATH, when set, is the only place looked in.
set(tools dpkg-shlibdeps file objcopy)
foreach(tool IN LISTS tools)
  if(DEFINED PACKAGE_TOOL_PATH)
    find_program(found_${tool} ${tool} PATHS ${PACKAGE_TOOL_PATH} NO_DEFAULT_PATH)
  else()
    find_program(found_${tool} ${tool})
  endif()
  if(NOT found_${tool})
    message(FATAL_ERROR "the Debian package needs ${tool}, which is not installed; "
                        "./setup --package installs what building the package needs")
  endif()
endforeach()
