#!/usr/bin/env bash
# Builds the Release configuration and runs every benchmark under bench/
# (the programs build/release/bench/bench_*), one at a time under nice, then
# prints one table of their RATIO lines: measure, before (bench/baseline.txt,
# the ratios measured before the speed work), now, goal, and whether the goal
# is met. Every ratio is measured against its reference in the same run, so
# it stays meaningful on a machine that other work loads.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
Usage: scripts/bench.sh [--no-build] [--only NAME]...
Builds the Release configuration (scripts/build.sh --release), runs each
benchmark program build/release/bench/bench_* under `nice -n 10`, one after
the other, and prints a table of the RATIO lines they print:
  measure   before (bench/baseline.txt)   now   goal   met (yes/no)
A ratio is "met" when it is at most its goal. Every benchmark's own output is
kept in build/release/bench/logs/NAME.log.
  --no-build   run what is built
  --only NAME  run only bench_NAME (may be repeated)
  --help       this text
The ratios of bench/baseline.txt were measured by the same programs before
the speed work; `scripts/bench.sh` leaves that file alone.
TEXT
}

build=1
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --no-build) build=0; shift ;;
    --only) only+=("${2:?--only needs a name}"); shift 2 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  scripts/build.sh --release -j2 >/dev/null
fi

dir=build/release/bench
logs="$dir/logs"
mkdir -p "$logs"
results="$logs/ratios.txt"
: > "$results"
status=0
for program in "$dir"/bench_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name="$(basename "$program")"
  if [ ${#only[@]} -gt 0 ]; then
    keep=0
    for o in "${only[@]}"; do [ "$name" = "bench_$o" ] && keep=1; done
    [ "$keep" = 1 ] || continue
  fi
  echo "running $name ..." >&2
  if ! nice -n 10 "$program" > "$logs/$name.log" 2>&1; then
    echo "$name failed (see $logs/$name.log)" >&2
    status=1
  fi
  grep '^RATIO ' "$logs/$name.log" >> "$results" || true
done

awk -v baseline=bench/baseline.txt '
  BEGIN {
    while ((getline line < baseline) > 0) {
      if (line ~ /^#/ || line == "") continue
      split(line, f, " ")
      before[f[1]] = f[2]
    }
    printf "%-28s %8s %8s %8s  %s\n", "measure", "before", "now", "goal", "met"
  }
  $1 == "RATIO" {
    b = ($2 in before) ? before[$2] : "-"
    met = ($3 + 0 <= $5 + 0) ? "yes" : "no"
    printf "%-28s %8s %8s %8s  %s\n", $2, b, $3, $5, met
  }
' "$results"
exit "$status"
