#!/usr/bin/env bash
# Configures and builds a preset with the compiler's output kept in a log: one line of progress
# on the way, the whole log only when the build fails.
# Usage: tools/build-quietly.sh preset [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="$1"
shift
log="build/$preset-build.log"
mkdir -p build
targets=()
for t in "$@"; do targets+=(--target "$t"); done
printf 'building (%s)...' "$preset"
if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"; } >"$log" 2>&1; then
  printf ' failed:\n'
  cat "$log"
  exit 1
fi
printf ' done\n'
