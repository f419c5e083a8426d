#!/usr/bin/env bash
# SHA-256 throughput of the flasher's image hash against `openssl dgst -sha256` on the same
# 1 GiB file, hot cache (each is run once to warm up, then the median of 5 runs is taken).
# Usage: scripts/bench/hash.sh [size-in-MiB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
size_mib="${1:-1024}"
"$root/scripts/build" >/dev/null
cmake --build "$build" --target vexa-bench-hash >/dev/null
bench="$build/Sources/vexa-bench-hash"
[ -x "$bench" ] || bench="$(find "$build" -name vexa-bench-hash -type f -perm -u+x | head -n1)"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
file="$dir/image.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_openssl() {
  local t0 t1
  t0=$(date +%s.%N); openssl dgst -sha256 "$file" >/dev/null; t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

ours_digest=$("$bench" "$file" | cut -d' ' -f1)
ref_digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
[ "$ours_digest" = "$ref_digest" ] || { echo "digest mismatch: $ours_digest vs $ref_digest" >&2; exit 1; }

ours=$(for _ in 1 2 3 4 5; do "$bench" "$file" | cut -d' ' -f2; done | median)
ref=$(for _ in 1 2 3 4 5; do time_openssl; done | median)
awk -v mib="$size_mib" -v a="$ours" -v b="$ref" 'BEGIN {
  printf "file: %d MiB, hot cache, median of 5\n", mib
  printf "computeSHA256:       %.3f s  %.0f MiB/s\n", a, mib / a
  printf "openssl dgst -sha256: %.3f s  %.0f MiB/s\n", b, mib / b
  printf "ratio (ours/openssl throughput): %.2f\n", b / a
}'
