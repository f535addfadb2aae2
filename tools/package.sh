#!/usr/bin/env bash
# Builds the two packages a player installs into build/packages/, each with the "{name}.sha256"
# file the site publishes beside it ("{sha256}  {name}", as `sha256sum -c` reads it):
#   tallyhawk-uploader_{version}_amd64.deb      the Debian package (CPack, from the release build)
#   tallyhawk-uploader-{version}-setup.exe      the per-user Windows installer (NSIS, from the
#                                               mingw-w64 build)
# Usage: tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(TallyhawkUploader VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=build/packages
log=build/package.log
tools/install-deps.sh
mkdir -p "$out"
: > "$log"
step() {
  local what=$1
  shift
  printf '%s...' "$what"
  if ! "$@" >>"$log" 2>&1; then
    printf ' failed:\n'
    cat "$log"
    exit 1
  fi
  printf ' done\n'
}

# Linux: the release build, its desktop files and icons, and the package CPack makes of them.
tools/build-quietly.sh release tallyhawk-uploader tallyhawk_desktop_files
deb_dir=$PWD/build/release/packages
step "Debian package" cpack -G DEB -B "$deb_dir" --config build/release/CPackConfig.cmake
deb=$(ls "$deb_dir"/tallyhawk-uploader_"$version"_*.deb)
cp "$deb" "$out/"

# Windows: the program from the mingw-w64 build, wrapped by makensis with the icon the Linux build drew.
step "building (windows)" sh -c 'cmake --preset windows && cmake --build --preset windows -j "$(nproc)" --target tallyhawk-uploader'
setup="tallyhawk-uploader-$version-setup.exe"
# makensis reads files relative to the script's folder: every path is absolute.
step "Windows installer" makensis -V2 -DEXE="$PWD/build/windows/src/tallyhawk-uploader.exe" \
  -DICON="$PWD/build/release/packaging/linux/icons/gg.tallyhawk.Uploader.ico" -DVERSION="$version" \
  -DOUTFILE="$PWD/$out/$setup" packaging/windows/tallyhawk-uploader.nsi

# The checksums the site publishes. Builds are not signed yet; signature files join these once
# updates are.
for name in "$(basename "$deb")" "$setup"; do
  (cd "$out" && sha256sum "$name" > "$name.sha256")
done
echo "packages in $out:"
(cd "$out" && ls -l "$(basename "$deb")" "$setup" | awk '{print "  " $NF " (" $5 " bytes)"}')
