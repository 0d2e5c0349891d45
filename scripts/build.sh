#!/usr/bin/env bash
# Configures and builds into build/ (optimised, with debug information), into
# build/release with --release (the Release configuration: what packagers
# build and what the benchmarks measure), or into build/san-KIND with
# --sanitize KIND (KIND: 'address' for address+undefined, or 'thread').
# Warnings are errors here. Further arguments go to 'cmake --build' (for
# example: --target fpx).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
dir=build
config=()
case "${1:-}" in
  --sanitize)
    sanitize="${2:?--sanitize needs address or thread}"
    dir="build/san-$sanitize"
    shift 2
    ;;
  --release)
    dir=build/release
    config=(-DCMAKE_BUILD_TYPE=Release)
    shift
    ;;
esac

cmake -S . -B "$dir" -G Ninja -DVX410_WERROR=ON -DVX410_SANITIZE="$sanitize" "${config[@]}" >/dev/null
cmake --build "$dir" "$@"
