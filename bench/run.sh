#!/usr/bin/env bash
# Benchmarks vexlor-scan against md5sum, find and clamscan on generated trees
# in tmpfs, and prints a table of medians, ratios and goals. The commands of a
# case are timed in interleaved rounds (timing.py) so that load from other
# programs on a shared machine falls on both sides of a ratio alike.
#
#   bench/run.sh [--markdown FILE] [--runs N] [--peer-runs N] [--build DIR] [--small] [--keep]
#
#   --markdown FILE  also write the table as markdown
#   --runs N         timed rounds (default 7), after one warm-up run of each command
#   --peer-runs N    timed runs of the clamscan case (default 3)
#   --build DIR      the Release build folder (default build-bench in the repository)
#   --small          small trees and databases: checks the script, its figures mean little
#   --keep           keep the generated trees (their folder is printed)
#
# Exit code: 0 every goal met, 1 a goal missed, 2 an error (including a scanner
# that did not find what was planted).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
markdown=""
runs=7
peer_runs=3
build="$repo/build-bench"
small=0
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --markdown) markdown=$(realpath -m "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --peer-runs) peer_runs=$2; shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --small) small=1; shift ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

if [ $small -eq 1 ]; then
  hash_files=200 hash_mib=64 hash_rules=10000 walk_files=10000 walk_rules=1000 walk_more=10000
else
  hash_files=2000 hash_mib=1024 hash_rules=100000 walk_files=100000 walk_rules=1000 walk_more=10000
fi
planted=8

step() { printf '\n== %s\n' "$*"; }

# --- tools ----------------------------------------------------------------------------
missing=()
command -v clamscan >/dev/null || missing+=(clamav)
command -v python3 >/dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # The peer is used with its own database only: its signature updater is set
  # to manual so that installing it starts no update service.
  echo 'clamav-freshclam clamav-freshclam/autoupdate_freshclam select manual' | $sudo debconf-set-selections
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- build ----------------------------------------------------------------------------
step "building vexlor (Release) in $build"
bash "$repo/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVEXLOR_TESTS=OFF
scan="$build/tools/vexlor-scan"
tool="$build/tools/vexlor-tool"
[ -x "$scan" ] && [ -x "$tool" ] || { echo "run.sh: the build made no vexlor-scan or vexlor-tool" >&2; exit 2; }

# --- trees and databases on tmpfs ---------------------------------------------------------
work=$(mktemp -d /dev/shm/vexlor-bench.XXXXXX)
cleanup() {
  if [ $keep -eq 1 ]; then echo "trees kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
hash_tree="$work/hash-tree"
walk_tree="$work/walk-tree"
empty="$work/empty"
mkdir -p "$work/hash" "$work/walk" "$empty"

step "generating trees in $work"
python3 "$here/gen.py" hash --root "$hash_tree" --out "$work/hash" \
  --files $hash_files --mib $hash_mib --rules $hash_rules --planted $planted
python3 "$here/gen.py" walk --root "$walk_tree" --out "$work/walk" --files $walk_files --rules $walk_rules \
  --more-rules $walk_more
"$tool" db encrypt "$work/hash/db-md5-many.txt" "$work/md5-many.vlb"
"$tool" db encrypt "$work/hash/db-md5-one.txt" "$work/md5-one.vlb"
"$tool" db encrypt "$work/walk/db-names.txt" "$work/names.vlb"
"$tool" db encrypt "$work/walk/db-names-more.txt" "$work/names-more.vlb"
"$tool" db info "$work/md5-many.vlb" | grep -qx "Rules: $hash_rules" || { echo "run.sh: md5 database lost rules" >&2; exit 2; }
"$tool" db info "$work/names.vlb" | grep -qx "Rules: $walk_rules" || { echo "run.sh: name database lost rules" >&2; exit 2; }
"$tool" db info "$work/names-more.vlb" | grep -qx "Rules: $walk_more" || { echo "run.sh: name database lost rules" >&2; exit 2; }

expect() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$1" "$2"; }
hash_count=$(expect "$work/hash/expected.json" files)
hash_bytes=$(expect "$work/hash/expected.json" bytes)
walk_count=$(expect "$work/walk/expected.json" files)
walk_bytes=$(expect "$work/walk/expected.json" bytes)
walk_threats=$(expect "$work/walk/expected.json" threats)
walk_threats_more=$(expect "$work/walk/expected.json" threats_more)

# --- every command must do the whole job before it is timed ----------------------------------
step "checking that every command finds what was planted"
check_vexlor() { # DATABASE TREE FILES BYTES THREATS
  local code=0
  "$scan" --database "$1" --json "$2" >"$work/check.json" || code=$?
  python3 "$here/report.py" check-vexlor "$work/check.json" $code "$3" "$4" "$5"
}
check_vexlor "$work/md5-many.vlb" "$hash_tree" "$hash_count" "$hash_bytes" $planted
check_vexlor "$work/md5-one.vlb" "$hash_tree" "$hash_count" "$hash_bytes" 1
check_vexlor "$work/names.vlb" "$walk_tree" "$walk_count" "$walk_bytes" "$walk_threats"
check_vexlor "$work/names-more.vlb" "$walk_tree" "$walk_count" "$walk_bytes" "$walk_threats_more"
check_vexlor "$work/md5-many.vlb" "$empty" 0 0 0
hashed=$(find "$hash_tree" -type f -print0 | xargs -0 md5sum | tr 'a-f' 'A-F' | grep -cFf <(python3 -c "
import sys
for line in open(sys.argv[1]):
    if line.startswith('0x'): print(line.split('md5=')[1].strip())" "$work/hash/db-md5-many.txt") || true)
[ "$hashed" -eq $planted ] || { echo "run.sh: md5sum gave $hashed planted digests, expected $planted" >&2; exit 2; }
echo "  md5sum: the $planted planted digests are among its output"
listed=$(find "$walk_tree" -type f -printf '%s %p\n' | wc -l)
[ "$listed" -eq "$walk_count" ] || { echo "run.sh: find listed $listed files, expected $walk_count" >&2; exit 2; }
echo "  find: $listed files"
# The peer loads only the benchmark's .hdb (-d) and, with its file-format
# parsers off, has little to do beyond hashing each file; it still reads
# every file because each file's size is that of some signature.
clam_opts=(--scan-archive=no --scan-pe=no --scan-elf=no --scan-ole2=no --scan-pdf=no --scan-html=no --scan-mail=no
  --scan-swf=no --scan-xmldocs=no --scan-hwp3=no --scan-onenote=no --scan-image=no --scan-image-fuzzy-hash=no)
code=0
clamscan -d "$work/hash/sigs.hdb" "${clam_opts[@]}" -r "$hash_tree" >"$work/clamscan.txt" 2>&1 || code=$?
[ $code -eq 1 ] || { echo "run.sh: clamscan exited $code, expected 1" >&2; cat "$work/clamscan.txt" >&2; exit 2; }
python3 "$here/report.py" check-clamscan "$work/clamscan.txt" $hash_rules "$hash_count" $planted

# --- timed runs --------------------------------------------------------------------------
# Each vexlor command must also exit 1 (threats found) in every timed run.
q() { printf '%q' "$1"; }
vexlor_cmd() { echo "$(q "$scan") --database $(q "$1") $(q "$2") > /dev/null"; }
timing() { python3 "$here/timing.py" --warmup 1 "$@"; }

step "timing the hash-bound cases ($hash_count files, $hash_bytes bytes)"
timing --runs "$runs" --out "$work/hash.json" \
  --cmd md5sum 0 "find $(q "$hash_tree") -type f -print0 | xargs -0 md5sum > /dev/null" \
  --cmd vexlor-md5-many 1 "$(vexlor_cmd "$work/md5-many.vlb" "$hash_tree")" \
  --cmd vexlor-md5-1 1 "$(vexlor_cmd "$work/md5-one.vlb" "$hash_tree")" \
  --cmd vexlor-load-many 0 "$(vexlor_cmd "$work/md5-many.vlb" "$empty")"

step "timing the walk-bound case ($walk_count files)"
timing --runs "$runs" --out "$work/walk.json" \
  --cmd find 0 "find $(q "$walk_tree") -type f -printf '%s %p\n' > /dev/null" \
  --cmd vexlor-names-1k 1 "$(vexlor_cmd "$work/names.vlb" "$walk_tree")" \
  --cmd vexlor-names-10k 1 "$(vexlor_cmd "$work/names-more.vlb" "$walk_tree")"

step "timing the peer case"
timing --runs "$peer_runs" --out "$work/peer.json" \
  --cmd clamscan 1 "clamscan -d $(q "$work/hash/sigs.hdb") --no-summary ${clam_opts[*]} -r $(q "$hash_tree") > /dev/null" \
  --cmd vexlor-md5-many 1 "$(vexlor_cmd "$work/md5-many.vlb" "$hash_tree")"

step "results (medians; ratio = vexlor / reference)"
code=0
if [ -n "$markdown" ]; then
  python3 "$here/report.py" table "$work" --markdown "$markdown" || code=$?
  {
    echo
    echo "Commands: md5sum as \`find TREE -type f -print0 | xargs -0 md5sum > /dev/null\`;" \
      "find as \`find TREE -type f -printf '%s %p\\n' > /dev/null\`;" \
      "clamscan as \`clamscan -d sigs.hdb --no-summary ${clam_opts[*]} -r TREE\`;" \
      "vexlor as \`vexlor-scan --database DB TREE > /dev/null\`, each timed run required to exit 1 (threats found)."
  } >>"$markdown"
else
  python3 "$here/report.py" table "$work" || code=$?
fi
exit $code
