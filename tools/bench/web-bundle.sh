#!/usr/bin/env bash
# What bundling the web app's script costs the build: esbuild's wall time over ten runs (the
# same command the build runs), and the bundle's size against the modules it is made from.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v esbuild >/dev/null || { echo "esbuild is missing: run tools/install-deps.sh" >&2; exit 1; }
out=$(mktemp -d /tmp/tallyhawk-bundle.XXXXXX)
trap 'rm -rf "$out"' EXIT
times=()
for i in $(seq 10); do
  start=$(date +%s%N)
  esbuild web/src/main.js --bundle --format=iife --global-name=tallyhawkApp --charset=utf8 --log-level=warning \
    --outfile="$out/app.js"
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "esbuild bundle: median $(echo "$sorted" | sed -n 5p) ms, min $(echo "$sorted" | head -1) ms, max $(echo "$sorted" | tail -1) ms (10 runs)"
echo "bundle: $(wc -c < "$out/app.js") bytes, $(wc -l < "$out/app.js") lines;" \
  "modules: $(cat $(find web/src -name '*.js') | wc -c) bytes in $(find web/src -name '*.js' | wc -l) files"
