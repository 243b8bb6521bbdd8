# Install rules: the library with its SONAME links, the public headers, the tools, and the files
# that let pkg-config and find_package(ir_pcd) find it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS ir_pcd EXPORT ir_pcd-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ir_public_headers EXPORT ir_pcd-targets)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ir_pcd DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ir_pcd)

install(EXPORT ir_pcd-targets NAMESPACE ir_pcd::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ir_pcd)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ir_pcd-config.cmake.in
  ${PROJECT_BINARY_DIR}/ir_pcd-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ir_pcd)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ir_pcd-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ir_pcd-config.cmake ${PROJECT_BINARY_DIR}/ir_pcd-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ir_pcd)

configure_file(${PROJECT_SOURCE_DIR}/cmake/ir_pcd.pc.in ${PROJECT_BINARY_DIR}/ir_pcd.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ir_pcd.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
