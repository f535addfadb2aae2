#!/usr/bin/env bash
# Signs what a release publishes: beside each build, "{build}.sha256" and "{build}.sig" (ECDSA
# P-256 over SHA-256, DER), which the program checks against the keys compiled into it.
#
#   tools/sign-release.sh new-key KEY.pem          makes a signing key (kept by the publisher, never
#                                                   in this repository) and prints the line for
#                                                   src/updates/release-keys.txt
#   tools/sign-release.sh sign KEY.pem BUILD...     writes BUILD.sha256 and BUILD.sig for each build
#                                                   and checks each signature before it is kept
set -euo pipefail
usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 2 ] || usage
command="$1" key="$2"
shift 2
public_point() { openssl pkey -in "$1" -pubout -outform DER | tail -c 65 | od -An -v -tx1 | tr -d ' \n'; }
case "$command" in
  new-key)
    [ $# -eq 0 ] || usage
    if [ -e "$key" ]; then echo "$key exists already: a signing key is never overwritten" >&2; exit 1; fi
    (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$key")
    echo "# $(basename "$key"), made $(date -u +%Y-%m-%d)"
    public_point "$key"
    echo
    ;;
  sign)
    [ $# -ge 1 ] || usage
    public="$(mktemp)"
    trap 'rm -f "$public"' EXIT
    openssl pkey -in "$key" -pubout -out "$public"
    point="$(public_point "$key")"
    here="$(cd "$(dirname "$0")/.." && pwd)"
    if ! grep -qx "$point" "$here/src/updates/release-keys.txt"; then
      echo "warning: this key is not in src/updates/release-keys.txt: released programs will refuse these builds" >&2
    fi
    for build in "$@"; do
      name="$(basename "$build")"
      (cd "$(dirname "$build")" && sha256sum "$name" > "$name.sha256.tmp" && mv "$name.sha256.tmp" "$name.sha256")
      openssl dgst -sha256 -sign "$key" -out "$build.sig.tmp" "$build"
      openssl dgst -sha256 -verify "$public" -signature "$build.sig.tmp" "$build" >/dev/null
      mv "$build.sig.tmp" "$build.sig"
      echo "signed $build"
    done
    ;;
  *) usage ;;
esac
