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

add_subdirectory(platform/win32)
add_subdirectory(tests/windows)
