#!/usr/bin/env bash
# Runs one desktop test case on a private X display and a private session bus.
# Exits 77 (skipped) when either cannot be had on this machine.
# Usage: run.sh PROGRAM OUTPUT_DIR CASE
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for tool in Xvfb dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); gi.require_version("Gdk", "3.0"); import Xlib' \
  2>/dev/null || { echo "SKIP: python3-gi with AT-SPI and GDK, or python3-xlib, is missing"; exit 77; }

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
display=""
read -r -t 20 display <"$fifo" || true
if [ -z "$display" ]; then echo "SKIP: Xvfb did not start"; exit 77; fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
# The bus daemon's own chatter is not the test's output.
dbus-run-session -- /usr/bin/python3 "$here/desktop_test.py" "$@" 2> >(grep -v '^dbus-daemon\[\|^SpiRegistry daemon' >&2)
