#!/usr/bin/env bash
# Installs the Debian package the way a player does (apt-get install ./…deb), finds its menu
# entry, icons and manual page where a desktop and man look for them, runs the installed program
# headless against the development site until a replay is up, then removes the package and
# checks that nothing of it is left outside the player's own folders. Leaves nothing installed,
# even when a step fails.
#
#   install_test.sh PACKAGE.deb DEVSITE
# Exit status 77 (skipped) where packages cannot be installed: not root, no apt-get, the package
# already installed on this machine (a player's copy is never touched), or another package manager
# holding the lock for longer than this test may wait. Every wait is bounded so that the whole
# test, clean-up included, ends well inside its 600-s limit whatever else the machine does; an
# interrupt or a termination still removes what it installed and made.
set -euo pipefail
deb=$(realpath "$1")
devsite=$(realpath "$2")
package=tallyhawk-uploader
version=$(dpkg-deb -f "$deb" Version)
app_id=gg.tallyhawk.Uploader

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null || skip "no apt-get here"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
  skip "$package is installed on this machine already"
fi

work=$(mktemp -d /tmp/tallyhawk-install-test.XXXXXX)
chmod 700 "$work"
installed=0
site_pid=""
uploader_pid=""
lock_wait=${TALLYHAWK_LOCK_WAIT:-120}
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=$lock_wait -o Dpkg::Use-Pty=0)
# Who holds dpkg's lock, for a message that says why the test could not go on.
lock_holder() {
  local pid
  pid=$( (fuser /var/lib/dpkg/lock-frontend 2>/dev/null || true) | tr -s ' ' | cut -d' ' -f2)
  if [ -n "$pid" ]; then echo "process $pid ($(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null))"; else echo "another process"; fi
}
export DEBIAN_FRONTEND=noninteractive
cleanup() {
  [ -n "$uploader_pid" ] && kill "$uploader_pid" 2>/dev/null && wait "$uploader_pid" 2>/dev/null || true
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  if [ "$installed" = 1 ]; then
    "${apt[@]}" purge "$package" >/dev/null 2>&1 || dpkg --purge "$package" >/dev/null 2>&1 ||
      echo "could not remove $package: the package lock was held by $(lock_holder)" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- install ----
if ! "${apt[@]}" install --no-install-recommends "$deb" > "$work/apt-install.log" 2>&1; then
  if grep -qE 'Could not get lock|Unable to acquire the dpkg' "$work/apt-install.log"; then
    skip "the package lock was held for $lock_wait s by $(lock_holder) - nothing was installed"
  fi
  cat "$work/apt-install.log"
  fail "apt-get install"
fi
installed=1
dpkg-query -W -f='${Status} ${Version}\n' "$package" | grep -qxF "install ok installed $version" ||
  fail "dpkg does not list $package $version as installed"
dpkg -L "$package" > "$work/files"

# Where a desktop, a shell and man look for them.
[ "$(command -v tallyhawk-uploader)" = /usr/bin/tallyhawk-uploader ] || fail "tallyhawk-uploader is not on the PATH"
[ "$(tallyhawk-uploader --version)" = "tallyhawk-uploader $version" ] || fail "--version of the installed program"
[ "$(man -w tallyhawk-uploader)" = /usr/share/man/man1/tallyhawk-uploader.1.gz ] || fail "man does not find the page"
env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/python3 - "$app_id" <<'PY' || fail "the desktop does not find the entry or the icons"
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
app_id = sys.argv[1]
info = Gio.DesktopAppInfo.new(app_id + ".desktop")
assert info is not None, "no desktop entry " + app_id
assert info.get_filename() == "/usr/share/applications/%s.desktop" % app_id, info.get_filename()
assert info.get_executable() == "tallyhawk-uploader", info.get_executable()
assert info.get_string("StartupWMClass") == "gg.tallyhawk.Uploader"
assert "Game" in info.get_categories().split(";")
assert info.should_show()
icon = info.get_icon().to_string()
assert icon == app_id, icon
theme = Gtk.IconTheme()  # the default search path: what a desktop sees without a running session
for size in (16, 22, 24, 32, 48, 64, 128, 256, 512):
    found = theme.lookup_icon(icon, size, 0)
    assert found is not None, "no icon at %d" % size
    want = "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, app_id)
    assert found.get_filename() == want, (size, found.get_filename())
# The scalable one is what a desktop draws at sizes between and beyond those.
import os
assert os.path.isfile("/usr/share/icons/hicolor/scalable/apps/%s.svg" % app_id)
PY

# ---- the installed program against the development site ----
umask 077
token="install-test-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s:linked\n' "$token" > "$work/tokens"
secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$secret" > "$work/control-secret"
printf 'X-Control-Secret: %s\n' "$secret" > "$work/control-header"
# The site publishes a newer build: an installed copy hears of it but never fetches it.
printf '#!/bin/sh\necho a build from the site\n' > "$work/site-build"
"$devsite" --port 0 --tokens-file "$work/tokens" --control-secret-file "$work/control-secret" \
  --update-version 9.9.9 --update-build "$work/site-build" --quiet > "$work/site.out" 2> "$work/site.err" &
site_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/site.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening on //p' "$work/site.out")
[ -n "$site" ] || { cat "$work/site.err"; fail "the development site did not start"; }
control() { curl -s -H @"$work/control-header" "$site/__control/$1"; }

home="$work/home"
playback="$home/PLAYBACK"
data="$home/.config/TallyhawkUploader"
mkdir -p "$playback" "$data" "$home/run"
cat > "$data/config.toml" <<TOML
api_base_url = "$site"
api_token = "$token"
playback_dir = "$playback"
fresh_signin_applied = true
TOML
head -c 40000 /dev/urandom > "$playback/1v1 installed.rec"
touch -d '-1 hour' "$playback/1v1 installed.rec"
digest=$(sha256sum "$playback/1v1 installed.rec" | cut -d' ' -f1)

env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 tallyhawk-uploader --headless > "$work/uploader.out" 2>&1 &
uploader_pid=$!
up=0
for _ in $(seq 600); do
  if control uploads | grep -q "\"sha256\":\"$digest\""; then up=1; break; fi
  kill -0 "$uploader_pid" 2>/dev/null || break
  sleep 0.1
done
log="$data/uploader.log"
[ "$up" = 1 ] || { cat "$log" "$work/uploader.out" 2>/dev/null; fail "the replay did not reach the site"; }
# The update check runs right after start; give its answer a moment to be logged.
for _ in $(seq 100); do grep -q 'update available: v9.9.9' "$log" && break; sleep 0.1; done
kill "$uploader_pid"; wait "$uploader_pid" 2>/dev/null || true; uploader_pid=""

grep -qF "] starting TallyhawkUploader/$version (site) - playback dir: " "$log" || { cat "$log"; fail "no start line"; }
reason="installed by the system's package manager (dpkg) - it updates this copy; no builds are downloaded from the site"
[ "$(grep -cF "] $reason" "$log")" = 1 ] || { cat "$log"; fail "the reason for not updating itself is not logged once"; }
grep -qF "] update available: v9.9.9 (running v$version) - the system's package manager brings it" "$log" ||
  { cat "$log"; fail "the published version was not noted"; }
if grep -q 'downloaded and verified\|could not download the update' "$log"; then cat "$log"; fail "the installed copy tried to update itself"; fi
control 'journal?path=/downloads/version.txt' | grep -q '"path":"/downloads/version.txt"' || fail "the site was not asked for its version"
for name in tallyhawk-uploader-linux-x86_64 tallyhawk-uploader-linux-x86_64.sha256; do
  if control "journal?path=/downloads/$name" | grep -q '"path"'; then fail "the installed copy fetched /downloads/$name"; fi
done
[ ! -e "$data/update" ] || fail "an update folder was made"
# A start without a desktop leaves the login alone.
entry="$home/.config/autostart/TallyhawkUploader.desktop"
[ ! -e "$entry" ] || { cat "$entry"; fail "the headless program wrote an autostart entry"; }

# ---- remove ----
before_remove=$(wc -l < "$work/files")
if ! "${apt[@]}" remove "$package" > "$work/apt-remove.log" 2>&1; then
  cat "$work/apt-remove.log"
  if grep -qE 'Could not get lock|Unable to acquire the dpkg' "$work/apt-remove.log"; then
    fail "apt-get remove: the package lock was held for $lock_wait s by $(lock_holder)"
  fi
  fail "apt-get remove"
fi
installed=0
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
  dpkg-query -W -f='${Status}\n' "$package"
  fail "dpkg still knows $package after removal"
fi
left=()
folders=()
while IFS= read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
  [ -d "$path" ] && folders+=("$path")
done < "$work/files"
# Folders shared with other packages (/usr/share/icons/hicolor/48x48/apps, ...) stay; one question
# to dpkg for all of them.
if [ ${#folders[@]} -gt 0 ]; then
  owned=$(dpkg-query -S "${folders[@]}" 2>/dev/null | sed 's/^[^:]*: //' || true)
  for path in "${folders[@]}"; do
    grep -qxF "$path" <<<"$owned" || [ -n "$(ls -A "$path")" ] || left+=("$path/")
  done
fi
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
# Anything of that name elsewhere where a package or the program could have put it.
stray=$(find /etc /opt /usr/bin /usr/sbin /usr/local /usr/share/applications /usr/share/doc /usr/share/icons \
          /usr/share/man /usr/share/metainfo /usr/share/pixmaps /var/lib /var/cache -xdev -iname '*tallyhawk*' \
          2>/dev/null || true)
[ -z "$stray" ] || fail "left behind: $stray"
echo "installed, ran, uploaded and removed cleanly ($before_remove paths in the package)"
