#!/usr/bin/env bash
# Compares the speed test's four figures with fio running the same pattern on the same file
# system, all with direct I/O: 1 MiB sequential write into a new file (no preallocation, ending
# with fsync) and read, 4 KiB random write (ending with fsync) and read at queue depth 1 at
# the speed test's own offsets (replayed from an iolog), so both sides touch the same blocks. Runs on ext4 on a loop device (direct I/O to
# its backing file too) and on the build machine's own disk. Needs root for the loop device;
# builds the harness if needed.
#
#   scripts/bench/benchmark-vs-fio.sh [sampleMiB (256)] [runs per figure (7)]
#
# Prints one table per file system with the median of the runs and the ratio ours/fio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
sample="${1:-256}"
runs="${2:-7}"
scratch_base="${VEXA_BENCH_DIR:-/var/tmp}"

command -v fio >/dev/null || { echo "fio is missing (apt-get install fio)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop device)" >&2; exit 1; }
[ -f "$build/build.ninja" ] || "$root/scripts/build"
cmake --build "$build" --target vexadisk-measure-bench -j "${VEXA_JOBS:-3}" >/dev/null
harness="$build/Sources/vexadisk-measure-bench"

# Random operations per phase, as the speed test counts them.
if [ "$sample" -lt 8 ]; then sample=8; fi
if [ "$sample" -gt 4096 ]; then sample=4096; fi
if [ "$sample" -lt 64 ]; then ops=256; elif [ "$sample" -lt 512 ]; then ops=$((4 * sample)); else ops=2048; fi

work="$(mktemp -d "$scratch_base/vexadisk-fio.XXXXXX")"
loop=""
cleanup() {
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# fio figure in MiB/s for one job: <dir> <rw> <bs> [extra fio options...]
fio_mbps() {
  local dir="$1" rw="$2" bs="$3"; shift 3
  local side=read
  case "$rw" in *write*) side=write ;; esac
  fio --name=vexa --filename="$dir/fio.bench" --rw="$rw" --bs="$bs" --size="${sample}M" \
      --direct=1 --ioengine=psync --iodepth=1 --numjobs=1 --thread --group_reporting \
      --output-format=json "$@" 2>/dev/null |
    python3 -c "import json,sys; j=json.load(sys.stdin)['jobs'][0]['$side']; print(j['bw_bytes']/1048576)"
}

ours_run() {
  local json a b c d
  json="$("$harness" speed "$1" "$sample")"
  read -r a b c d < <(python3 -c "import json,sys; j=json.loads(sys.argv[1]); print(j['sequentialWriteMBps'], j['sequentialReadMBps'], j['random4KWriteMBps'], j['random4KReadMBps'])" "$json")
  ow+=("$a"); or+=("$b"); orw+=("$c"); orr+=("$d")
}

fio_run() {
  rm -f "$1/fio.bench"
  fw+=("$(fio_mbps "$1" write 1M --end_fsync=1 --fallocate=none)")
  fr+=("$(fio_mbps "$1" read 1M)")
  # The random phases replay the speed test's own offsets, the write ending with a sync.
  "$harness" offsets "$1/fio.bench" "$sample"
  frw+=("$(fio_mbps "$1" randwrite 4k --read_iolog="$1/fio.bench.write" --replay_no_stall=1)")
  frr+=("$(fio_mbps "$1" randread 4k --read_iolog="$1/fio.bench.read" --replay_no_stall=1)")
  rm -f "$1/fio.bench" "$1/fio.bench.write" "$1/fio.bench.read"
}

measure() {
  local label="$1" dir="$2"
  ow=() or=() orw=() orr=() fw=() fr=() frw=() frr=()
  for i in $(seq "$runs"); do
    # Alternate which side goes first, so that neither always meets a fresher device state.
    if [ $((i % 2)) -eq 1 ]; then ours_run "$dir"; fio_run "$dir"; else fio_run "$dir"; ours_run "$dir"; fi
  done
  local joined
  joined="$(printf '%s,' "${ow[@]}") $(printf '%s,' "${fw[@]}") $(printf '%s,' "${or[@]}") $(printf '%s,' "${fr[@]}") $(printf '%s,' "${orw[@]}") $(printf '%s,' "${frw[@]}") $(printf '%s,' "${orr[@]}") $(printf '%s,' "${frr[@]}")"
  python3 - "$label" "$sample" "$ops" "$runs" $joined <<'PY'
import statistics, sys
label, sample, ops, runs = sys.argv[1:5]
series = [[float(x) for x in arg.split(",") if x] for arg in sys.argv[5:]]
print(f"\n{label}: sample {sample} MiB, {ops} random ops, median of {runs} runs (MB = MiB)")
print("| figure | ours MB/s (min-max) | fio MB/s (min-max) | ours/fio |")
print("|---|---:|---:|---:|")
for i, name in enumerate(["sequential write 1 MiB", "sequential read 1 MiB",
                          "random write 4 KiB QD1", "random read 4 KiB QD1"]):
    ours, fio = series[2 * i], series[2 * i + 1]
    mo, mf = statistics.median(ours), statistics.median(fio)
    ratio = mo / mf if mf else float("nan")
    flag = "" if 0.85 <= ratio <= 1.15 else " (outside 0.85-1.15)"
    print(f"| {name} | {mo:.1f} ({min(ours):.0f}-{max(ours):.0f}) | "
          f"{mf:.1f} ({min(fio):.0f}-{max(fio):.0f}) | {ratio:.2f}{flag} |")
PY
}

# ext4 on a loop device whose own I/O to the backing file bypasses the host's page cache.
image="$work/disk.img"
truncate -s "$((sample * 2 + 256))M" "$image"
loop="$(losetup --find --show --direct-io=on "$image")"
# Inode tables and journal written now, not by a background thread during the runs.
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$loop"
mkdir -p "$work/mnt" "$work/own"
mount "$loop" "$work/mnt"
measure "ext4 on $loop (direct I/O)" "$work/mnt"
measure "machine disk ($(findmnt -no SOURCE,FSTYPE --target "$work/own" | tr -s ' ' ' '))" "$work/own"
