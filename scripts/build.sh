#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [CMAKE OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
bash scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
