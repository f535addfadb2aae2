#!/usr/bin/env bash
# Makes the Debian package players get, from the release build, twice, and checks that both runs
# gave the same bytes (file times come from the changelog, not from the clock). Skipped (77) when
# the release build is missing: tools/test.sh builds it before the tests.
#
#   make_package.sh RELEASE_BUILD_DIR PACKAGE.deb
set -euo pipefail
release=$1 deb=$2
program="$release/src/tallyhawk-uploader"
[ -x "$program" ] && [ -f "$release/CPackConfig.cmake" ] ||
  { echo "skipped: no release build in $release (tools/build-quietly.sh release tallyhawk-uploader tallyhawk_desktop_files)"; exit 77; }
out=$(dirname "$deb")
mkdir -p "$out"
rm -rf "$out/first" "$out/second"
for run in first second; do
  cpack -G DEB -B "$out/$run" --config "$release/CPackConfig.cmake" > "$out/$run.log" 2>&1 ||
    { cat "$out/$run.log"; echo "FAILED: cpack" >&2; exit 1; }
done
made=$(ls "$out/first"/*.deb)
cmp "$made" "$out/second/$(basename "$made")" ||
  { echo "FAILED: the same build packed twice gave different packages" >&2; exit 1; }
cp "$made" "$deb"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, the same both times"
