#!/usr/bin/env bash
# Builds the program, stages the sample device into build/device and scans it.
# Extra arguments go to vexlor-scan (for example --json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/stage-device.sh build/device
status=0
build/tools/vexlor-scan --device-root build/device "$@" build/device || status=$?
# 1 means threats were found, which is what the sample device holds.
[ "$status" -le 1 ]
