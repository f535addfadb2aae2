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
  xvfb xauth at-spi2-core libatk-adaptor python3-gi gir1.2-gtk-3.0 gir1.2-atspi-2.0 python3-xlib
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"${sudo_cmd[@]}" apt-get update -qq >"$log" 2>&1 || true
if ! "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
  cat "$log"
  echo "installing the packages above failed" >&2
  exit 1
fi
