#!/usr/bin/env bash
# Times a whole scan in the VexlorCE window against vexlor-scan on the
# walk-bound tree of run.sh, and prints the figures and the goal (the window's
# scan at most 1.5x vexlor-scan's time).
#
#   bench/window-scan.sh [--markdown FILE] [--runs N] [--build DIR] [--files N] [--display NAME] [--keep]
#
#   --markdown FILE  also write the figures as markdown
#   --runs N         timed rounds (default 9), after one warm-up run of each command
#   --build DIR      the Release build folder (default build-bench in the repository)
#   --files N        files of the walk-bound tree (default 100000, as run.sh)
#   --display NAME   headless (default) or sdl (on SDL's offscreen driver unless
#                    SDL_VIDEODRIVER says otherwise)
#   --keep           keep the device (its folder is printed)
#
# The tree is the device: gen.py makes it under the device root, whose program
# folder \Program Files\Vexlor\ gets VexlorAdv.dll and, as ZezediRA.vlb, the
# walk-bound database with a last item added to every rule that no file meets
# (window.py no-match): each rule is looked up and tried as in run.sh, but no
# threat question stops the walk. The window walks \Windows\ and then \ (which
# meets \Windows\ again); vexlor-scan is given the same two folders.
#
# Exit code: 0 goal met, 1 goal missed, 2 an error.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
markdown=""
runs=9
build="$repo/build-bench"
files=100000
display=headless
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --markdown) markdown=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --files) files=$2; shift 2 ;;
    --display) display=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
case $display in headless|sdl) ;; *) echo "window-scan.sh: --display headless or sdl" >&2; exit 2 ;; esac

step() { printf '\n== %s\n' "$*"; }

step "building vexlor (Release) in $build"
bash "$repo/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVEXLOR_TESTS=OFF
scan="$build/tools/vexlor-scan"
tool="$build/tools/vexlor-tool"
program="$build/programdir/VexlorCE"
for f in "$scan" "$tool" "$program" "$build/programdir/VexlorAdv.dll"; do
  [ -e "$f" ] || { echo "window-scan.sh: the build made no $f" >&2; exit 2; }
done

work=$(mktemp -d /dev/shm/vexlor-window.XXXXXX)
cleanup() {
  if [ $keep -eq 1 ]; then echo "device kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
device="$work/device"
empty="$work/empty"
mkdir -p "$work/walk" "$work/run" "$empty"

step "generating the walk-bound tree as the device $device"
python3 "$here/gen.py" walk --root "$device" --out "$work/walk" --files "$files" --rules 1000
python3 "$here/window.py" no-match "$work/walk/db-names.txt" "$work/names-none.txt"
"$tool" db encrypt "$work/names-none.txt" "$work/names-none.vlb"
"$tool" db info "$work/names-none.vlb" | grep -qx "Rules: 1000" || { echo "window-scan.sh: the database lost rules" >&2; exit 2; }
mkdir -p "$device/Program Files/Vexlor"
cp "$work/names-none.vlb" "$device/Program Files/Vexlor/ZezediRA.vlb"
cp "$build/programdir/VexlorAdv.dll" "$device/Program Files/Vexlor/"
# The folders the window walks, for vexlor-scan: \Windows\ when the tree has
# it (else the window's walk of it finds nothing), then \.
folders=()
[ -d "$device/Windows" ] && folders+=("$device/Windows")
folders+=("$device")

q() { printf '%q' "$1"; }
drive() { # extra arguments of window.py drive
  echo "python3 $(q "$here/window.py") drive --program $(q "$program") --device $(q "$device")" \
    "--socket $(q "$work/ui.sock") --runtime $(q "$work/run") --display $display $*"
}

# --- the window must do the whole walk, showing it, before it is timed ---------------------
step "checking the window's scan against vexlor-scan"
# The first scan writes the settings store reg.xml into the device root, a
# file that every later walk meets; vexlor-scan is checked after it.
sh -c "$(drive --scan --watch "$(q "$work/watch.json")")"
code=0
"$scan" --database "$work/names-none.vlb" --device-root "$device" --json "${folders[@]}" >"$work/check.json" || code=$?
[ $code -eq 0 ] || { echo "window-scan.sh: vexlor-scan exited $code, expected 0 (no threats)" >&2; exit 2; }
python3 - "$work/check.json" "$work/watch.json" "$work/walk/expected.json" "${#folders[@]}" <<'PY'
import json, sys
summary = json.loads(open(sys.argv[1]).read().split("\n")[-2])
watch = json.load(open(sys.argv[2]))
expected = json.load(open(sys.argv[3]))
final, seen = watch["final"], watch["seen"]
problems = []
if summary["threats"] != 0:
    problems.append(f"vexlor-scan found {summary['threats']} threats, expected none")
if summary["files"] < expected["files"]:
    problems.append(f"vexlor-scan saw {summary['files']} files, fewer than the tree's {expected['files']}")
if final[2] != f"{summary['files']} files scanned.":
    problems.append(f"the window says {final[2]!r}, vexlor-scan {summary['files']} files")
if final[4] != "0 threats found.":
    problems.append(f"the window says {final[4]!r}")
# The labels must show the walk: they are refreshed at most once a frame
# (16 ms), so a walk of a few tenths of a second shows some ten names.
if len(seen["files"]) < 5 or len(seen["folders"]) < 3:
    problems.append(f"the labels showed only {len(seen['files'])} file texts and {len(seen['folders'])} folder texts")
if problems:
    sys.exit("window-scan.sh: " + "; ".join(problems))
print(f"  window: {final[2]} {final[3]} {final[4]} in {watch['seconds']:.3f} s (labels polled)")
print(f"  vexlor-scan: {summary['files']} files, {summary['threats']} threats, over {sys.argv[4]} start folders")
print(f"  labels seen during the walk: {len(seen['files'])} file texts (e.g. {seen['files'][len(seen['files']) // 2]!r}),"
      f" {len(seen['folders'])} folder texts (e.g. {seen['folders'][len(seen['folders']) // 2]!r})")
PY

# --- timed runs ------------------------------------------------------------------------------
step "timing ($runs rounds): vexlor-scan, the window with a scan, the window without one"
: >"$work/scan-times.txt"
scan_cmd="$(q "$scan") --database $(q "$work/names-none.vlb") --device-root $(q "$device")"
for f in "${folders[@]}"; do scan_cmd+=" $(q "$f")"; done
python3 "$here/timing.py" --warmup 1 --runs "$runs" --out "$work/window.json" \
  --cmd vexlor-scan 0 "$scan_cmd > /dev/null" \
  --cmd vexlor-scan-empty 0 "$(q "$scan") --database $(q "$work/names-none.vlb") $(q "$empty") > /dev/null" \
  --cmd window-scan 0 "$(drive --scan --times "$(q "$work/scan-times.txt")")" \
  --cmd window-idle 0 "$(drive)"

step "results (medians; ratio = window's scan / vexlor-scan)"
code=0
if [ -n "$markdown" ]; then
  python3 "$here/window.py" table "$work" --markdown "$markdown" || code=$?
else
  python3 "$here/window.py" table "$work" || code=$?
fi
exit $code
