#!/usr/bin/env bash
# Cross-builds the Windows programs and modules with mingw-w64 into
# build/windows (cmake/mingw-w64-x86_64.cmake). Warnings are errors here.
# Further arguments go to 'cmake --build' (for example: --target fpx).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/windows
scripts/build-windows-deps.sh
cmake -S . -B "$dir" -G Ninja -DVX410_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$dir" "$@"
