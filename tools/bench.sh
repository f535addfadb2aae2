#!/usr/bin/env bash
# Performance measurements of the upload engine (release build). Prints:
#  1. hashing a 200 MB file: the uploader, `openssl dgst -sha256`, `sha256sum`;
#  2. a scan of 2,000 replays that are all known already, against hashing them alone;
#  3. peak resident memory while uploading a 1 MB and a 200 MB replay to the development site.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tallyhawk-bench tallyhawk-devsite
bin=build/release
work=$(mktemp -d /tmp/tallyhawk-bench.XXXXXX)
site_pid=""
trap '[ -n "$site_pid" ] && kill $site_pid 2>/dev/null; rm -rf "$work"' EXIT

head -c 200000000 /dev/urandom > "$work/big.rec"
head -c 1000000 /dev/urandom > "$work/small.rec"
cat "$work/big.rec" > /dev/null  # warm the page cache for every contender

echo "== hashing 200 MB =="
for i in 1 2 3; do "$bin/tools/bench/tallyhawk-bench" hash "$work/big.rec"; done
for i in 1 2 3; do /usr/bin/time -f "openssl dgst -sha256  %e s" openssl dgst -sha256 "$work/big.rec" > /dev/null; done
for i in 1 2 3; do /usr/bin/time -f "sha256sum  %e s" sha256sum "$work/big.rec" > /dev/null; done

echo "== scan of 2,000 known replays (50 KB each) =="
mkdir "$work/replays"
for i in $(seq 2000); do head -c 50000 /dev/urandom > "$work/replays/match-$i.rec"; done
"$bin/tools/bench/tallyhawk-bench" scan "$work/replays"

echo "== peak memory while uploading =="
token="bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s:linked\n' "$token" > "$work/tokens"
"$bin/tools/devsite/tallyhawk-devsite" --port 0 --tokens-file "$work/tokens" --quiet > "$work/site.out" 2>/dev/null &
site_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/site.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening on //p' "$work/site.out")
"$bin/tools/bench/tallyhawk-bench" upload "$work/small.rec" "$site" "$token"
"$bin/tools/bench/tallyhawk-bench" upload "$work/big.rec" "$site" "$token"
