# add_importer_plugin(NAME name FACTORY_ID text CONTENT_TYPES types...
#                     SOURCES files... [EXTRA_EXPORTS names...]
#                     [OUTPUT_DIR dir] [NO_INSTALL])
#
# Builds an importer as a MODULE library in the shared plug-in directory, with
# the frame compiled in, hidden visibility, and a linker version script that
# exports exactly the frame's functions, GetMetadataForFile and EXTRA_EXPORTS,
# and binds the module's references to those names to its own definitions.
# Writes the registration manifest beside the module and installs both.
# OUTPUT_DIR (default: the shared plug-in directory) and NO_INSTALL serve
# test-only importers that must stay out of the default search path.
set(IMPORTERS_FRAME_EXPORTS
    MetadataImporterPluginFactory
    AllocMetadataImporterPluginType
    DeallocMetadataImporterPluginType
    MetadataImporterQueryInterface
    MetadataImporterPluginAddRef
    MetadataImporterPluginRelease
    GetMetadataForFile)

set(IMPORTERS_FRAME_SOURCE ${PROJECT_SOURCE_DIR}/frame/main.cpp)

function(add_importer_plugin)
  cmake_parse_arguments(P "NO_INSTALL" "NAME;FACTORY_ID;OUTPUT_DIR" "CONTENT_TYPES;SOURCES;EXTRA_EXPORTS" ${ARGN})
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR ${IMPORTERS_PLUGIN_DIR})
  endif()
  set(exports ${IMPORTERS_FRAME_EXPORTS} ${P_EXTRA_EXPORTS})
  list(SORT exports)

  set(script "{\n  global:\n")
  foreach(sym IN LISTS exports)
    string(APPEND script "    ${sym};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exports.map)
  file(WRITE ${version_script} "${script}")
  # The expected export list, read by the export check.
  string(REPLACE ";" "\n" export_lines "${exports}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exports.txt "${export_lines}\n")

  add_library(${P_NAME} MODULE ${IMPORTERS_FRAME_SOURCE} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
    BUILD_RPATH "${PROJECT_BINARY_DIR}/lib"
    INSTALL_RPATH "$ORIGIN/../..")
  target_compile_definitions(${P_NAME} PRIVATE PLUGIN_FACTORY_ID="${P_FACTORY_ID}")
  target_include_directories(${P_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/frame)
  target_link_libraries(${P_NAME} PRIVATE host_services)
  # -Bsymbolic: the module's own references (the table's slots, the factory's
  # calls) bind to its own definitions, even when another importer exporting
  # the same names was loaded with RTLD_GLOBAL first.
  target_link_options(${P_NAME} PRIVATE "-Wl,--version-script=${version_script}" -Wl,--no-undefined -Wl,-Bsymbolic)
  set_property(TARGET ${P_NAME} APPEND PROPERTY LINK_DEPENDS ${version_script})
  set_target_properties(${P_NAME} PROPERTIES IMPORTER_FACTORY_ID "${P_FACTORY_ID}"
                                             IMPORTER_EXPORTS_FILE ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exports.txt)
  importers_warnings(${P_NAME})
  if(P_OUTPUT_DIR STREQUAL IMPORTERS_PLUGIN_DIR)
    # The importers this tree ships; the tests cover each of them.
    set_property(GLOBAL APPEND PROPERTY IMPORTERS_SHIPPED ${P_NAME})
  endif()

  set(types_json "")
  foreach(t IN LISTS P_CONTENT_TYPES)
    if(types_json)
      string(APPEND types_json ", ")
    endif()
    string(APPEND types_json "\"${t}\"")
  endforeach()
  set(manifest "{\n  \"name\": \"${P_NAME}\",\n  \"module\": \"${P_NAME}.so\",\n  \"factory_id\": \"${P_FACTORY_ID}\",\n  \"factory_function\": \"MetadataImporterPluginFactory\",\n  \"importer_type\": \"8B08C4BF-415B-11D8-B3F9-0003936726FC\",\n  \"content_types\": [${types_json}]\n}\n")
  file(WRITE ${P_OUTPUT_DIR}/${P_NAME}.importer.json "${manifest}")

  if(NOT P_NO_INSTALL)
    install(TARGETS ${P_NAME} LIBRARY DESTINATION ${IMPORTERS_INSTALL_PLUGIN_DIR})
    install(FILES ${P_OUTPUT_DIR}/${P_NAME}.importer.json DESTINATION ${IMPORTERS_INSTALL_PLUGIN_DIR})
  endif()
endfunction()
