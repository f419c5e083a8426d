#!/usr/bin/env bash
# Wall time of making a vault with the disk-image tool (`hdiutil create ... UDRW`, ext4 with
# case folding) against the bare tools with the same key-derivation settings (cryptsetup's
# defaults: argon2id, 2 s): `cryptsetup luksFormat` of a file of the same size plus
# `mkfs.ext4` of its data area. Runs alternate (ours, then the bare tools); medians, their
# ratio, the key-derivation cost each run chose (argon2id time cost, memory, threads: cryptsetup
# measures them on every format, the same way for both) and the machine's load (`uptime`)
# before and after. No device-mapper is needed: the tool takes its offline path then, as for a
# normal user.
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
# The key derivation the header's key slot got: "time cost/memory KiB/threads".
kdf() {
  cryptsetup luksDump "$1" | awk -F: '
    /Time cost/ {gsub(/[ \t]/, "", $2); t = $2}
    /Memory/    {gsub(/[ \t]/, "", $2); m = $2}
    /Threads/   {gsub(/[ \t]/, "", $2); p = $2}
    END {print t "/" m "/" p}'
}
tool() {
  local t0 t1; t0="$(now)"
  printf '%s\0' "$password" |
    "$hdiutil" create -size "${size}m" -fs APFS -volname Bench -type UDRW -encryption AES-256 \
      -stdinpass "$work/tool.img" >/dev/null
  t1="$(now)"
  echo "$(echo "$t1 - $t0" | bc) $(kdf "$work/tool.img")"
  rm -f "$work/tool.img"
}
bare() {
  local t0 t1; t0="$(now)"
  fallocate -l "${size}M" "$work/bare.img"
  printf '%s' "$password" |
    cryptsetup luksFormat --type luks2 --cipher aes-xts-plain64 --key-size 512 --batch-mode \
      --key-file - "$work/bare.img"
  mkfs.ext4 -q -F -O casefold -E encoding=utf8,offset=16777216 "$work/bare.img" \
    "$(( (size - 16) * 1024 ))k"
  t1="$(now)"
  echo "$(echo "$t1 - $t0" | bc) $(kdf "$work/bare.img")"
  rm -f "$work/bare.img"
}

load_before="$(uptime)"
tools=() bares=()
for _ in $(seq "$runs"); do
  tools+=("$(tool)")
  bares+=("$(bare)")
done
load_after="$(uptime)"
python3 - "$size" "$load_before" "$load_after" "${tools[@]}" -- "${bares[@]}" <<'PY'
import statistics, sys
size, before, after = sys.argv[1:4]
rest = sys.argv[4:]
cut = rest.index("--")
def parse(rows):
    return [float(r.split()[0]) for r in rows], [r.split()[1] for r in rows]
tools, tool_kdf = parse(rest[:cut])
bares, bare_kdf = parse(rest[cut + 1:])
t, b = statistics.median(tools), statistics.median(bares)
print(f"vault of {size} MiB (UDRW, AES-256, case-folding ext4); median of {len(tools)} alternating runs")
print(f"load before: {before.strip()}")
print(f"load after:  {after.strip()}")
print("| run | median s | runs s | argon2id time cost/memory KiB/threads |")
print("|---|---:|---|---|")
print(f"| hdiutil create | {t:.2f} | {' '.join(f'{x:.2f}' for x in tools)} | {' '.join(tool_kdf)} |")
print(f"| luksFormat + mkfs.ext4 | {b:.2f} | {' '.join(f'{x:.2f}' for x in bares)} | {' '.join(bare_kdf)} |")
print(f"| ratio | {t / b:.2f} | | |")
PY
