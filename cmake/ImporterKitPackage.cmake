# Installs what an importer built elsewhere needs besides the headers and the
# frame: a CMake package (find_package(MetadataImporter) giving
# add_importer_plugin) and a pkg-config file (metadata-importer).
include(CMakePackageConfigHelpers)

set(IMPORTERS_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/MetadataImporter)
set(IMPORTERS_INSTALL_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/metadata-importer)
set(IMPORTERS_INSTALL_FRAME_SOURCE ${CMAKE_INSTALL_DATADIR}/metadata-importer/frame/main.cpp)

install(EXPORT MetadataImporterTargets NAMESPACE MetadataImporter:: DESTINATION ${IMPORTERS_INSTALL_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/package/MetadataImporterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/MetadataImporterConfig.cmake
  INSTALL_DESTINATION ${IMPORTERS_INSTALL_CMAKE_DIR}
  PATH_VARS IMPORTERS_INSTALL_FRAME_SOURCE IMPORTERS_INSTALL_INCLUDE_DIR IMPORTERS_INSTALL_PLUGIN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/MetadataImporterConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/MetadataImporterConfig.cmake
              ${PROJECT_BINARY_DIR}/package/MetadataImporterConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/ImporterPlugin.cmake
        DESTINATION ${IMPORTERS_INSTALL_CMAKE_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/package/metadata-importer.pc.in
               ${PROJECT_BINARY_DIR}/package/metadata-importer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/metadata-importer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
