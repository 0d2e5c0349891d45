#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, and takes
# vx410 on a short tour of the embedded default camera (the simulated VX410 on
# serial port 1). Everything it makes stays in build/tour/: the pictures it
# downloads, the contact sheet, and (so that your own settings are never
# touched) the simulated camera's state and the registry store of this run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh >/dev/null

tour=build/tour
rm -rf "$tour"
mkdir -p "$tour/pictures"
export VX410_SIM_HOME="$PWD/$tour/camera"      # a fresh default camera
export VX410_REGISTRY="$PWD/$tour/registry.reg" # vx410 registers the module here on first use
# Transfers take the time the camera's serial line would need, so the
# progress can be seen.
export VX410_SIM_LINE_DELAY=${VX410_SIM_LINE_DELAY:-1}
vx410="$PWD/build/bin/vx410"

step() { printf '\n$ vx410 %s\n' "$*"; (cd "$tour/pictures" && "$vx410" "$@"); }

step detect
step summary
step list
step get 1
step capture --download
step list
step thumbnails --sheet contact-sheet.png
printf '\nfiles left in %s/pictures:\n' "$tour"
ls -l "$tour/pictures" | tail -n +2
