#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, only what is
# missing. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  clang libclang-rt-14-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev libpng-dev
  python3 python3-pil python3-olefile
  # The Windows build and its tests under Wine. The posix flavour of the
  # cross compiler: GCC 12's win32 flavour has no std::thread or std::mutex.
  # widl is in mingw-w64-tools; libwine-dev has the standard .idl files and
  # stdole2.tlb that the type library imports; nasm builds libjpeg-turbo's
  # SIMD code for Windows (scripts/build-windows-deps.sh).
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools libwine-dev wine wine64 nasm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
