#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the uploader.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl ca-certificates curl
  nlohmann-json3-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev
  libcpp-httplib-dev zlib1g-dev libbrotli-dev
  procps time xdg-utils
  libglib2.0-dev dbus
  libgtk-3-dev libayatana-appindicator3-dev libwebkit2gtk-4.1-dev
  xvfb xauth at-spi2-core libatk-adaptor python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 python3-xlib xfwm4
  chromium fonts-noto-cjk fonts-noto-color-emoji esbuild
  clang-19 libclang-rt-19-dev
  g++-mingw-w64-x86-64-posix wine wine64 googletest
  lintian desktop-file-utils appstream man-db librsvg2-common nsis
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >"$log" 2>&1 || true
  if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    cat "$log"
    echo "installing the packages above failed" >&2
    exit 1
  fi
fi

# The browser tests drive Debian's Chromium with playwright-core, at the version the lock
# file names; Playwright never downloads a browser of its own here.
web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
if [ -f "$web_tests/package-lock.json" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing: the browser tests need Node.js 20 or later with npm" >&2
  elif ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"; then
    echo "installing the browser tests' packages (npm ci in tests/web)"
    if ! (cd "$web_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts \
          --loglevel=error >"$log" 2>&1); then
      cat "$log"
      echo "npm ci in tests/web failed" >&2
      exit 1
    fi
    cp "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"
  fi
fi

# The WebView2 SDK for the Windows build's main window, restored from NuGet with the dotnet client
# into build/webview2-sdk (never into the repository). Without dotnet or the registry the Linux
# program still builds; the Windows build then stops and says what is missing.
root="$(cd "$(dirname "$0")/.." && pwd)"
sdk="$root/build/webview2-sdk"
project="$root/packaging/windows/webview2-sdk/webview2-sdk.csproj"
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$project")
if [ ! -f "$sdk/packages/microsoft.web.webview2/$version/build/native/include/WebView2.h" ]; then
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "dotnet is missing: the Windows build cannot have the WebView2 SDK (the Linux build is not affected)" >&2
  else
    echo "restoring the WebView2 SDK $version (dotnet restore)"
    mkdir -p "$sdk"
    cp "$project" "$sdk/webview2-sdk.csproj"
    if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
         dotnet restore "$sdk/webview2-sdk.csproj" --packages "$sdk/packages" >"$log" 2>&1; then
      cat "$log"
      echo "restoring the WebView2 SDK failed: the Windows build cannot have its main window (the Linux build is not affected)" >&2
    fi
  fi
fi
