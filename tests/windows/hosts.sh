#!/usr/bin/env bash
# The Windows module driven by real hosts under Wine, against the simulated
# camera in a private state folder: vx410.exe (register, detect, list, get),
# a VBScript and a JScript run by the system's script host (cscript), and a
# compiled host that sinks the control's events through connection points
# during the asynchronous copies. Every picture written is compared byte for
# byte with what the Linux build writes for the same picture.
#
# Run by scripts/test-windows.sh, which sets up Wine (WINE, WINEPREFIX, ...)
# and builds both builds. The last line is "hosts: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
wine=${WINE:-wine}
bin=build/windows/bin
work=build/windows/hosts
pictures=(1 2 3)  # JPEG, FlashPix and a high-resolution JPEG in the default camera

passed=0
failed=0
check() { # check OK DESCRIPTION
  if [ "$1" -eq 0 ]; then
    echo "ok    $2"
    passed=$((passed + 1))
  else
    echo "FAIL  $2"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "hosts: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
# The Windows name of a path here (Wine's drive Z: is the root).
winpath() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
# Adds a host's own checks (its "NAME: N passed, N failed" line) to ours; a
# host that stopped before its total counts as a failure.
count_host() { # count_host NAME OUTPUT
  local total
  total=$(grep -E "^$1: [0-9]+ passed, [0-9]+ failed" <<<"$2" | tail -n 1 || true)
  if [ -z "$total" ]; then
    check 1 "$1 ran to its end (no total line: an uncaught error stopped it)"
    return
  fi
  passed=$((passed + $(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$total")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$total")))
}
same() { # same FILE EXPECTED DESCRIPTION
  local r=1
  [ -s "$2" ] && cmp -s "$1" "$2" && r=0
  check $r "$3"
}

for f in vx410.exe VX410.ocx VX410V204_32.dll event_host.exe; do
  if [ ! -f "$bin/$f" ]; then
    check 1 "$bin/$f is built"
    finish
  fi
done

rm -rf "$work"
mkdir -p "$work/expect" "$work/tmp" "$work/vbs" "$work/js" "$work/cpp" "$work/tool"

# What the Linux build writes for each picture, from a fresh default camera
# (made by this first use of the state folder).
linux() { VX410_SIM_HOME="$work/sim" VX410_REGISTRY="$work/linux-registry.reg" TMPDIR="$work/tmp" \
  XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" build/bin/vx410 --quiet "$@"; }
list=$(IFS=,; echo "${pictures[*]}")
linux get "$list" --output "$work/expect/p%n.bmp" >/dev/null &&
  linux get "$list" --format native --output "$work/expect/p%n.native" >/dev/null &&
  linux list >"$work/expect/list.txt" &&
  linux thumbnails --sheet "$work/expect/sheet.png" >/dev/null
check $? "the Linux build writes the expected files"

# The same state folder for the Windows build: the environment reaches the
# Windows programs through Wine.
export VX410_SIM_HOME
VX410_SIM_HOME=$(winpath "$work/sim")
unset VX410_SIM_FAULTS VX410_SIM_LINE_DELAY VX410_DRIVER VX410_DEBUG
run() { timeout 300 "$wine" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

out=$(run "$bin/vx410.exe" register)
check $? "vx410.exe register: $out"

# vx410.exe as people use it.
out=$(run "$bin/vx410.exe" list)
check $? "vx410.exe list"
[ "$out" = "$(cat "$work/expect/list.txt")" ]
check $? "vx410.exe list prints what the Linux build prints"
out=$(run "$bin/vx410.exe" --json detect)
/usr/bin/python3 -c '
import json, sys
d = json.loads(sys.argv[1])
cams = d["cameras"]
assert any(c["port"] == 1 and c["available"] and c["type"] == "OSTREL VX410" for c in cams), cams
' "$out" >/dev/null 2>&1
check $? "vx410.exe --json detect finds the free camera on port 1"
run "$bin/vx410.exe" --quiet get 3 --output "$(winpath "$work/tool")\\p%n.bmp" >/dev/null
check $? "vx410.exe get 3"
same "$work/tool/p3.bmp" "$work/expect/p3.bmp" "vx410.exe get 3: the BMP equals the Linux build's"
run "$bin/vx410.exe" --quiet get 2 --format native --output "$(winpath "$work/tool")\\p%n.native" >/dev/null
check $? "vx410.exe get 2 --format native"
same "$work/tool/p2.native" "$work/expect/p2.native" "vx410.exe get 2 --format native: the camera's FlashPix file"
printf 'keep' >"$work/tool/p1.bmp"
run "$bin/vx410.exe" --quiet get 1 --output "$(winpath "$work/tool")\\p%n.bmp" >/dev/null
r=$?
[ "$r" -eq 5 ] && [ "$(cat "$work/tool/p1.bmp")" = keep ]
check $? "vx410.exe get 1 refuses to replace an existing file (exit $r) and leaves it as it was"
run "$bin/vx410.exe" --quiet get 1 --force --output "$(winpath "$work/tool")\\p%n.bmp" >/dev/null
check $? "vx410.exe get 1 --force"
same "$work/tool/p1.bmp" "$work/expect/p1.bmp" "vx410.exe get 1 --force replaces it with the picture"
run "$bin/vx410.exe" --quiet thumbnails --sheet "$(winpath "$work/tool")\\sheet.png" >/dev/null
check $? "vx410.exe thumbnails --sheet"
same "$work/tool/sheet.png" "$work/expect/sheet.png" "vx410.exe thumbnails --sheet: the contact sheet equals the Linux build's PNG"
leftover=$(find "$work/tool" -name '*.part' | wc -l)
[ "$leftover" -eq 0 ]
check $? "no temporary file is left beside the outputs"

# A port held by another process: while a slow download runs (the simulated
# line at a tenth of its speed), detect says the port is in use and list finds
# no free camera. The system tells that the port's named mutex exists, not
# which process holds it.
held_out=$(winpath "$work/tool")\\slow.%f
(VX410_SIM_LINE_DELAY=10 run "$bin/vx410.exe" --quiet get 3 --format native --output "$held_out" >/dev/null
 echo $? >"$work/slow.status") &
# The download holds the port from its start; its temporary file appears once
# the camera is open.
while [ ! -f "$work/slow.status" ] && [ -z "$(find "$work/tool" -name '.slow*.part' -print -quit)" ]; do
  sleep 0.2
done
held=1
listed=-1
if [ ! -f "$work/slow.status" ]; then
  out=$(run "$bin/vx410.exe" --json detect)
  /usr/bin/python3 -c '
import json, sys
cams = json.loads(sys.argv[1])["cameras"]
assert any(c["port"] == 1 and not c["available"] and c["held_by"] == "in use by another program" for c in cams)
' "$out" >/dev/null 2>&1
  held=$?
  out=$(run "$bin/vx410.exe" list)
  listed=$?
fi
check $held "vx410.exe --json detect during another program's download: port 1 \"in use by another program\""
[ "$listed" -eq 3 ] && grep -q "every camera found is in use: port 1 in use by another program" <<<"$out"
check $? "vx410.exe list meanwhile exits 3 naming the busy port (exit $listed)"
wait
[ "$(cat "$work/slow.status" 2>/dev/null)" = 0 ]
check $? "the slow download finishes"
same "$work/tool/slow.jpg" "$work/expect/p3.native" "the slow download's file equals the camera's"

# The script hosts. cscript exits 0 after an uncaught script error: the
# scripts' total line is the proof that they ran to the end.
for lang in vbs js; do
  name=$([ "$lang" = vbs ] && echo vbscript || echo jscript)
  out=$(run cscript //nologo "$(winpath tests/windows/script_host.$lang)" "$(winpath "$work/$lang")" "$list")
  printf '%s\n' "$out" | sed "s/^/$name: /"
  count_host "$name" "$out"
  for n in "${pictures[@]}"; do
    same "$work/$lang/p$n.bmp" "$work/expect/p$n.bmp" "$name: CopyCurImageToBMPFileSync of picture $n equals the Linux build's BMP"
    same "$work/$lang/p$n.native" "$work/expect/p$n.native" "$name: CopyCurImageToNativeFileSync of picture $n equals the camera's file"
  done
done

# The compiled host: events through connection points, asynchronous copies.
out=$(run "$bin/event_host.exe" "$(winpath "$work/cpp")" "$(winpath "$work/expect")" "${pictures[@]}")
printf '%s\n' "$out" | sed 's/^/event host: /'
count_host "event host" "$out"

out=$(run "$bin/vx410.exe" unregister)
check $? "vx410.exe unregister: $out"
finish
