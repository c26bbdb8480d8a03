# add_importer_plugin(NAME name FACTORY_ID text CONTENT_TYPES types...
#                     SOURCES files... [EXTRA_EXPORTS names...]
#                     [MIME_PACKAGE file.xml] [FRAME source]
#                     [OUTPUT_DIR dir] [NO_INSTALL])
#
# Builds an importer as a MODULE library with the frame compiled in, hidden
# visibility, and a linker version script that exports exactly the frame's
# functions, GetMetadataForFile and EXTRA_EXPORTS, binding the module's own
# references to those names to its own definitions. Writes the registration
# manifest beside the module and installs both. MIME_PACKAGE is the
# importer's shared-mime-info package for content types of its own: it joins
# the build tree's MIME database and is installed with the database rebuilt.
# FRAME puts another frame in place of the kit's (a host's tests use frames
# broken on purpose). OUTPUT_DIR (default: IMPORTERS_PLUGIN_DIR) and
# NO_INSTALL serve importers that must stay out of the default search path,
# such as test importers.
#
# Included by this project and, once installed, by find_package(MetadataImporter).
# The includer sets IMPORTERS_FRAME_SOURCE (the frame's main.cpp),
# IMPORTERS_FRAME_INCLUDE_DIR (holding importer_frame.h),
# IMPORTERS_INTERFACE_HEADER (host/importer_interface.h) and
# IMPORTERS_HOST_LIBRARY (the host services target). It may set
# IMPORTERS_PLUGIN_DIR (default: plugins/ of the build tree) and
# IMPORTERS_INSTALL_PLUGIN_DIR (default: lib/metahost/importers).
include_guard(GLOBAL)
include(GNUInstallDirs)

set(IMPORTERS_FRAME_EXPORTS
    MetadataImporterPluginFactory
    AllocMetadataImporterPluginType
    DeallocMetadataImporterPluginType
    MetadataImporterQueryInterface
    MetadataImporterPluginAddRef
    MetadataImporterPluginRelease
    GetMetadataForFile)

if(NOT DEFINED IMPORTERS_PLUGIN_DIR)
  set(IMPORTERS_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)
endif()
if(NOT DEFINED IMPORTERS_INSTALL_PLUGIN_DIR)
  set(IMPORTERS_INSTALL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/metahost/importers)
endif()

# The importer type is written once, in the interface header; manifests name it.
file(STRINGS ${IMPORTERS_INTERFACE_HEADER} type_line
     REGEX "kImporterTypeText\\[\\] = \"[0-9A-F-]+\"")
string(REGEX MATCH "[0-9A-F]+-[0-9A-F-]+" IMPORTERS_IMPORTER_TYPE "${type_line}")
if(NOT IMPORTERS_IMPORTER_TYPE)
  message(FATAL_ERROR "no importer type in ${IMPORTERS_INTERFACE_HEADER}")
endif()

# Writes `content` to `path` only when it differs from what the file holds,
# so that a configure leaves unchanged files, and what depends on them, alone.
function(importers_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(add_importer_plugin)
  cmake_parse_arguments(P "NO_INSTALL" "NAME;FACTORY_ID;OUTPUT_DIR;MIME_PACKAGE;FRAME"
                        "CONTENT_TYPES;SOURCES;EXTRA_EXPORTS" ${ARGN})
  if(NOT P_NAME OR NOT P_FACTORY_ID OR NOT P_CONTENT_TYPES OR (NOT P_SOURCES AND NOT P_FRAME))
    message(FATAL_ERROR "add_importer_plugin needs NAME, FACTORY_ID, CONTENT_TYPES and SOURCES")
  endif()
  string(REPEAT "[0-9A-Fa-f]" 4 hex4)
  if(NOT P_FACTORY_ID MATCHES "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
    message(FATAL_ERROR "add_importer_plugin(${P_NAME}): FACTORY_ID ${P_FACTORY_ID} is not 8-4-4-4-12 hexadecimal")
  endif()
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR ${IMPORTERS_PLUGIN_DIR})
  endif()
  if(NOT P_FRAME)
    set(P_FRAME ${IMPORTERS_FRAME_SOURCE})
  endif()
  set(exports ${IMPORTERS_FRAME_EXPORTS} ${P_EXTRA_EXPORTS})
  list(SORT exports)

  set(script "{\n  global:\n")
  foreach(sym IN LISTS exports)
    string(APPEND script "    ${sym};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exports.map)
  importers_write_if_changed(${version_script} "${script}")
  # The expected export list, read by the export check.
  string(REPLACE ";" "\n" export_lines "${exports}")
  importers_write_if_changed(${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exports.txt "${export_lines}\n")

  add_library(${P_NAME} MODULE ${P_FRAME} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
    INSTALL_RPATH "$ORIGIN/../.."
    IMPORTER_FACTORY_ID "${P_FACTORY_ID}"
    IMPORTER_CONTENT_TYPES "${P_CONTENT_TYPES}"
    IMPORTER_EXPORTS_FILE ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exports.txt)
  target_compile_features(${P_NAME} PRIVATE cxx_std_20)
  target_compile_definitions(${P_NAME} PRIVATE PLUGIN_FACTORY_ID="${P_FACTORY_ID}")
  target_include_directories(${P_NAME} PRIVATE ${IMPORTERS_FRAME_INCLUDE_DIR})
  target_link_libraries(${P_NAME} PRIVATE ${IMPORTERS_HOST_LIBRARY})
  # -Bsymbolic: the module's own references (the table's slots, the factory's
  # calls) bind to its own definitions, even when another importer exporting
  # the same names was loaded with RTLD_GLOBAL first.
  target_link_options(${P_NAME} PRIVATE "-Wl,--version-script=${version_script}" -Wl,--no-undefined -Wl,-Bsymbolic)
  set_property(TARGET ${P_NAME} APPEND PROPERTY LINK_DEPENDS ${version_script})
  if(COMMAND importers_warnings)
    importers_warnings(${P_NAME})
  endif()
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
  set(manifest "{\n  \"name\": \"${P_NAME}\",\n  \"module\": \"${P_NAME}.so\",\n  \"factory_id\": \"${P_FACTORY_ID}\",\n  \"factory_function\": \"MetadataImporterPluginFactory\",\n  \"importer_type\": \"${IMPORTERS_IMPORTER_TYPE}\",\n  \"content_types\": [${types_json}]\n}\n")
  importers_write_if_changed(${P_OUTPUT_DIR}/${P_NAME}.importer.json "${manifest}")

  if(NOT P_NO_INSTALL)
    install(TARGETS ${P_NAME} LIBRARY DESTINATION ${IMPORTERS_INSTALL_PLUGIN_DIR})
    install(FILES ${P_OUTPUT_DIR}/${P_NAME}.importer.json DESTINATION ${IMPORTERS_INSTALL_PLUGIN_DIR})
  endif()
  if(P_MIME_PACKAGE)
    _importers_add_mime_package(${P_NAME} ${P_MIME_PACKAGE} ${P_NO_INSTALL})
  endif()
endfunction()

# One MIME database for the build tree (share/mime, where metahost looks
# beside its own bin/), made from every importer's package once all are known.
function(_importers_add_mime_package name package no_install)
  cmake_path(ABSOLUTE_PATH package BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${package})
    message(FATAL_ERROR "add_importer_plugin(${name}): no MIME package ${package}")
  endif()
  set_property(GLOBAL APPEND PROPERTY IMPORTERS_MIME_PACKAGES ${package})
  if(NOT no_install)
    install(FILES ${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    set_property(GLOBAL PROPERTY IMPORTERS_MIME_INSTALLED ON)
  endif()
  get_property(deferred GLOBAL PROPERTY IMPORTERS_MIME_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY IMPORTERS_MIME_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _importers_mime_database)
  endif()
  add_dependencies(${name} importers_mime_database)
endfunction()

function(_importers_mime_database)
  get_property(packages GLOBAL PROPERTY IMPORTERS_MIME_PACKAGES)
  find_program(UPDATE_MIME_DATABASE update-mime-database REQUIRED)
  set(mime_dir ${CMAKE_BINARY_DIR}/share/mime)
  set(copies "")
  foreach(package IN LISTS packages)
    cmake_path(GET package FILENAME file_name)
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${package} ${mime_dir}/packages/${file_name})
  endforeach()
  add_custom_command(
    OUTPUT ${mime_dir}/mime.cache
    COMMAND ${CMAKE_COMMAND} -E make_directory ${mime_dir}/packages
    ${copies}
    # The data dirs name the tree so that the tool does not warn about it.
    COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${CMAKE_BINARY_DIR}/share ${UPDATE_MIME_DATABASE} ${mime_dir}
    DEPENDS ${packages}
    COMMENT "Building the MIME database of the build tree"
    VERBATIM)
  add_custom_target(importers_mime_database ALL DEPENDS ${mime_dir}/mime.cache)

  get_property(installed GLOBAL PROPERTY IMPORTERS_MIME_INSTALLED)
  if(installed)
    # Runs after every package is installed: this rule comes last.
    install(CODE "
      set(mime_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
      message(STATUS \"Updating the MIME database: \${mime_dir}\")
      execute_process(COMMAND ${CMAKE_COMMAND} -E env \"XDG_DATA_DIRS=\${mime_dir}/..\"
                              ${UPDATE_MIME_DATABASE} \"\${mime_dir}\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"update-mime-database failed on \${mime_dir}\")
      endif()"
      # A component of its own, which the Debian package leaves out.
      COMPONENT mime_database)
  endif()
endfunction()
