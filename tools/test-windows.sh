#!/usr/bin/env bash
# Builds the Windows program and its tests (the windows preset: mingw-w64) and runs the tests under
# Wine on a private Xvfb display, in the build's own Wine prefix. The tests start the development
# site of a Linux build: by default the ci preset's, so run after `tools/test.sh` built it, or
# name another with TALLYHAWK_LINUX_DEVSITE.
# Usage: tools/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
devsite="${TALLYHAWK_LINUX_DEVSITE:-$PWD/build/ci/tools/devsite/tallyhawk-devsite}"
if [ ! -x "$devsite" ]; then
  echo "the development site of a Linux build is missing ($devsite): run tools/test.sh first" >&2
  exit 1
fi
export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all
# Wine's server for this prefix ends with the run, whatever the outcome.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
log=build/windows-build.log
mkdir -p build
printf 'building (windows)...'
if ! { cmake --preset windows -DTALLYHAWK_LINUX_DEVSITE="$devsite" &&
       cmake --build --preset windows -j "$(nproc)"; } >"$log" 2>&1; then
  printf ' failed:\n'
  cat "$log"
  exit 1
fi
printf ' done\n'
# One Wine server, with the services and the desktop it starts, for every test instead of one per
# test program; all of it on one display, where the desktop tests measure the settings window at
# 96 dpi. The services are started before the tests, so that none of them holds a test's output.
xvfb-run -a -s "-screen 0 1600x1200x24" sh -c '
  wineserver -p >/dev/null 2>&1  # its dump of leftover objects at the end is not a result
  wine build/windows/tests/windows_platform_helper.exe desktop >/dev/null 2>&1 </dev/null
  ctest --preset windows -j "$(nproc)" --timeout 300'
