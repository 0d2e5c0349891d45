#!/usr/bin/env bash
# Builds the fuzz targets when needed (clang, build/fuzz) and runs one:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]  fuzz for SECONDS
#   scripts/fuzz.sh --regress TARGET                        run the kept inputs once
#   scripts/fuzz.sh --list                                  the targets
#   scripts/fuzz.sh --build                                 only build them all
# A run starts from the target's seeds (fuzz/FOLDER/corpus/TARGET) and its kept
# regression inputs (fuzz/FOLDER/regressions/TARGET); what it finds goes to
# build/fuzz/findings/TARGET/, the corpus it grows to build/fuzz/corpus/TARGET/.
# Limits: inputs of at most max_len bytes, 2 GiB of resident memory, and no
# single allocation above malloc_limit_mb (see fuzz/README.md for the why).
set -euo pipefail
cd "$(dirname "$0")/.."

# target  folder  max_len  malloc_limit_mb
targets=(
  "compound_file   storage          262144  64"
  "property_set    toolkit_storage  65536   32"
  "compobj         toolkit_storage  65536   32"
  "fpx_read        readpath         262144  64"
  "jpeg_tile       readpath         65536   32"
  "jpeg_to_dib     camera           131072  64"
  "persistence     camera           16384   32"
  "registry_store  platform         65536   32"
  "sim_state       driver           65536   32"
)

usage() {
  echo "usage: scripts/fuzz.sh TARGET SECONDS [options] | --regress TARGET | --list | --build" >&2
  exit 2
}

lookup() { # lookup TARGET: sets folder, max_len, malloc_mb
  local line name
  for line in "${targets[@]}"; do
    read -r name folder max_len malloc_mb <<<"$line"
    [ "$name" = "$1" ] && return 0
  done
  echo "scripts/fuzz.sh: no target '$1' (scripts/fuzz.sh --list)" >&2
  exit 2
}

# Builds quietly; on failure shows the end of the build's output.
quiet_build() {
  mkdir -p build/fuzz
  if ! build >build/fuzz/last-build.log 2>&1; then
    grep -E -A12 'error|FAILED:|CMake Error' build/fuzz/last-build.log | head -n 60 || tail -n 40 build/fuzz/last-build.log
    echo "scripts/fuzz.sh: the build failed (build/fuzz/last-build.log)" >&2
    exit 1
  fi
}

build() {
  mkdir -p build/fuzz
  if ! command -v clang++ >/dev/null; then
    echo "scripts/fuzz.sh: clang++ is needed (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DVX410_FUZZ=ON -DVX410_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/fuzz -j "${FUZZ_JOBS:-2}" --target fuzzers
}

# Memory and undefined-behaviour reports end the run; leaks are findings too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

case "${1:-}" in
  --list)
    for line in "${targets[@]}"; do read -r name _ <<<"$line"; echo "$name"; done
    exit 0
    ;;
  --build)
    build
    exit 0
    ;;
  --regress)
    target="${2:-}"
    [ -n "$target" ] || usage
    lookup "$target"
    quiet_build
    inputs=()
    for d in "fuzz/$folder/corpus/$target" "fuzz/$folder/regressions/$target"; do
      [ -d "$d" ] && while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$d" -type f -print0 | sort -z)
    done
    [ "${#inputs[@]}" -gt 0 ] || { echo "$target: no inputs"; exit 0; }
    exec "build/fuzz/bin/${target}_fuzzer" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_mb" \
      -max_len="$max_len" -timeout=25 "${inputs[@]}"
    ;;
  ""|-*) usage ;;
esac

target=$1
seconds="${2:-}"
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
shift 2
lookup "$target"
quiet_build
work="build/fuzz/corpus/$target"
findings="build/fuzz/findings/$target"
mkdir -p "$work" "$findings"
dirs=("$work" "fuzz/$folder/corpus/$target")
[ -d "fuzz/$folder/regressions/$target" ] && dirs+=("fuzz/$folder/regressions/$target")
exec "build/fuzz/bin/${target}_fuzzer" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_mb" \
  -max_len="$max_len" -timeout=25 -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "${dirs[@]}"
