#!/usr/bin/env bash
# The libraries the Windows build needs that the system does not provide:
# libjpeg-turbo, built static for mingw-w64 from Debian's own source package
# (the version the Linux build links). The source comes through apt-get with a
# private source list and private state under build/windows/deps, so the
# machine's apt configuration is left as it is. Made once; later runs reuse it.
# With its SIMD code (nasm), as Debian builds it: the floating-point IDCT the
# FlashPix tiles use gives other results in the plain C code, and the
# Windows build must decode exactly as the Linux build does.
set -euo pipefail
cd "$(dirname "$0")/.."

deps="$PWD/build/windows/deps"
prefix="$deps/install"
[ -f "$prefix/lib/libjpeg.a" ] && exit 0

mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache" "$deps/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$deps/apt/sources.list"
apt=(apt-get -q -o "Dir::Etc::SourceList=$deps/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
     -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >/dev/null
(cd "$deps/src" && "${apt[@]}" source --download-only libjpeg-turbo >/dev/null)
orig=$(ls "$deps"/src/libjpeg-turbo_*.orig.tar.gz | head -n 1)
rm -rf "$deps/src/libjpeg-turbo"
mkdir -p "$deps/src/libjpeg-turbo"
tar -xzf "$orig" -C "$deps/src/libjpeg-turbo" --strip-components=1

cmake -S "$deps/src/libjpeg-turbo" -B "$deps/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG8=OFF -Wno-dev >/dev/null
cmake --build "$deps/build" -j2 --target install >/dev/null
