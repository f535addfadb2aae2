#!/usr/bin/env bash
# The uploader's main job, end to end on this machine: starts the local development
# site, gives the uploader a private data directory, a replay folder with a few
# synthetic replays and a demo token, and shows the replays going up. On a desktop
# the program opens its main window, the web app, against the development site.
#
#   tools/run.sh           run until Ctrl+C, following the uploader's log
#   tools/run.sh --once    stop after the replays are up (for scripts)
#   tools/run.sh --state S the site takes the demo token as account state S: linked,
#                          notlinked, notonsite, paused (uploads meet the hourly limit)
#                          or rejected (see tools/devsite/README.md); combines with --once
set -euo pipefail
cd "$(dirname "$0")/.."
once=0
state=""
while [ $# -gt 0 ]; do
  case "$1" in
    --once) once=1 ;;
    --state) state="${2:?--state needs linked, notlinked, notonsite, paused or rejected}"; shift ;;
  esac
  shift
done
site_args=()
[ -n "$state" ] && site_args=(--account-state "$state")

tools/install-deps.sh
tools/build-quietly.sh release tallyhawk-uploader tallyhawk-devsite
bin=build/release

work=$(mktemp -d /tmp/tallyhawk-demo.XXXXXX)
chmod 700 "$work"
site_pid=""
uploader_pid=""
cleanup() {
  [ -n "$uploader_pid" ] && kill "$uploader_pid" 2>/dev/null && wait "$uploader_pid" 2>/dev/null || true
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh token for this run only; it goes to the site through a private file, never the command line.
token="demo-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
umask 077
printf '%s:linked\n' "$token" > "$work/tokens"
# The site's control interface answers only this run's secret; curl reads the header from a
# private file too (-H @file), so the secret is on no command line either.
secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$secret" > "$work/control-secret"
printf 'X-Control-Secret: %s\n' "$secret" > "$work/control-header"
"$bin/tools/devsite/tallyhawk-devsite" --port 0 --tokens-file "$work/tokens" --control-secret-file "$work/control-secret" \
  "${site_args[@]}" --quiet > "$work/site.out" 2> "$work/site.err" &
site_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/site.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening on //p' "$work/site.out")
[ -n "$site" ] || { cat "$work/site.err"; echo "the development site did not start" >&2; exit 1; }
echo "development site: $site"
[ -n "$state" ] && echo "account state of the demo token: $state"

playback="$work/PLAYBACK"
data="$work/config/TallyhawkUploader"
mkdir -p "$playback" "$data" "$work/run"
# No last_seen_version: to the program this is a new version, so on a desktop it opens its
# main window at start, as it does after an update.
cat > "$data/config.toml" <<TOML
api_base_url = "$site"
api_token = "$token"
playback_dir = "$playback"
autostart_default_applied = true
fresh_signin_applied = true
TOML
# Replays already in the folder, oldest first; the small one stands for a game under two minutes.
head -c 48000 /dev/urandom > "$playback/2v2 Blood River.rec"; touch -d '-2 hours' "$playback/2v2 Blood River.rec"
head -c 31000 /dev/urandom > "$playback/1v1 Meeting of Minds.rec"; touch -d '-1 hour' "$playback/1v1 Meeting of Minds.rec"
head -c 500 /dev/urandom > "$playback/quit early.rec"

# The desktop's session bus (tray, file manager, browser) stays reachable from the private folders.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
fi
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
# On a desktop the program puts its icon in the notification area and opens its main window
# (the native settings window where WebKitGTK cannot show it); without a display it runs headless.
mode=(--headless)
if [ "$once" = 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mode=()
  echo "a display is present: starting the desktop program, its main window against the development site"
else
  echo "starting the program headless (no display${DISPLAY:+, or --once})"
fi
"$bin/src/tallyhawk-uploader" "${mode[@]}" 2> /dev/null &
uploader_pid=$!
echo "uploader: pid $uploader_pid, data directory $data"

sleep 3
echo "a match ends: the game writes temp.rec"
head -c 64000 /dev/urandom > "$playback/temp.rec"

for _ in $(seq 150); do
  count=$(curl -s -H @"$work/control-header" "$site/__control/uploads" | grep -o '"sha256"' | wc -l || true)
  [ "$count" -ge 4 ] && break
  sleep 0.1
done
echo
echo "== the uploader's log =="
cat "$data/uploader.log"
echo
echo "== what the site received =="
curl -s -H @"$work/control-header" "$site/__control/uploads" | sed 's/},{/},\n{/g'
echo
echo
echo "== recent uploads (activity.tsv) =="
cat "$data/activity.tsv"
[ "$once" = 1 ] && exit 0
echo
echo "still running: drop more .rec files into $playback; Ctrl+C ends the demo"
tail -n 0 -f "$data/uploader.log"
