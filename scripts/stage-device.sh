#!/usr/bin/env bash
# Copies the sample device into DIR (replacing what was there), installs the
# program folder's files into it and adds the EICAR anti-virus test file,
# which is made here rather than kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cp -r sample/device/. "$dir/"
cp build/programdir/* "$dir/Program Files/Vexlor/"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$dir/Storage Card/eicar.com"
