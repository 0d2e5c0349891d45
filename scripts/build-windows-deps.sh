#!/usr/bin/env bash
# The libraries the Windows build needs that the system does not provide,
# built static for mingw-w64 from Debian's own source packages (the versions
# the Linux build links): libjpeg-turbo, and zlib + libpng for vx410's
# contact sheets. The sources come through apt-get with a private source list
# and private state, so the machine's apt configuration is left as it is.
#
# They are made once per user and kept outside the work tree, in
# $XDG_CACHE_HOME/vx410 (else ~/.cache/vx410), in a folder named after a hash
# of what they are made from: this script, the toolchain file, the
# cross-compilers' and nasm's versions and the versions of the Linux build's
# libraries. A change of any of them makes a new folder. Each is built in a
# temporary folder beside it and renamed into place only when whole, under a
# lock, so a half-made set is never used and two builds at once make it once.
# build/windows/deps/install is a link to the folder in use.
set -euo pipefail
cd "$(dirname "$0")/.."

toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
link="$PWD/build/windows/deps/install"
cache="${XDG_CACHE_HOME:-}"
[[ "$cache" == /* ]] || cache="$HOME/.cache"
cache="$cache/vx410"

key=$({
  cat "$PWD/scripts/build-windows-deps.sh" "$toolchain"
  x86_64-w64-mingw32-gcc-posix --version
  x86_64-w64-mingw32-g++-posix --version
  nasm -v
  dpkg-query -W libjpeg62-turbo-dev zlib1g-dev libpng-dev mingw-w64-x86-64-dev 2>/dev/null || true
} | sha256sum | cut -c 1-16)
jpeg_version=$(dpkg-query -W -f '${Version}' libjpeg62-turbo-dev 2>/dev/null | sed 's/^[0-9]*://; s/-.*//')
dest="$cache/windows-deps-${jpeg_version:-unknown}-$key"

# fetch_source PACKAGE: unpacks the package's upstream source into $work/src/PACKAGE.
fetch_source() {
  local package=$1 orig
  if [ "$apt_ready" -eq 0 ]; then
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache" "$work/src"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
      >"$work/apt/sources.list"
    "${apt[@]}" update >/dev/null
    apt_ready=1
  fi
  (cd "$work/src" && "${apt[@]}" source --download-only "$package" >/dev/null)
  orig=$(ls "$work"/src/"${package}"_*.orig.tar.* | head -n 1)
  mkdir -p "$work/src/$package"
  tar -xaf "$orig" -C "$work/src/$package" --strip-components=1
}

# build PACKAGE CMAKE_OPTION...: a static Release build installed into $prefix.
build() {
  local package=$1
  shift
  cmake -S "$work/src/$package" -B "$work/build-$package" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" -Wno-dev "$@" >/dev/null
  cmake --build "$work/build-$package" -j2 --target install >/dev/null
}

make_all() {
  # With its SIMD code (nasm), as Debian builds it: the floating-point IDCT the
  # FlashPix tiles use gives other results in the plain C code, and the
  # Windows build must decode exactly as the Linux build does.
  fetch_source libjpeg-turbo
  build libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_JPEG8=OFF

  fetch_source zlib
  # Only the static library (the programs carry their libraries); Debian's
  # source has no Windows resource script for the DLL, so the DLL is not made.
  cmake -S "$work/src/zlib" -B "$work/build-zlib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
  cmake --build "$work/build-zlib" -j2 --target zlibstatic >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/src/zlib/zlib.h" "$work/build-zlib/zconf.h" "$prefix/include/"
  cp "$work/build-zlib/libzlibstatic.a" "$prefix/lib/libz.a"

  fetch_source libpng1.6
  build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  [ -f "$prefix/lib/libpng.a" ] || cp "$prefix/lib/libpng16.a" "$prefix/lib/libpng.a"

  for f in lib/libjpeg.a lib/libz.a lib/libpng.a include/jpeglib.h include/zlib.h include/png.h; do
    [ -f "$prefix/$f" ] || { echo "build-windows-deps: $f was not made" >&2; return 1; }
  done
}

if [ ! -d "$dest" ]; then
  mkdir -p "$cache"
  exec 9>"$cache/.windows-deps.lock"
  flock 9
  if [ ! -d "$dest" ]; then
    echo "build-windows-deps: building libjpeg-turbo, zlib and libpng for Windows into $dest"
    work=$(mktemp -d "$cache/.windows-deps-XXXXXX")
    trap 'rm -rf "$work"' EXIT
    prefix="$work/install"
    apt_ready=0
    apt=(apt-get -q -o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o APT::Sandbox::User=root)
    make_all
    rm -rf "$work/src" "$work/apt" "$work"/build-*
    mv -T "$work" "$dest"
    trap - EXIT
  fi
  exec 9>&-
fi

# The build folder's link follows the set in use (an older build folder may
# hold a set of its own there: it goes).
mkdir -p "$(dirname "$link")"
if [ -d "$link" ] && [ ! -L "$link" ]; then rm -rf "$link"; fi
if [ "$(readlink "$link" 2>/dev/null || true)" != "$dest/install" ]; then
  ln -sfn "$dest/install" "$link"
fi
