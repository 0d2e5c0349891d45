#!/usr/bin/env bash
# The Windows build under Wine: installs what is missing (scripts/setup.sh),
# cross-builds into build/windows (scripts/build-windows.sh), and runs the
# Wine tests headless in a private Wine prefix kept in build/windows/wine
# (a copy of one made once per user and Wine version). Every Wine call has a
# time limit and the Wine server is stopped at the end. The last line is the
# total: "windows: N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-windows.sh
# The Linux fpx reads what Windows writes, and writes what Windows reads;
# vx410idl lists the member table.
scripts/build.sh --target fpx vx410idl >/dev/null
# The Linux driver library and the program that calls it, beside their
# Windows builds on one state folder.
scripts/build.sh --target vx410drv drvcall vx410sim >/dev/null
# The Linux module and the vx410 tool, for the pictures the Windows module
# copies.
scripts/build.sh --target vx410ocx vx410 >/dev/null

export WINEPREFIX="$PWD/build/windows/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
export WINE="$wine"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
trap 'timeout 30 "$wineserver" -k >/dev/null 2>&1 || true' EXIT

# A new Wine prefix is a copy of a fresh one kept in the per-user cache
# ($XDG_CACHE_HOME/vx410, else ~/.cache/vx410), made there once per Wine
# version: in a temporary folder, renamed into place when whole, under a lock.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  cache="${XDG_CACHE_HOME:-}"
  [[ "$cache" == /* ]] || cache="$HOME/.cache"
  cache="$cache/vx410"
  template="$cache/wine-prefix-$({ "$wine" --version; dpkg-query -W wine64 libwine 2>/dev/null || true; } |
    sha256sum | cut -c 1-16)"
  if [ ! -f "$template/system.reg" ]; then
    mkdir -p "$cache"
    (
      flock 9
      if [ ! -f "$template/system.reg" ]; then
        echo "test-windows: making a Wine prefix in $template"
        fresh=$(mktemp -d "$cache/.wine-prefix-XXXXXX")
        WINEPREFIX="$fresh" timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true
        WINEPREFIX="$fresh" timeout 60 "$wineserver" -w || true
        if [ -f "$fresh/system.reg" ]; then
          rm -rf "$template"
          mv -T "$fresh" "$template"
        else
          rm -rf "$fresh"
        fi
      fi
    ) 9>"$cache/.wine-prefix.lock"
  fi
  if [ -f "$template/system.reg" ]; then
    rm -rf "$WINEPREFIX" "$WINEPREFIX.new"
    cp -a "$template" "$WINEPREFIX.new"
    mv -T "$WINEPREFIX.new" "$WINEPREFIX"
  fi
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "test-windows: the Wine prefix could not be made"; exit 1; }
# One Wine server and one set of its system processes (services, explorer,
# rpcss...) for every call: a Wine program then starts in a few hundredths of
# a second instead of a second or two. They are started here, with their
# output going nowhere: started by a test, they would inherit its output pipe
# and hold it open, so that reading the test's output would never end.
timeout 60 "$wineserver" -p >/dev/null 2>&1 </dev/null || true
timeout 120 "$wine" wineboot >/dev/null 2>&1 </dev/null || true

passed=0
failed=0
suite() { # suite NAME COMMAND...: runs one suite; its last line is "NAME: N passed, N failed"
  local name=$1 out rc=0
  shift
  out=$("$@" 2>&1) || rc=$?
  printf '%s\n' "$out"
  local total
  total=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed" <<<"$out" | tail -n 1 || true)
  if [ -z "$total" ]; then
    echo "test-windows: $name ended without a total (status $rc)"
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$total")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$total")))
  [ "$rc" -eq 0 ] || [ "$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$total")" -ne 0 ] || failed=$((failed + 1))
}

# The type library widl compiled from resources/VX410.idl, as the system's
# LoadTypeLib reads it, against the member table.
typelib() {
  local theirs ours n=0 bad=0
  ours=$(build/bin/vx410idl --members)
  if theirs=$(timeout 60 "$wine" build/windows/bin/typelib_listing.exe); then
    if [ "$theirs" = "$ours" ]; then
      echo "ok    the system reads the type library as the member table says"
    else
      echo "FAIL  the system reads the type library otherwise than the member table says:"
      diff <(printf '%s\n' "$ours") <(printf '%s\n' "$theirs") | head -n 20
      bad=1
    fi
  else
    echo "FAIL  typelib_listing.exe failed"
    bad=1
  fi
  n=1
  echo "type library: $((n - bad)) passed, $bad failed"
  [ "$bad" -eq 0 ]
}

# The module VX410.ocx: its resources as the system reads them, against the
# tables it is built from; "regsvr32" and "regsvr32 /u" with the registry
# entries the server test holds the other builds to (read through the
# system's registry); a host that creates the control by its ProgID, drives
# it by name through IDispatch on the simulated camera and copies its
# pictures, which must be the Linux module's byte for byte; the sinks through
# the system's marshaller.
module() {
  local bin=build/windows/bin n=0 bad=0 out status line
  local path="Z:${PWD//\//\\}\\build\\windows\\bin\\VX410.ocx"
  local entries=tests/server/registration_entries.txt
  local listing=build/windows/VX410.resources.txt
  local error5
  error5=$(sed -n 's/^string 10181 //p' "$listing")
  result() { # result STATUS TEXT: one check
    n=$((n + 1))
    if [ "$1" -eq 0 ]; then echo "ok    $2"; else echo "FAIL  $2"; bad=$((bad + 1)); fi
  }
  lines() { # lines PROGRAM OUTPUT: the program's own "ok"/"FAIL" lines, each a
    # check; a program that stops before its last line is a failure too
    local ended=0
    while IFS= read -r line; do
      case $line in
        "ok "*) n=$((n + 1)); echo "$line" ;;
        "FAIL "*) n=$((n + 1)); bad=$((bad + 1)); echo "$line" ;;
        "end of checks") ended=1 ;;
        *) echo "$line" ;;
      esac
    done <<<"$2"
    [ "$ended" -eq 1 ] || result 1 "$1 ended before its last check (status $status)"
  }
  run() { # run SECONDS PROGRAM ARGS...: output without carriage returns, status in $status
    status=0
    out=$(timeout "$@" 2>/dev/null) || status=$?
    out=${out//$'\r'/}
  }

  run 60 "$WINE" "$bin/resource_listing.exe" "$bin/VX410.ocx"
  if [ "$status" -eq 0 ] && [ "$(sort <<<"$out")" = "$(sort "$listing")" ]; then
    result 0 "the module's strings, bitmaps and icon are the tables' ($(wc -l <"$listing") resources)"
  else
    result 1 "the module's resources differ from the tables (status $status):"
    diff <(sort "$listing") <(sort <<<"$out") | head -n 10
  fi

  run 120 "$WINE" regsvr32 /s "$bin/VX410.ocx"
  result "$status" "regsvr32 registers the module"
  run 60 "$WINE" "$bin/regcheck.exe" "$entries" "$path" present
  lines regcheck "$out"
  # A session on the simulated camera: the Windows module copies every
  # picture (BMP at each resolution, and the camera's own file), then the
  # Linux module from the same state folder; each file must be the same.
  local session=build/windows/module-session file name picture r
  rm -rf "$session"
  mkdir -p "$session/windows" "$session/linux"
  export VX410_SIM_HOME
  VX410_SIM_HOME=$(winpath "$session/state")
  run 300 "$WINE" "$bin/dispatch_client.exe" "$error5" camera "$(winpath "$session/windows")"
  unset VX410_SIM_HOME
  lines dispatch_client "$out"
  VX410_REGISTRY=$session/linux.reg build/bin/vx410 --quiet register >/dev/null
  for file in "$session"/windows/*; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    picture=${name%%[-.]*}
    case $name in
      *.bmp) r=${name#*-r}; r=${r%.bmp}; set -- get "$picture" --format bmp --resolution "$r" ;;
      *) set -- get "$picture" --format native ;;
    esac
    VX410_REGISTRY=$session/linux.reg VX410_SIM_HOME=$session/state timeout 120 build/bin/vx410 --quiet "$@" \
      --output "$session/linux/$name" >/dev/null 2>&1 || true
    cmp -s "$file" "$session/linux/$name"
    result $? "$name written on Windows is the Linux build's, byte for byte"
  done
  [ -n "$(ls "$session/windows")" ] || result 1 "the Windows session wrote no picture"
  run 120 "$WINE" "$bin/sinkcheck.exe"
  lines sinkcheck "$out"

  run 120 "$WINE" regsvr32 /u /s "$bin/VX410.ocx"
  result "$status" "regsvr32 /u unregisters the module"
  run 60 "$WINE" "$bin/regcheck.exe" "$entries" "$path" absent
  lines regcheck "$out"

  echo "module: $((n - bad)) passed, $bad failed"
  [ "$bad" -eq 0 ]
}

suite "type library" typelib
suite "storage interop" timeout 600 /usr/bin/python3 tests/windows/storage_interop.py \
  build/bin/fpx build/windows/bin/stgcheck.exe build/windows/bin/fpxdecode.exe build/windows/interop

# The driver library: the adaptor loads it as the module does, and both
# builds of it share one state folder.
winpath() { # the Wine name of a path here (drive Z: is the root)
  local p="$PWD/$1"
  printf 'Z:%s' "${p//\//\\}"
}
adaptor() {
  local work=build/windows/driver-adaptor
  rm -rf "$work"
  mkdir -p "$work/other"
  VX410_SIM_HOME="$(winpath "$work/state")" timeout 120 "$wine" build/windows/bin/adaptorcheck.exe \
    "$(winpath "$work/other")"
}
suite "driver adaptor" adaptor
suite "fpx interop" timeout 900 /usr/bin/python3 tests/windows/fpx_interop.py build/bin/fpx build/windows/bin/fpx.exe \
  build/windows/fpx-interop
suite "driver interop" timeout 900 /usr/bin/python3 tests/windows/driver_interop.py \
  build/tests/drvcall build/lib/libvx410drv.so build/bin/vx410sim build/bin/fpx build/windows/bin/drvcall.exe \
  build/windows/bin/VX410V204_32.dll build/windows/bin/vx410sim.exe build/windows/driver-interop

suite "module" module
# vx410.exe, VBScript and JScript under the system's script host, and a
# compiled host sinking the events, against the simulated camera.
suite "hosts" timeout 900 tests/windows/hosts.sh

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
