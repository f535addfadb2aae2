#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own (a user's fresh profile, removed
# afterwards): a silent install puts the program, the shortcut and the Uninstall entry in place;
# the installed program uploads a replay to the development site and fetches the build the site
# publishes for its self-update; an install over the running
# copy closes it through the program's hand-over; the installed copy installs the build it fetched
# and starts it in its place; a silent uninstall takes everything away but the player's settings
# and log; an install through the installer's pages starts the program at its end, and an
# uninstall through its pages asks before removing the settings and log.
#
#   windows_installer_test.sh PROGRAM.exe ICON.ico DEVSITE HELPER.exe WebView2Loader.dll LICENSE.txt VERSION
# Needs makensis, wine and a display (tools/test-windows.sh gives one); 77 (skipped) without.
set -euo pipefail
exe=$(realpath "$1")
ico=$(realpath "$2")
devsite=$(realpath "$3")
helper=$(realpath "$4")
loader=$(realpath "$5")
loader_license=$(realpath "$6")
version=$7
here=$(cd "$(dirname "$0")/../.." && pwd)
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v makensis >/dev/null || skip "makensis is not installed (tools/install-deps.sh)"
command -v wine >/dev/null || skip "wine is not installed"
[ -n "${DISPLAY:-}" ] || skip "no display for Wine (run through tools/test-windows.sh)"
[ -f "$ico" ] || skip "the icon of a Linux build is missing ($ico)"

work=$(mktemp -d /tmp/tallyhawk-setup-test.XXXXXX)
chmod 700 "$work"
site_pid=""
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

setup="$work/tallyhawk-uploader-setup.exe"
makensis -V2 -DEXE="$exe" -DICON="$ico" -DVERSION="$version" -DOUTFILE="$setup" \
  -DLOADER="$loader" -DLOADER_LICENSE="$loader_license" -DNOTICES="$here/packaging/NOTICES.txt" \
  "$here/packaging/windows/tallyhawk-uploader.nsi" > "$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log"; fail "makensis"; }
# Explorer shows the installer's version information: its names follow each other in the block.
version_info=$(strings -el "$setup" | tr -d '\r' | grep -A1 -xE 'ProductName|CompanyName|FileVersion' | paste -sd' ')
for pair in 'ProductName Tallyhawk Uploader' 'CompanyName Tallyhawk' "FileVersion $version"; do
  grep -qF "$pair " <<<"$version_info " || fail "the installer's version information lacks $pair: $version_info"
done
# The program is hardened: a relocatable image at a high-entropy address with data execution
# prevention, the stack protector and fortified functions (libssp's messages are in it only when
# they are); and it names no folder of the machine that built it.
characteristics=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p')
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  grep -qw "$flag" <<<"$characteristics" || fail "the program is not $flag: $characteristics"
done
grep -qaF '*** stack smashing detected ***' "$exe" || fail "the program is built without the stack protector"
grep -qaF '*** buffer overflow detected ***' "$exe" || fail "the program calls no fortified function"
if grep -qaF "$here/" "$exe"; then fail "the program names the source folder ($here)"; fi
wineboot -i > /dev/null 2>&1
wineserver -p >/dev/null 2>&1 || true  # one server for the whole test, ended by the cleanup

winpath() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null; }
local_app=$(unix "$(winpath LOCALAPPDATA)")
roaming=$(unix "$(winpath APPDATA)")
install_dir="$local_app/Programs/Tallyhawk Uploader"
win_exe="$(winpath LOCALAPPDATA)\\Programs\\Tallyhawk Uploader\\tallyhawk-uploader.exe"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Tallyhawk Uploader.lnk"
data="$roaming/TallyhawkUploader"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TallyhawkUploader'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

# ---- silent install ----
wine "$setup" /S || fail "the silent install failed"
[ -f "$install_dir/tallyhawk-uploader.exe" ] || fail "no program in $install_dir"
cmp -s "$exe" "$install_dir/tallyhawk-uploader.exe" || fail "the installed program is not the build"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller"
cmp -s "$loader" "$install_dir/WebView2Loader.dll" || fail "WebView2Loader.dll is not beside the program"
cmp -s "$loader_license" "$install_dir/WebView2Loader-LICENSE.txt" || fail "the loader's licence is not beside it"
cmp -s "$here/packaging/NOTICES.txt" "$install_dir/NOTICES.txt" || fail "the program's notices are not beside it"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
[ "$(reg_value "$uninstall_key" DisplayName)" = "Tallyhawk Uploader" ] || fail "Uninstall entry: DisplayName"
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "Uninstall entry: DisplayVersion"
[ "$(reg_value "$uninstall_key" Publisher)" = "Tallyhawk" ] || fail "Uninstall entry: Publisher"
reg_value "$uninstall_key" DisplayIcon | grep -qF 'tallyhawk-uploader.exe",0' || fail "Uninstall entry: DisplayIcon"
reg_value "$uninstall_key" UninstallString | grep -qF 'uninstall.exe"' || fail "Uninstall entry: UninstallString"
size=$(reg_value "$uninstall_key" EstimatedSize)
[ -n "$size" ] && [ $((size)) -gt 500 ] || fail "Uninstall entry: EstimatedSize $size"
[ ! -e "$data/uploader.log" ] || fail "a silent install started the program"

# ---- the installed program uploads a replay ----
umask 077
token="setup-test-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s:linked\n' "$token" > "$work/tokens"
secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$secret" > "$work/control-secret"
printf 'X-Control-Secret: %s\n' "$secret" > "$work/control-header"
# The site publishes a newer build: the installed copy (a site copy in a folder of its own user)
# fetches and verifies it for its self-update.
"$devsite" --port 0 --tokens-file "$work/tokens" --control-secret-file "$work/control-secret" --quiet \
  --update-version 9.9.9 --update-build "$exe" > "$work/site.out" 2> "$work/site.err" &
site_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/site.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening on //p' "$work/site.out")
[ -n "$site" ] || { cat "$work/site.err"; fail "the development site did not start"; }
control() { curl -s -H @"$work/control-header" "$site/__control/$1"; }
playback="$work/PLAYBACK"
mkdir -p "$playback" "$data"
cat > "$data/config.toml" <<TOML
api_base_url = "$site"
api_token = "$token"
playback_dir = '$(winepath -w "$playback" 2>/dev/null | tr -d '\r')'
fresh_signin_applied = true
TOML
head -c 40000 /dev/urandom > "$playback/1v1 installed.rec"
touch -d '-1 hour' "$playback/1v1 installed.rec"
digest=$(sha256sum "$playback/1v1 installed.rec" | cut -d' ' -f1)
wine "$win_exe" > "$work/program.out" 2>&1 &
program_pid=$!
up=0
for _ in $(seq 600); do
  if control uploads | grep -q "\"sha256\":\"$digest\""; then up=1; break; fi
  sleep 0.1
done
[ "$up" = 1 ] || { cat "$data/uploader.log"; fail "the installed program did not upload the replay"; }
for _ in $(seq 300); do grep -q '] update v9.9.9 downloaded and verified' "$data/uploader.log" && break; sleep 0.1; done
grep -q '] update v9.9.9 downloaded and verified' "$data/uploader.log" ||
  { cat "$data/uploader.log"; fail "the installed copy did not fetch the published build"; }
grep -qF "] starting TallyhawkUploader/$version (site)" "$data/uploader.log" || fail "the installed copy is not a site copy"
# Its autostart entry, switched on at the first start, names the installed program.
[ "$(reg_value "$run_key" TallyhawkUploader)" = "\"$win_exe\" --autostart" ] ||
  fail "the Run value: $(reg_value "$run_key" TallyhawkUploader)"

# ---- an install over the running copy closes it first ----
wine "$setup" /S || fail "the install over the running copy failed"
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then fail "the running copy is still running after the install"; fi
grep -q '] a newer instance has started - quitting so it can take over$' "$data/uploader.log" ||
  { cat "$data/uploader.log"; fail "the running copy did not leave through the hand-over"; }
cmp -s "$exe" "$install_dir/tallyhawk-uploader.exe" || fail "the program was not replaced"

# ---- the installed copy updates itself ----
# Signed out, the copy shows its settings window at the start; without a main window, its update
# button installs the build it fetched and verified, and the new build starts in its place.
sed -i '/^api_token = /d' "$data/config.toml"
# As if an older installer had put this copy in place: the list of installed programs must show the
# version that runs once the copy has updated itself.
wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d 0.0.1 /f > /dev/null 2>&1 || fail "reg add"
wine "$win_exe" > "$work/program.out" 2>&1 &
program_pid=$!
for _ in $(seq 300); do
  [ "$(grep -c '] update v9.9.9 downloaded and verified' "$data/uploader.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c '] update v9.9.9 downloaded and verified' "$data/uploader.log")" -ge 2 ] ||
  { cat "$data/uploader.log"; fail "the installed copy did not fetch the published build again"; }
wine "$helper" press-update > "$work/press.out" 2>&1 || { cat "$work/press.out"; fail "no update button to press"; }
for _ in $(seq 200); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then cat "$data/uploader.log"; fail "the updated copy did not leave"; fi
for _ in $(seq 300); do grep -q '] started after updating itself to v' "$data/uploader.log" && break; sleep 0.1; done
grep -q '] update installed - starting the new build$' "$data/uploader.log" &&
  grep -q '] started after updating itself to v' "$data/uploader.log" ||
  { cat "$data/uploader.log"; fail "the installed copy did not install the build and start it"; }
cmp -s "$exe" "$install_dir/tallyhawk-uploader.exe" || fail "the installed program is not the published build"
for _ in $(seq 150); do [ -e "$install_dir/tallyhawk-uploader.exe.old" ] || break; sleep 0.1; done
[ ! -e "$install_dir/tallyhawk-uploader.exe.old" ] || fail "the previous build was left beside the new one"
cmp -s "$loader" "$install_dir/WebView2Loader.dll" || fail "the self-update took the loader away or changed it"
for _ in $(seq 100); do [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] && break; sleep 0.1; done
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] ||
  fail "after the self-update the Uninstall entry shows $(reg_value "$uninstall_key" DisplayVersion)"
grep -qF "] the list of installed programs now shows v$version" "$data/uploader.log" ||
  { cat "$data/uploader.log"; fail "the new build did not say it recorded its version"; }
# The new build runs from the installed path, so the uninstaller can close it.
wine "$win_exe" --close-running > /dev/null 2>&1 || fail "--close-running"
grep -q '] a newer instance has started - quitting so it can take over$' <(sed -n '/started after updating itself/,$p' "$data/uploader.log") ||
  { cat "$data/uploader.log"; fail "the new build did not leave through the hand-over"; }

# ---- silent uninstall ----
wine "$install_dir/uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs from a copy of itself and returns at once.
for _ in $(seq 300); do [ -e "$install_dir" ] || break; sleep 0.1; done
[ ! -e "$install_dir" ] || fail "left behind: $(ls -A "$install_dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is left"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the Uninstall entry is left"; fi
[ -z "$(reg_value "$run_key" TallyhawkUploader)" ] || fail "the Run value is left"
[ -f "$data/config.toml" ] && [ -f "$data/uploader.log" ] || fail "a silent uninstall removed the player's settings and log"
# ---- as a player installs and removes it: with the installer's pages ----
press() { wine "$helper" press "$@" >> "$work/press.out" 2>&1 || { cat "$work/press.out"; fail "no button $3 in $1"; }; }
starts=$(grep -c '] starting TallyhawkUploader/' "$data/uploader.log")
wine "$setup" > /dev/null 2>&1 &
setup_pid=$!
press "Tallyhawk Uploader Setup" 1 "I Agree"
press "Tallyhawk Uploader Setup" 1 Install
press "Tallyhawk Uploader Setup" 1 Close
wait "$setup_pid" || fail "the install with pages failed"
[ -f "$install_dir/tallyhawk-uploader.exe" ] || fail "no program after the install with pages"
# It ends by starting the program.
for _ in $(seq 300); do [ "$(grep -c '] starting TallyhawkUploader/' "$data/uploader.log")" -gt "$starts" ] && break; sleep 0.1; done
[ "$(grep -c '] starting TallyhawkUploader/' "$data/uploader.log")" -gt "$starts" ] ||
  { cat "$data/uploader.log"; fail "the install with pages did not start the program"; }
# The uninstaller closes it and asks about the settings and log; the answer "Yes" removes them.
wine "$install_dir/uninstall.exe" > /dev/null 2>&1
press "Tallyhawk Uploader Uninstall" 1 Uninstall
press "Tallyhawk Uploader Uninstall" 6 Yes
press "Tallyhawk Uploader Uninstall" 1 Close
for _ in $(seq 300); do [ -e "$install_dir" ] || [ -e "$data" ] || break; sleep 0.1; done
[ ! -e "$install_dir" ] || fail "left behind by the uninstall with pages: $(ls -A "$install_dir")"
[ ! -e "$data" ] || fail "the answer Yes kept the settings and log: $(ls -A "$data")"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the Uninstall entry is left"; fi

echo "installed, uploaded, installed over the running copy, updated itself and uninstalled cleanly, silently and through the pages"
