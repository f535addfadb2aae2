#!/bin/sh
# Runs a Windows program of the build under Wine, in the build's own Wine prefix.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
prefix="$1"
shift
export WINEPREFIX="${WINEPREFIX_OVERRIDE:-$prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration or Mono/Gecko prompts in a prefix that only runs tests.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once on a fresh prefix: one of them makes it.
  flock "$WINEPREFIX/.init-lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1'
fi
exec wine "$@"
