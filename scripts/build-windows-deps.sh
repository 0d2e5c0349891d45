#!/usr/bin/env bash
# The libraries the Windows build needs that the system does not provide,
# built static for mingw-w64 from Debian's own source packages (the versions
# the Linux build links): libjpeg-turbo, and zlib + libpng for vx410's
# contact sheets. The sources come through apt-get with a private source list
# and private state under build/windows/deps, so the machine's apt
# configuration is left as it is. Each is made once; later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/.."

deps="$PWD/build/windows/deps"
prefix="$deps/install"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"

apt_ready=0
apt=(apt-get -q -o "Dir::Etc::SourceList=$deps/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
     -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache" -o APT::Sandbox::User=root)

# fetch_source PACKAGE: unpacks the package's upstream source into $deps/src/PACKAGE.
fetch_source() {
  local package=$1 orig
  if [ "$apt_ready" -eq 0 ]; then
    mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache" "$deps/src"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
      >"$deps/apt/sources.list"
    "${apt[@]}" update >/dev/null
    apt_ready=1
  fi
  orig=$(ls "$deps"/src/"${package}"_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$orig" ]; then
    (cd "$deps/src" && "${apt[@]}" source --download-only "$package" >/dev/null)
    orig=$(ls "$deps"/src/"${package}"_*.orig.tar.* | head -n 1)
  fi
  rm -rf "${deps:?}/src/$package"
  mkdir -p "$deps/src/$package"
  tar -xaf "$orig" -C "$deps/src/$package" --strip-components=1
}

# build PACKAGE CMAKE_OPTION...: a static Release build installed into $prefix.
build() {
  local package=$1
  shift
  cmake -S "$deps/src/$package" -B "$deps/build-$package" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" -Wno-dev "$@" >/dev/null
  cmake --build "$deps/build-$package" -j2 --target install >/dev/null
}

# With its SIMD code (nasm), as Debian builds it: the floating-point IDCT the
# FlashPix tiles use gives other results in the plain C code, and the
# Windows build must decode exactly as the Linux build does.
if [ ! -f "$prefix/lib/libjpeg.a" ]; then
  fetch_source libjpeg-turbo
  build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_JPEG8=OFF
fi

if [ ! -f "$prefix/lib/libz.a" ]; then
  fetch_source zlib
  # Only the static library (the programs carry their libraries); Debian's
  # source has no Windows resource script for the DLL, so the DLL is not made.
  cmake -S "$deps/src/zlib" -B "$deps/build-zlib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
  cmake --build "$deps/build-zlib" -j2 --target zlibstatic >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$deps/src/zlib/zlib.h" "$deps/build-zlib/zconf.h" "$prefix/include/"
  cp "$deps/build-zlib/libzlibstatic.a" "$prefix/lib/libz.a"
fi

if [ ! -f "$prefix/lib/libpng.a" ]; then
  fetch_source libpng1.6
  build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  [ -f "$prefix/lib/libpng.a" ] || cp "$prefix/lib/libpng16.a" "$prefix/lib/libpng.a"
fi
