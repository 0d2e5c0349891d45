#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the normal build, the
# Release build (the configuration the benchmarks measure, built with
# warnings as errors like the others), then the address+undefined sanitizer
# build. --quick runs the normal build only; --release only the Release
# build; --sanitize KIND only the KIND sanitizer build (address or thread).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

run() { # run [release | address | thread]
  local dir=build
  case "${1:-}" in
    "") scripts/build.sh ;;
    release) dir=build/release; scripts/build.sh --release ;;
    *) dir="build/san-$1"; scripts/build.sh --sanitize "$1" ;;
  esac
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
}

case "${1:-}" in
  --quick) run ;;
  --release) run release ;;
  --sanitize) run "${2:?--sanitize needs address or thread}" ;;
  "") run; run release; run address ;;
  *) echo "usage: scripts/test.sh [--quick | --release | --sanitize address|thread]" >&2; exit 2 ;;
esac
