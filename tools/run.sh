#!/usr/bin/env bash
# Builds the uploader and runs it headless on its defaults (Ctrl+C ends it).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tallyhawk-uploader
exec build/release/src/tallyhawk-uploader --headless "$@"
