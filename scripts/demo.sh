#!/usr/bin/env bash
# What runs today on the embedded default camera: the simulated camera's state,
# its pictures, and its FlashPix picture read (and written back) by the FlashPix
# toolkit. Output files go to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh >/dev/null

out=build/demo
mkdir -p "$out"
home=$(build/bin/vx410sim home)
# vx410sim show only looks; the default camera is made when there is none.
[ -e "$home/cameras.conf" ] || build/bin/vx410sim reset >/dev/null

echo "== the simulated cameras ($home)"
build/bin/vx410sim show
echo
echo "== pictures in the camera on port 1"
build/bin/vx410sim list 1

fpx=$(ls "$home"/port1/*.FPX 2>/dev/null | head -n 1 || true)
if [ -z "$fpx" ]; then
  echo "the camera on port 1 holds no FlashPix picture (vx410sim reset restores the default)" >&2
  exit 1
fi
echo
echo "== the FlashPix picture $(basename "$fpx")"
build/bin/fpx info "$fpx"
build/bin/fpx decode "$fpx" "$out/picture.bmp"
build/bin/fpx decode "$fpx" "$out/picture-small.bmp" --res 2
build/bin/fpx encode "$out/picture.bmp" "$out/picture.fpx" --force
build/bin/fpx info "$out/picture.fpx" >/dev/null
echo
echo "written: $out/picture.bmp (full size), $out/picture-small.bmp (resolution 2),"
echo "         $out/picture.fpx (the bitmap written back as FlashPix)"
