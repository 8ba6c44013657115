#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs them:
#   fuzz.sh [TARGET] [SECONDS]
# TARGET is one name from fuzz/corpus (settings_store, regex, ...) or "all"
# (the default); SECONDS is how long each target runs after replaying its
# committed corpus (default 20; 0 replays the corpus only). New inputs go to build-fuzz/corpus, findings
# to build-fuzz/findings; any finding makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-20}
jobs=${VEXLOR_JOBS:-$(nproc)}

bash scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXLOR_FUZZ=ON -DVEXLOR_TESTS=OFF -DVEXLOR_BENCH=OFF >/dev/null

if [ "$target" = all ]; then
  names=$(ls fuzz/corpus)
  cmake --build build-fuzz --target fuzz_all -j "$jobs"
else
  [ -d "fuzz/corpus/$target" ] || { echo "no fuzz target $target (see fuzz/corpus)" >&2; exit 2; }
  names=$target
  cmake --build build-fuzz --target "fuzz_$target" -j "$jobs"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for name in $names; do
  program=build-fuzz/fuzz/fuzz_$name
  work=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$work" "$findings"
  echo "== fuzz_$name: replaying fuzz/corpus/$name"
  "$program" "fuzz/corpus/$name"/*
  [ "$seconds" -gt 0 ] || continue
  echo "== fuzz_$name: $seconds seconds"
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$name"
done
