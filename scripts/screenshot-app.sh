#!/usr/bin/env bash
# Makes docs/scan-finished.png: VexlorCE on the sdl display after a whole scan
# of a freshly staged sample device, pictured at scale 1 through its
# automation socket (screenshot FILE).
#   scripts/screenshot-app.sh [BUILD_DIR [OUTPUT.png]]
# The scan is driven as a user would: the Scan soft key, Yes to the threats
# under \Windows\ except sptrack.dll, No to the others, OK to every other box
# (the end-of-scan warning last), then the picture, then Exit.
# Runs on SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise, so it
# needs no screen. VEXLOR_DEVICE=smartphone pictures the smaller device.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
output=${2:-docs/scan-finished.png}
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target VexlorCE >/dev/null

work=$(mktemp -d)
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bash scripts/stage-device.sh "$work/device" --program-dir "$build/programdir"

# The battery is pinned (high, on no time limit) so that the host's power
# status does not add a battery question to the picture's run.
SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} VEXLOR_DISPLAY=sdl VEXLOR_AUTOMATION="$work/ui.sock" \
  VEXLOR_RUNTIME_DIR="$work/run" VEXLOR_DEVICE_ROOT="$work/device" VEXLOR_BATTERY=${VEXLOR_BATTERY:-1,unknown} \
  "$build/programdir/VexlorCE" &
app_pid=$!

mkdir -p "$(dirname "$output")"
python3 - "$work/ui.sock" "$(realpath -m "$output")" <<'PY'
import json, sys, time
sys.path.insert(0, "scripts")
from automation import Automation
path, output = sys.argv[1], sys.argv[2]
ask = Automation(path, "VexlorCE").ask

finished = "Finished, see results above."
warning = "Not all threats that Vexlor found were removed."
ask("wait Version 10")
ask("softkey left")
deadline = time.monotonic() + 120
answered = {"Yes": 0, "No": 0, "OK": 0}
warned = False
while True:
    if time.monotonic() > deadline:
        sys.exit("the scan did not finish within 120 seconds")
    boxes = json.loads(ask("boxes"))
    if not boxes:
        # No box: either the walk goes on or the scan is ending. The status
        # line says so first; the counters follow, then, when a threat was
        # kept, the warning, after which the screen is final.
        if ask(f"wait {finished} 0.1", may_fail=True) == "ok":
            if warned:
                break
            if answered["No"] == 0:
                ask("wait files scanned. 10")
                break
        continue
    box = boxes[-1]
    if box["text"].startswith(warning):
        warned = True
    if box["buttons"][:2] == ["Yes", "No"] and box["text"].startswith("File: "):
        # A threat question: remove what lies under \Windows\ (but keep
        # sptrack.dll there), keep everything elsewhere.
        lines = box["text"].split("\r\n")
        name = lines[0][len("File: "):]
        folder = lines[1][len("Path: "):] if len(lines) > 1 else ""
        button = "Yes" if folder.startswith("\\Windows\\") and name.lower() != "sptrack.dll" else "No"
    else:
        button = "OK" if "OK" in box["buttons"] else box["buttons"][0]
    answered[button] = answered.get(button, 0) + 1
    ask("answer " + button)
ask("screenshot " + output)
ask("menu Exit")
print(f"scan finished: {answered['Yes']} threats removed, {answered['No']} kept, {answered['OK']} notices")
PY
wait "$app_pid"
app_pid=""
echo "wrote $output"
