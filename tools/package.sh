#!/usr/bin/env bash
# Builds what a release publishes into build/packages/, each file with the "{name}.sha256" the site
# publishes beside it ("{sha256}  {name}", as `sha256sum -c` reads it):
#   tallyhawk-uploader_{version}_amd64.deb      the Debian package (CPack, from the release build)
#   tallyhawk-uploader-{version}-setup.exe      the per-user Windows installer (NSIS, from the
#                                               mingw-w64 release build)
#   tallyhawk-uploader-linux-x86_64,            the programs themselves, under the names a copy
#   tallyhawk-uploader.exe                      that updates itself downloads
# With TALLYHAWK_SIGNING_KEY naming the publisher's key, each also gets its "{name}.sig", which the
# programs check before they install an update (tools/sign-release.sh); without it there is none,
# and no released program installs these builds as an update.
# None of these builds trusts the development site's signing key.
# Usage: [TALLYHAWK_SIGNING_KEY=key.pem] tools/package.sh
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
step "building (windows)" sh -c 'cmake --preset windows-release && cmake --build --preset windows-release -j "$(nproc)" --target tallyhawk-uploader'
setup="tallyhawk-uploader-$version-setup.exe"
# The WebView2 SDK the build used (cmake/webview2.cmake): its loader goes beside the program.
webview2=$(sed -n 's/^TALLYHAWK_WEBVIEW2_SDK:PATH=//p' build/windows-release/CMakeCache.txt)
loader="$webview2/build/native/x64/WebView2Loader.dll"
# makensis reads files relative to the script's folder: every path is absolute.
step "Windows installer" makensis -V2 -DEXE="$PWD/build/windows-release/src/tallyhawk-uploader.exe" \
  -DICON="$PWD/build/release/packaging/linux/icons/gg.tallyhawk.Uploader.ico" -DVERSION="$version" \
  -DLOADER="$loader" -DLOADER_LICENSE="$webview2/LICENSE.txt" -DNOTICES="$PWD/packaging/NOTICES.txt" \
  -DOUTFILE="$PWD/$out/$setup" packaging/windows/tallyhawk-uploader.nsi

# The programs under the names a self-update fetches.
# Without the symbols (a twentieth of the size), as the Debian package installs it.
strip -o "$out/tallyhawk-uploader-linux-x86_64" build/release/src/tallyhawk-uploader
cp build/windows-release/src/tallyhawk-uploader.exe "$out/tallyhawk-uploader.exe"
# For a copy run without the installer: the main window needs the loader beside the program.
cp "$loader" "$out/WebView2Loader.dll"
artefacts=("$(basename "$deb")" "$setup" tallyhawk-uploader-linux-x86_64 tallyhawk-uploader.exe)
if [ -n "${TALLYHAWK_SIGNING_KEY:-}" ]; then
  step "signing" tools/sign-release.sh sign "$TALLYHAWK_SIGNING_KEY" "${artefacts[@]/#/$out/}"
else
  for name in "${artefacts[@]}"; do
    (cd "$out" && sha256sum "$name" > "$name.sha256")
  done
  echo "not signed (no TALLYHAWK_SIGNING_KEY): no released program installs these as an update"
fi
echo "packages in $out:"
(cd "$out" && ls -l "${artefacts[@]}" | awk '{print "  " $NF " (" $5 " bytes)"}')
echo "the Debian package installs $(dpkg-deb -f "$out/$(basename "$deb")" Installed-Size) KiB"
