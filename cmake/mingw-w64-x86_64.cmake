# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain. The posix
# thread flavour of the compilers is the one whose C++ library has std::thread
# and std::mutex (GCC 12's win32 flavour has neither).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VX410_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VX410_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VX410_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VX410_MINGW}-windres)
set(CMAKE_AR ${VX410_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VX410_MINGW}-ranlib CACHE FILEPATH "")
find_program(VX410_WIDL NAMES ${VX410_MINGW}-widl widl REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VX410_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
