# The Windows build: the platform headers forward to the system's (the
# include folder below comes before the repository root), and what this
# project builds is linked with the system's libraries.
find_program(VX410_CCACHE ccache)
if(VX410_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VX410_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VX410_CCACHE})
endif()

include_directories(BEFORE ${CMAKE_SOURCE_DIR}/platform/win32/include)
include_directories(${CMAKE_SOURCE_DIR})
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX UNICODE _UNICODE)
# The programs and modules carry their C and C++ runtime, so that they run
# from the build folder (and under Wine) without copying runtime DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
set(VX410_SYSTEM_LIBS ole32 oleaut32 uuid advapi32 user32 gdi32)

# The type library: widl compiles resources/VX410.idl (the member table's
# description, kept in the tree) with the standard .idl files and stdole2.tlb
# that Debian's libwine-dev ships; a resource script embeds it.
find_path(VX410_IDL_INCLUDE oaidl.idl PATHS /usr/include/wine/wine/windows NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VX410_STDOLE2_DIR stdole2.tlb PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(VX410_TYPELIB ${CMAKE_BINARY_DIR}/VX410.tlb)
add_custom_command(OUTPUT ${VX410_TYPELIB}
  COMMAND ${VX410_WIDL} --win64 -t -I ${VX410_IDL_INCLUDE} -L ${VX410_STDOLE2_DIR} -o ${VX410_TYPELIB}
          ${CMAKE_SOURCE_DIR}/resources/VX410.idl
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/VX410.idl
  COMMENT "widl: VX410.tlb")
# The sinks the camera object calls across threads, for the system's
# automation marshaller (resource 2 of the module).
set(VX410_SINKS_TYPELIB ${CMAKE_BINARY_DIR}/VX410Sinks.tlb)
add_custom_command(OUTPUT ${VX410_SINKS_TYPELIB}
  COMMAND ${VX410_WIDL} --win64 -t -I ${VX410_IDL_INCLUDE} -L ${VX410_STDOLE2_DIR} -o ${VX410_SINKS_TYPELIB}
          ${CMAKE_SOURCE_DIR}/resources/VX410Sinks.idl
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/VX410Sinks.idl
  COMMENT "widl: VX410Sinks.tlb")
add_custom_target(vx410typelib DEPENDS ${VX410_TYPELIB} ${VX410_SINKS_TYPELIB})
set(VX410_TYPELIB_RC ${CMAKE_BINARY_DIR}/typelib.rc)
file(WRITE ${VX410_TYPELIB_RC} "1 TYPELIB \"${VX410_TYPELIB}\"\n")
set_source_files_properties(${VX410_TYPELIB_RC} PROPERTIES OBJECT_DEPENDS ${VX410_TYPELIB})
enable_language(RC)

# libjpeg-turbo, built for mingw by scripts/build-windows-deps.sh.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_BINARY_DIR}/deps/install)
find_package(JPEG REQUIRED)

# The platform is the system: the toolkit's links to the platform layer and to
# the compound-file service are links to its libraries.
add_library(vx410platform INTERFACE)
target_link_libraries(vx410platform INTERFACE ${VX410_SYSTEM_LIBS})
add_library(vx410storage INTERFACE)
target_link_libraries(vx410storage INTERFACE vx410platform)

# vx410: nlohmann-json is header-only; its folder alone is put on the path
# (all of /usr/include would put the Linux C library's headers before the
# system's). libpng and zlib come from scripts/build-windows-deps.sh.
find_path(VX410_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VX410_JSON_ONLY ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${VX410_JSON_ONLY})
file(CREATE_LINK ${VX410_JSON_INCLUDE}/nlohmann ${VX410_JSON_ONLY}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${VX410_JSON_ONLY})

add_subdirectory(platform/win32)
add_subdirectory(toolkit/storage)
add_subdirectory(toolkit/image)
add_subdirectory(toolkit/view)
# The driver library with the simulated camera, VX410V204_32.dll.
add_subdirectory(driver)
# The module VX410.ocx: the device objects, the control and the server.
foreach(dir framework resources camera broker control server)
  add_subdirectory(${dir})
endforeach()
add_subdirectory(tools/vx410)
add_subdirectory(tests/windows)
