#!/usr/bin/env bash
# Performance measurements of the upload engine (release build). Prints:
#  1. hashing a 200 MB file: the uploader, `openssl dgst -sha256`, `sha256sum`;
#  2. a scan of 2,000 replays that are all known already, against hashing them alone;
#  3. peak resident memory while uploading a 1 MB and a 200 MB replay to the development site, and
#     while the site answers an upload with a 1.5 GB body (the read stops at the answer limit);
#  4. saving the upload record at 1,000, 10,000 and 20,000 entries;
#  5. the upload rate through a backlog of 10,000 replays after 20,000 recorded, first thousand
#     against last thousand;
#  6. the desktop program (tools/bench/main-window.sh): memory headless, in the tray and after the
#     main window has closed; Open -> Home drawn; the CPU of the main window left open on Home.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tallyhawk-bench tallyhawk-devsite tallyhawk-uploader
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
# The control interface answers only this run's secret, read by curl from a private file.
secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$secret" > "$work/control-secret"
printf 'X-Control-Secret: %s\n' "$secret" > "$work/control-header"
"$bin/tools/devsite/tallyhawk-devsite" --port 0 --tokens-file "$work/tokens" --control-secret-file "$work/control-secret" \
  --uploads-per-hour 1000000 --quiet > "$work/site.out" 2>/dev/null &
site_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/site.out" 2>/dev/null && break; sleep 0.1; done
site=$(sed -n 's/^listening on //p' "$work/site.out")
"$bin/tools/bench/tallyhawk-bench" upload "$work/small.rec" "$site" "$token"
"$bin/tools/bench/tallyhawk-bench" upload "$work/big.rec" "$site" "$token"
curl -fsS -H @"$work/control-header" -H 'Content-Type: application/json' -d '{"path":"/api/replays","status":200,"bodyBytes":1500000000}' "$site/__control/script" > /dev/null
"$bin/tools/bench/tallyhawk-bench" upload "$work/small.rec" "$site" "$token" || true

echo "== saving the upload record =="
for n in 1000 10000 20000; do "$bin/tools/bench/tallyhawk-bench" record "$n"; done

echo "== backlog of 10,000 replays (5 KB each) after 20,000 recorded, against the development site =="
mkdir "$work/backlog"
head -c 50000000 /dev/urandom | split -b 5000 -a 5 --additional-suffix=.rec - "$work/backlog/match-"
curl -fsS -H @"$work/control-header" -H 'Content-Type: application/json' -d {} "$site/__control/reset" > /dev/null
"$bin/tools/bench/tallyhawk-bench" backlog "$work/backlog" "$site" "$token" 20000 2>/dev/null
curl -fsS -H @"$work/control-header" "$site/__control/uploads" | python3 -c '
import json, sys
times = sorted(u["atMs"] for u in json.load(sys.stdin))
def rate(part):
    return (len(part) - 1) * 1000 / max(part[-1] - part[0], 1)
first, last = rate(times[:1000]), rate(times[-1000:])
print(f"uploads {len(times)}  first thousand {first:.1f}/s  last thousand {last:.1f}/s  last/first {last / first:.2f}")
'

echo "== the desktop program: memory, Open -> Home, the main window left open =="
DEVSITE="$PWD/$bin/tools/devsite/tallyhawk-devsite" tools/bench/main-window.sh "$PWD/$bin/src/tallyhawk-uploader"
