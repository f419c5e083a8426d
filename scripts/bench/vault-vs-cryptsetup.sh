#!/usr/bin/env bash
# Wall time of making a vault with the disk-image tool (`hdiutil create ... UDRW`, ext4 with
# case folding) against the bare tools with the same key-derivation settings (cryptsetup's
# defaults: argon2id, 2 s): `cryptsetup luksFormat` of a file of the same size plus
# `mkfs.ext4` of its data area. Runs alternate; medians. No device-mapper is needed: the tool
# takes its offline path then, as for a normal user.
#
#   scripts/bench/vault-vs-cryptsetup.sh [size in MiB (256)] [runs (5)] [hdiutil (the build's)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
size="${1:-256}"
runs="${2:-5}"
hdiutil="${3:-}"
if [ -z "$hdiutil" ]; then
  [ -f "$build/build.ninja" ] || "$root/scripts/build"
  cmake --build "$build" --target hdiutil -j "${VEXA_JOBS:-3}" >/dev/null
  hdiutil="$(find "$build" -path '*/Contents/Helpers/hdiutil' -type f | head -n1)"
fi
[ -x "$hdiutil" ] || { echo "no hdiutil at '$hdiutil'" >&2; exit 1; }

work="$(mktemp -d /var/tmp/vexadisk-vault.XXXXXX)"
trap 'rm -rf "$work"' EXIT
password="bench password"

now() { date +%s.%N; }
tool() {
  local t0; t0="$(now)"
  printf '%s\0' "$password" |
    "$hdiutil" create -size "${size}m" -fs APFS -volname Bench -type UDRW -encryption AES-256 \
      -stdinpass "$work/tool.img" >/dev/null
  echo "$(now) - $t0" | bc
  rm -f "$work/tool.img"
}
bare() {
  local t0; t0="$(now)"
  fallocate -l "${size}M" "$work/bare.img"
  printf '%s' "$password" |
    cryptsetup luksFormat --type luks2 --cipher aes-xts-plain64 --key-size 512 --batch-mode \
      --key-file - "$work/bare.img"
  mkfs.ext4 -q -F -O casefold -E encoding=utf8,offset=16777216 "$work/bare.img" \
    "$(( (size - 16) * 1024 ))k"
  echo "$(now) - $t0" | bc
  rm -f "$work/bare.img"
}

tools=() bares=()
for _ in $(seq "$runs"); do
  tools+=("$(tool)")
  bares+=("$(bare)")
done
python3 - "$size" "${tools[*]}" "${bares[*]}" <<'PY'
import statistics, sys
size, tools, bares = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
t, b = statistics.median(tools), statistics.median(bares)
print(f"vault of {size} MiB (UDRW, AES-256, case-folding ext4); median of {len(tools)} alternating runs")
print("| run | median s |")
print("|---|---:|")
print(f"| hdiutil create | {t:.2f} |")
print(f"| luksFormat + mkfs.ext4 | {b:.2f} |")
print(f"| ratio | {t / b:.2f} |")
PY
