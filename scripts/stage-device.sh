#!/usr/bin/env bash
# Stages the sample device into DIR: copies the sample device (replacing what
# was there), installs the program folder's files into it and adds the EICAR
# anti-virus test file, which is made here rather than kept in the repository.
#
#   scripts/stage-device.sh DIR [--keep] [--program-dir PROGRAMDIR]
#
# --keep leaves an already staged DIR as it is (its removed threats, its
# settings store) and only refreshes the program files. PROGRAMDIR is the
# build's staging folder (default build/programdir).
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
cp "$programdir"/* "$dir/Program Files/Vexlor/"
