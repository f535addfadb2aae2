#!/usr/bin/env bash
# The Debian package and the files it carries, checked with the tools a distribution uses:
# lintian, desktop-file-validate, appstreamcli; the manual page against --help; the scalable icon
# against the drawn ones; the desktop entry's sixteen languages.
#
#   check_package.sh PACKAGE.deb PROGRAM ICON_DIR SOURCE_DIR
set -euo pipefail
deb=$1 program=$2 icons=$3 source=$4
app_id=gg.tallyhawk.Uploader
desktop="$source/packaging/linux/$app_id.desktop"
metainfo="$source/packaging/linux/$app_id.metainfo.xml"
man_page="$source/packaging/linux/tallyhawk-uploader.1"
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
for tool in lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (tools/install-deps.sh)"; exit 77; }
done

# lintian, pedantic: no tag at all but these, which are a matter of style for a program that is
# not in Debian's archive (no upstream signing key or metadata file to point to).
allowed='no-manual-page-for-debug-symbols|upstream-metadata-file-is-missing'
status=0
out=$(lintian --pedantic --fail-on error,warning,pedantic "$deb" 2>&1) || status=$?
out=$(printf '%s\n' "$out" | grep -v 'running with root privileges' | grep -vE ": ($allowed)( |$)" || true)
if [ -n "$out" ]; then fail "lintian: $out"; fi

# Hardened as Debian builds its packages: position-independent, full RELRO with immediate
# binding, the stack protector and fortified functions; and nothing names the folder it was
# built in (the same source makes the same package wherever it is built).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
installed="$unpacked/usr/bin/tallyhawk-uploader"
readelf -h "$installed" | grep -q 'Type:.*DYN' || fail "the program is not position-independent"
readelf -lW "$installed" | grep -q 'GNU_RELRO' || fail "the program has no RELRO segment"
readelf -dW "$installed" | grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "the program is not bound at start (BIND_NOW)"
symbols=$(nm -D "$installed")
grep -q ' U __stack_chk_fail' <<<"$symbols" || fail "the program is built without the stack protector"
grep -qE ' U __[a-z]+_chk(@|$)' <<<"$symbols" || fail "the program calls no fortified function"
build_dir=$(dirname "$(dirname "$(realpath "$program")")")
if grep -qaF "$build_dir" "$installed"; then fail "the program names the folder it was built in ($build_dir)"; fi
if grep -qaF "$(realpath "$source")/" "$installed"; then fail "the program names the source folder ($source)"; fi

# One version: the program's, the package's, and the newest entry of the changelog, the AppStream
# releases and the manual page.
version=$("$program" --version | sed -n 's/^tallyhawk-uploader //p')
[ -n "$version" ] || fail "the program prints no version"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the program's $version"
changelog_version=$(sed -n '1s/^tallyhawk-uploader (\([^)]*\)).*/\1/p' "$source/packaging/linux/changelog")
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version, not $version"
release_version=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
[ "$release_version" = "$version" ] || fail "the AppStream metadata's newest release is $release_version, not $version"
grep -q "^\.TH .*\"tallyhawk-uploader $version\"" "$man_page" || fail "the manual page is not for $version"

# Depends names what the program loads only when a window is used, which dpkg-shlibdeps cannot
# see; without it the tray and the main window are missing on a system that lacks them.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libgtk-3-0 libayatana-appindicator3-1 libwebkit2gtk-4.1-0; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

# desktop-file-validate: only the hint that the entry is in two main categories (Game and Utility
# on purpose: a player looks for it under both).
out=$(desktop-file-validate "$desktop" 2>&1 | grep -v 'hint: value "Game;Utility;" for key "Categories"' || true)
desktop-file-validate "$desktop" >/dev/null 2>&1 || fail "desktop-file-validate failed"
[ -z "$out" ] || fail "desktop-file-validate: $out"

out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli: $out"
[ "$(printf '%s\n' "$out" | grep -c '^[EWI]:')" = 0 ] || fail "appstreamcli: $out"

# The entry speaks the program's sixteen languages.
for key in Name GenericName Comment; do
  for lang in ru de uk fr es pl kk be zh ko nl da ar ja tr; do
    grep -q "^$key\[$lang\]=." "$desktop" || fail "$key[$lang] is missing from the desktop entry"
  done
done

# The manual page says what --help says: every option, and the settings folder.
man_text=$(MANWIDTH=200 man --warnings -l -Tutf8 "$man_page" 2>"${TMPDIR:-/tmp}/man-warnings.$$" | col -b)
[ ! -s "${TMPDIR:-/tmp}/man-warnings.$$" ] || fail "man warnings: $(cat "${TMPDIR:-/tmp}/man-warnings.$$")"
rm -f "${TMPDIR:-/tmp}/man-warnings.$$"
options=$("$program" --help | grep -oE '^  --[a-z-]+' | tr -d ' ')
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
  grep -qe "$option" <<<"$man_text" || fail "the manual page does not describe $option"
done
grep -q 'XDG_CONFIG_HOME/TallyhawkUploader' <<<"$man_text" || fail "the manual page does not name the settings folder"
for file in config.toml uploader.log; do grep -q "$file" <<<"$man_text" || fail "the manual page does not name $file"; done

# The scalable icon draws the same picture as the raster ones (the sizes below 24 px are drawn
# for their size, in whole pixels, and differ from it on purpose).
/usr/bin/python3 - "$icons/hicolor" "$app_id" <<'PY' || fail "the scalable icon differs from the drawn ones"
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
root, app_id = sys.argv[1], sys.argv[2]
for size in (32, 64, 256):
    svg = GdkPixbuf.Pixbuf.new_from_file_at_size("%s/scalable/apps/%s.svg" % (root, app_id), size, size)
    png = GdkPixbuf.Pixbuf.new_from_file("%s/%dx%d/apps/%s.png" % (root, size, size, app_id))
    a, b = svg.get_pixels(), png.get_pixels()
    assert (svg.get_width(), svg.get_height(), len(a)) == (size, size, len(b)), size
    diffs = [abs(x - y) for x, y in zip(a, b)]
    mean, far = sum(diffs) / len(diffs), sum(1 for d in diffs if d > 64) / len(diffs)
    # Only edges may differ (two ways of smoothing them).
    assert mean < 3 and far < 0.01, "%d px: mean difference %.2f, %.3f%% far off" % (size, mean, 100 * far)
# The Windows icon file (the installer's) holds the same picture.
ico = GdkPixbuf.Pixbuf.new_from_file("%s/../%s.ico" % (root, app_id))
png = GdkPixbuf.Pixbuf.new_from_file("%s/256x256/apps/%s.png" % (root, app_id))
assert ico.get_width() == 256 and ico.get_pixels() == png.get_pixels(), "the .ico"
PY
exit "$failed"
