#!/usr/bin/env bash
# The desktop program as a player leaves it running (release build, private X display and session
# bus, the development site): memory headless, in the tray and after the main window has closed;
# Open -> Home drawn; the CPU of the main window left open on Home, uncovered and covered.
# Usage: tools/bench/main-window.sh [PROGRAM]   (builds the release preset without one)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ $# -ge 1 ]; then
  program="$1"
  devsite="${DEVSITE:-$PWD/build/ci/tools/devsite/tallyhawk-devsite}"
else
  tools/install-deps.sh
  tools/build-quietly.sh release tallyhawk-uploader tallyhawk-devsite
  program="$PWD/build/release/src/tallyhawk-uploader"
  devsite="$PWD/build/release/tools/devsite/tallyhawk-devsite"
fi
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- /usr/bin/python3 tools/bench/main_window.py "$program" "$devsite"
