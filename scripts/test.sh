#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the normal build, then the
# address+undefined sanitizer build. --quick skips the sanitizer run;
# --sanitize KIND runs only the KIND sanitizer build (address or thread).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

run() { # run [KIND]
  local dir=build
  if [ -n "${1:-}" ]; then
    dir="build/san-$1"
    scripts/build.sh --sanitize "$1"
  else
    scripts/build.sh
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600
}

case "${1:-}" in
  --quick) run ;;
  --sanitize) run "${2:?--sanitize needs address or thread}" ;;
  "") run; run address ;;
  *) echo "usage: scripts/test.sh [--quick | --sanitize address|thread]" >&2; exit 2 ;;
esac
