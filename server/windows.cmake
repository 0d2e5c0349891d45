# The module VX410.ocx as a Windows DLL: the four entry points leave it
# through a .def file, and its resources come from a resource script that
# rc_script (resources/) writes from the module's tables. rc_script is a
# program of the build machine, compiled here with its C++ compiler.
find_program(VX410_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(res ${CMAKE_SOURCE_DIR}/resources)
set(VX410_RC_SCRIPT_SOURCES
  ${res}/rc_script.cpp ${res}/module_tables.cpp ${res}/control_strings.cpp ${res}/broker_resources.cpp
  ${res}/camera_bitmap.cpp ${res}/control_pictures.cpp ${res}/dib24.cpp)
file(GLOB VX410_RC_SCRIPT_HEADERS ${res}/*.h)
set(VX410_RC_SCRIPT ${CMAKE_BINARY_DIR}/host/rc_script)
add_custom_command(OUTPUT ${VX410_RC_SCRIPT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${VX410_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR} ${VX410_RC_SCRIPT_SOURCES}
          -pthread -o ${VX410_RC_SCRIPT}
  DEPENDS ${VX410_RC_SCRIPT_SOURCES} ${VX410_RC_SCRIPT_HEADERS} ${CMAKE_SOURCE_DIR}/platform/resources.h
          ${CMAKE_SOURCE_DIR}/platform/kernel.h ${CMAKE_SOURCE_DIR}/platform/wintypes.h
  COMMENT "rc_script (build machine)")
set(VX410_MODULE_RC ${CMAKE_CURRENT_BINARY_DIR}/VX410.rc)
add_custom_command(OUTPUT ${VX410_MODULE_RC}
  COMMAND ${VX410_RC_SCRIPT} --rc ${VX410_TYPELIB} ${VX410_SINKS_TYPELIB} > ${VX410_MODULE_RC}.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${VX410_MODULE_RC}.tmp ${VX410_MODULE_RC}
  DEPENDS ${VX410_RC_SCRIPT}
  COMMENT "VX410.rc")
set_source_files_properties(${VX410_MODULE_RC} PROPERTIES OBJECT_DEPENDS "${VX410_TYPELIB};${VX410_SINKS_TYPELIB}")
# The tables as the system should read them back from the module.
add_custom_target(vx410rclisting ALL
  COMMAND ${VX410_RC_SCRIPT} --listing > ${CMAKE_BINARY_DIR}/VX410.resources.txt
  DEPENDS ${VX410_RC_SCRIPT}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/VX410.resources.txt)

add_library(vx410ocx SHARED
  class_factory.cpp
  entry_points.cpp
  registration.cpp
  server_module.cpp
  vx410ocx.def
  ${VX410_MODULE_RC}
)
set_target_properties(vx410ocx PROPERTIES PREFIX "" OUTPUT_NAME VX410 SUFFIX ".ocx")
target_link_libraries(vx410ocx PRIVATE control broker camera framework vx410resources ${VX410_SYSTEM_LIBS})
add_dependencies(vx410ocx vx410typelib)
