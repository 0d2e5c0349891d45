# cmake --install: where everything goes (relative to the prefix).
#   bin/                      fpx, vx410sim, vx410
#   lib/                      libvx410platform.so, libvx410fpx.so (the toolkit)
#   lib/vx410/                VX410.ocx and, beside it, libvx410drv.so
#   include/vx410/            toolkit/... and platform/... headers
#   lib/pkgconfig/vx410-fpx.pc, lib/cmake/vx410/ (find_package(vx410 COMPONENTS fpx))
#   share/doc/vx410/          the READMEs
# Targets that do not exist in this tree are skipped.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VX410_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/vx410)

foreach(program fpx vx410sim vx410)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The module and the driver it loads from its own folder.
foreach(module vx410ocx vx410drv)
  if(TARGET ${module})
    set_target_properties(${module} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS ${module} LIBRARY DESTINATION ${VX410_MODULE_DIR})
  endif()
endforeach()

set_target_properties(vx410platform PROPERTIES EXPORT_NAME platform)
set_target_properties(vx410fpx PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS vx410platform vx410fpx EXPORT vx410Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vx410)

# Public headers: the toolkit's and the platform layer's they build on, in
# the tree they are included by ("toolkit/view/toolkit_api.h").
foreach(tree toolkit platform)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${tree}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vx410/${tree}
    FILES_MATCHING PATTERN "*.h")
endforeach()

set(VX410_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vx410)
install(EXPORT vx410Targets NAMESPACE vx410:: DESTINATION ${VX410_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vx410Config.cmake.in
  ${CMAKE_BINARY_DIR}/install/vx410Config.cmake INSTALL_DESTINATION ${VX410_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/vx410ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/vx410Config.cmake ${CMAKE_BINARY_DIR}/install/vx410ConfigVersion.cmake
  DESTINATION ${VX410_CMAKE_DIR})

file(RELATIVE_PATH VX410_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VX410_PC_TO_PREFIX "${VX410_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/vx410-fpx.pc.in ${CMAKE_BINARY_DIR}/install/vx410-fpx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/vx410-fpx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

file(GLOB_RECURSE VX410_READMES RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*/README.md)
list(FILTER VX410_READMES EXCLUDE REGEX "^build")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(readme ${VX410_READMES})
  get_filename_component(dir ${readme} DIRECTORY)
  install(FILES ${readme} DESTINATION ${CMAKE_INSTALL_DOCDIR}/${dir})
endforeach()
