#!/usr/bin/env bash
# Builds the program, stages the sample device into build/device and starts
# VexlorCE on it in a window (the sdl display).
#
#   scripts/run.sh            keeps the staged device between runs: threats
#                             removed stay removed, reg.xml keeps its dates
#   scripts/run.sh --reset    stages the sample device afresh first
#
# VEXLOR_DEVICE=smartphone shows the Smartphone screen; VEXLOR_DISPLAY
# overrides the display (headless for no window).
set -euo pipefail
cd "$(dirname "$0")/.."
keep=--keep
for arg in "$@"; do
  case $arg in
    --reset) keep= ;;
    *) echo "run.sh: unknown argument $arg (only --reset)" >&2; exit 2 ;;
  esac
done
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/stage-device.sh build/device $keep
export VEXLOR_DEVICE_ROOT=$PWD/build/device
export VEXLOR_DISPLAY=${VEXLOR_DISPLAY:-sdl}
if [ "$VEXLOR_DISPLAY" = sdl ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ]; then
  # No screen to open a window on (a server, a fresh container): scan the
  # staged device with the batch scanner instead, so the run still shows
  # the program at work.
  echo "run.sh: no display (DISPLAY is not set); scanning the sample device with vexlor-scan instead." >&2
  echo "run.sh: on a desktop this opens the VexlorCE window; on a server try: xvfb-run -a bash scripts/run.sh" >&2
  status=0
  build/tools/vexlor-scan --device-root build/device build/device || status=$?
  # 1 means threats were found, which is what the sample device holds.
  [ "$status" -le 1 ]
  exit
fi
exec build/programdir/VexlorCE
