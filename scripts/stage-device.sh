#!/usr/bin/env bash
# Stages the sample device into DIR: copies the sample device (replacing what
# was there), installs the program folder's files into it and adds the EICAR
# anti-virus test file, which is made here rather than kept in the repository.
#
#   scripts/stage-device.sh DIR [--keep] [--program-dir PROGRAMDIR]
#
# --keep leaves an already staged DIR as it is (its removed threats, its
# settings store) and only refreshes the program files, except those the
# program changed there (a database installed by Update): a hidden manifest in
# the program folder remembers what was staged. PROGRAMDIR is the build's
# staging folder (default build/programdir).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
keep=0
programdir=build/programdir
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --program-dir) programdir=$2; shift ;;
    *) echo "stage-device.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$keep" -eq 0 ] || [ ! -d "$dir/Program Files/Vexlor" ]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r sample/device/. "$dir/"
  printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$dir/Storage Card/eicar.com"
fi
target="$dir/Program Files/Vexlor"
manifest="$target/.staged.md5"
digest() { md5sum < "$1" | cut -d' ' -f1; }
for file in "$programdir"/*; do
  name=$(basename "$file")
  staged=$( [ -f "$manifest" ] && awk -v name="$name" 'substr($0, 35) == name { print $1 }' "$manifest" || true)
  if [ -f "$target/$name" ] && [ -n "$staged" ] && [ "$(digest "$target/$name")" != "$staged" ]; then
    echo "stage-device.sh: keeping $name, which changed on the device (--reset replaces it)" >&2
  else
    cp "$file" "$target/"
    staged=$(digest "$target/$name")
  fi
  printf '%s  %s\n' "$staged" "$name"
done > "$manifest.new"
mv "$manifest.new" "$manifest"
