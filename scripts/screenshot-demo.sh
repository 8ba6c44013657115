#!/usr/bin/env bash
# Makes docs/minigui-demo.png: minigui-demo on the sdl display, pictured at
# scale 1 through its automation socket (screenshot FILE).
#   scripts/screenshot-demo.sh [BUILD_DIR [OUTPUT.png]]
# Runs on SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise, so it
# needs no screen. VEXLOR_DEVICE=smartphone pictures the smaller device.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
output=${2:-docs/minigui-demo.png}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target minigui-demo >/dev/null

work=$(mktemp -d)
demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} VEXLOR_DISPLAY=sdl VEXLOR_AUTOMATION="$work/ui.sock" \
  VEXLOR_RUNTIME_DIR="$work/run" "$build/gui/minigui-demo" &
demo_pid=$!

mkdir -p "$(dirname "$output")"
python3 - "$work/ui.sock" "$(realpath -m "$output")" <<'PY'
import sys
sys.path.insert(0, "scripts")
from automation import Automation
path, output = sys.argv[1], sys.argv[2]
ask = Automation(path, "the demo").ask
ask("wait Status: ready 10")
ask("screenshot " + output)
ask("menu Exit")
PY
wait "$demo_pid"
demo_pid=""
echo "wrote $output"
