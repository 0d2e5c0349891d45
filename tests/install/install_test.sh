#!/usr/bin/env bash
# Installs the build into a private prefix, checks that every part is where
# the README says, and builds a small outside program against the installed
# toolkit twice: with find_package(vx410 COMPONENTS fpx) and with pkg-config.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vx410-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/libvx410fpx.so | head -n 1 | xargs dirname)
status=0
for f in bin/fpx bin/vx410sim "$libdir/libvx410platform.so" "$libdir/libvx410fpx.so" "$libdir/vx410/libvx410drv.so" \
         include/vx410/toolkit/view/toolkit_api.h include/vx410/platform/wintypes.h \
         "$libdir/pkgconfig/vx410-fpx.pc" "$libdir/cmake/vx410/vx410Config.cmake"; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; status=1; }
done
# Whatever of the programs and the module this tree builds is installed too.
for p in vx410; do
  [ ! -e "$build/bin/$p" ] || [ -e "$prefix/bin/$p" ] || { echo "missing after install: bin/$p"; status=1; }
done
[ ! -e "$build/lib/VX410.ocx" ] || [ -e "$prefix/$libdir/vx410/VX410.ocx" ] ||
  { echo "missing after install: $libdir/vx410/VX410.ocx"; status=1; }
# Installed programs run from the prefix alone.
"$prefix/bin/fpx" --help >/dev/null || { echo "installed fpx does not run"; status=1; }
VX410_SIM_HOME=$work/sim "$prefix/bin/vx410sim" show >/dev/null || { echo "installed vx410sim does not run"; status=1; }
# The installed vx410 registers the installed module on first use and drives
# the camera through it.
if [ -e "$prefix/bin/vx410" ] && [ -e "$prefix/$libdir/vx410/VX410.ocx" ]; then
  mkdir -m 700 "$work/run"
  VX410_SIM_HOME=$work/sim VX410_REGISTRY=$work/registry.reg XDG_RUNTIME_DIR=$work/run \
    "$prefix/bin/vx410" --json summary >"$work/summary.json" 2>"$work/summary.err" &&
    grep -q '"CameraType": "OSTREL VX410"' "$work/summary.json" &&
    grep -q "$prefix/$libdir/vx410/VX410.ocx" "$work/registry.reg" ||
    { cat "$work/summary.json" "$work/summary.err"; echo "installed vx410 does not drive the camera"; status=1; }
fi

cmake -S "$src/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/log" 2>&1 || { cat "$work/log"; echo "find_package build failed"; exit 1; }
"$work/consumer/consumer" "$work/a.fpx" || { echo "find_package consumer failed"; status=1; }

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -o "$work/consumer-pc" "$src/tests/install/consumer/main.cpp" $(pkg-config --cflags --libs vx410-fpx) ||
  { echo "pkg-config build failed"; exit 1; }
"$work/consumer-pc" "$work/b.fpx" || { echo "pkg-config consumer failed"; status=1; }
exit $status
