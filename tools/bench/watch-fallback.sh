#!/usr/bin/env bash
# What a replay folder costs when the system gives no watch for it (the user's inotify
# instances used up): the headless program with inotify made unavailable (a preloaded stub
# whose inotify_init1 fails with EMFILE), 300 replays of 100 KB already uploaded, a minute of
# nothing happening. Prints the bytes the program read and the account checks it made.
# Usage: tools/bench/watch-fallback.sh [seconds]   (60 by default; builds the release preset, or
# takes the programs of the build named by TALLYHAWK_BENCH_BUILD)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
if [ -n "${TALLYHAWK_BENCH_BUILD:-}" ]; then
  bin="$(cd "$TALLYHAWK_BENCH_BUILD" && pwd)"
else
  tools/install-deps.sh
  tools/build-quietly.sh release tallyhawk-uploader tallyhawk-devsite
  bin="$PWD/build/release"
fi
work=$(mktemp -d /tmp/tallyhawk-watch-bench.XXXXXX)
site_pid="" program_pid=""
trap '[ -n "$program_pid" ] && kill $program_pid 2>/dev/null; [ -n "$site_pid" ] && kill $site_pid 2>/dev/null; rm -rf "$work"' EXIT

cat > "$work/no-inotify.c" <<'C'
#include <errno.h>
int inotify_init1(int flags) { (void)flags; errno = EMFILE; return -1; }
int inotify_init(void) { errno = EMFILE; return -1; }
C
cc -shared -fPIC -o "$work/no-inotify.so" "$work/no-inotify.c"

token="bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s:linked\n' "$token" > "$work/tokens"
"$bin/tools/devsite/tallyhawk-devsite" --port 0 --tokens-file "$work/tokens" --quiet > "$work/site.out" 2>/dev/null &
site_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/site.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening on //p' "$work/site.out")

mkdir -p "$work/PLAYBACK" "$work/config/TallyhawkUploader" "$work/run"
chmod 700 "$work/run" "$work/config/TallyhawkUploader"
for i in $(seq 300); do head -c 100000 /dev/urandom > "$work/PLAYBACK/match-$i.rec"; done
cat > "$work/config/TallyhawkUploader/config.toml" <<TOML
api_base_url = "$site"
api_token = "$token"
playback_dir = "$work/PLAYBACK"
autostart_default_applied = true
fresh_signin_applied = true
TOML
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data"
LD_PRELOAD="$work/no-inotify.so" "$bin/src/tallyhawk-uploader" --headless > /dev/null 2>&1 &
program_pid=$!
# Past the first scan, which uploads the 300 replays once.
for _ in $(seq 600); do
  uploaded=$(grep -c '\] uploaded ' "$work/config/TallyhawkUploader/uploader.log" 2>/dev/null || true)
  [ "${uploaded:-0}" -ge 300 ] && break
  sleep 0.1
done
sleep 3
read0=$(awk '/^rchar/ {print $2}' "/proc/$program_pid/io")
sleep "$seconds"
read1=$(awk '/^rchar/ {print $2}' "/proc/$program_pid/io")
fallback=$(grep -c 'looking at the folder every' "$work/config/TallyhawkUploader/uploader.log" || true)
restarts=$(grep -c 'watcher stopped' "$work/config/TallyhawkUploader/uploader.log" || true)
awk -v b=$((read1 - read0)) -v s="$seconds" -v f="$fallback" -v r="$restarts" \
  'BEGIN { printf "no inotify, 300 replays of 100 KB: %.1f KB read over %d s; fallback line %d time(s), %d watcher restarts\n", b / 1024, s, f, r }'
