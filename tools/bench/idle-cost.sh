#!/usr/bin/env bash
# What the program costs while nothing happens: resident memory and CPU seconds over a quiet
# minute, headless and as the desktop program (on a private Xvfb display and session bus).
# Usage: tools/bench/idle-cost.sh [seconds]     (60 by default; builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
tools/install-deps.sh
tools/build-quietly.sh release tallyhawk-uploader
program="$PWD/build/release/src/tallyhawk-uploader"

measure() {  # label, then the command that starts the program in the background and prints its pid
  local label="$1" work pid ticks0 ticks1 rss hz
  work=$(mktemp -d)
  mkdir -p "$work/config/TallyhawkUploader" "$work/run" "$work/PLAYBACK"
  chmod 700 "$work/run"
  cat > "$work/config/TallyhawkUploader/config.toml" <<TOML
api_base_url = "http://127.0.0.1:9"
playback_dir = "$work/PLAYBACK"
autostart_default_applied = true
fresh_signin_applied = true
last_seen_version = "0.3.13"
api_token = "idle-measure"
TOML
  export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data"
  "${@:2}" &
  local runner=$!
  sleep 5  # past the start-up work
  pid=$(pgrep -n -f "^$program" || true)
  [ -n "$pid" ] || { echo "$label: the program did not start"; kill $runner 2>/dev/null; return; }
  hz=$(getconf CLK_TCK)
  ticks0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$seconds"
  ticks1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait $runner 2>/dev/null || true
  awk -v l="$label" -v r="$rss" -v t=$((ticks1 - ticks0)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%-10s resident %.1f MiB, CPU %.2f s over %d s\n", l, r / 1024, t / hz, s }'
  rm -rf "$work"
}

measure headless "$program" --headless
measure desktop xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$program" --autostart
