#!/usr/bin/env bash
# Configures and builds into build/, or into build/san-KIND with
# --sanitize KIND (KIND: 'address' for address+undefined, or 'thread').
# Further arguments go to 'cmake --build' (for example: --target fpx).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then sanitize="${2:?--sanitize needs address or thread}"; shift 2; fi
dir=build
[ -n "$sanitize" ] && dir="build/san-$sanitize"

cmake -S . -B "$dir" -G Ninja -DVX410_WERROR=ON -DVX410_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" "$@"
