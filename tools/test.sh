#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test.
# Usage: tools/test.sh [preset]   (ci by default; asan and tsan run the sanitizer builds)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-ci}"
tools/install-deps.sh
tools/build-quietly.sh "$preset"
# The package tests check the Debian package players get, made from the release build.
if [ "$preset" = ci ]; then
  tools/build-quietly.sh release tallyhawk-uploader tallyhawk_desktop_files
fi
if [ "$preset" = tsan ]; then
  export TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}"
fi
if [ "$preset" = asan ]; then
  export UBSAN_OPTIONS="suppressions=$PWD/tools/ubsan.supp print_stacktrace=1 ${UBSAN_OPTIONS:-}"
fi
ctest --preset "$preset" -j "$(nproc)" --timeout 600
# The Windows program, cross-compiled with mingw-w64, and its tests under Wine; they use the
# development site that the ci build just made.
if [ "$preset" = ci ]; then
  tools/test-windows.sh
fi
