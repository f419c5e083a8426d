#!/usr/bin/env bash
# Compares the speed test's four figures with fio doing the same work on the same file system,
# all with direct I/O and one request at a time:
#   - sequential write: 1 MiB blocks into a new, empty file (no preallocation, no truncate to
#     size), the closing fsync inside the timed span (fio's end_fsync counts in its runtime);
#   - sequential read: 1 MiB blocks over that file;
#   - random 4 KiB write and read at the speed test's own offsets, replayed from an iolog, so
#     both sides touch the same blocks in the same order; the write ends with a timed sync.
# Both sides open their file before their clock starts (fio reopens an existing file inside its
# span: microseconds). fio's per-request latency bookkeeping is switched off (gtod_reduce), as
# the speed test keeps none; fio still times each job as a whole. fio rounds a job's runtime up
# to whole milliseconds, which lowers its figure by at most 1 ms over the phase's time.
#
# Runs on ext4 on a loop device (direct I/O to its backing file too) and on the build machine's
# own disk. The loop device's image is written through once before mkfs (and mkfs discards
# nothing), so that no phase pays for allocating a hole in the image: otherwise whichever side
# lands on never-written image blocks is slower, and as ext4 tends to give each new large file
# the next free region, which side that is changes from run to run.
#
#   scripts/bench/benchmark-vs-fio.sh [sampleMiB (256)] [runs per figure (7)]
#
# Prints one table per file system: medians of the runs with their spread, and the ratio
# ours/fio. The two sides alternate which goes first. On a busy machine single runs
# spread widely (random phases last only tens of milliseconds): use more runs there.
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
      --gtod_reduce=1 --output-format=json "$@" 2>/dev/null |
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

def quartiles(values):
    if len(values) < 4:
        return min(values), max(values)
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]

print(f"\n{label}: sample {sample} MiB, {ops} random ops, {runs} runs each (MB = MiB)")
print("Medians, with the middle half of the runs (quartiles) and the lowest and highest run.")
print("ours/fio: ratio of the medians, and the median of the per-run ratios (each run of ours")
print("against the fio run next to it, which met the same machine load).")
print("| figure | ours MB/s | fio MB/s | ours/fio (per-run) |")
print("|---|---:|---:|---:|")
for i, name in enumerate(["sequential write 1 MiB", "sequential read 1 MiB",
                          "random write 4 KiB QD1", "random read 4 KiB QD1"]):
    ours, fio = series[2 * i], series[2 * i + 1]
    mo, mf = statistics.median(ours), statistics.median(fio)
    ratio = mo / mf if mf else float("nan")
    paired = statistics.median(o / f for o, f in zip(ours, fio) if f)
    cells = []
    for m, values in ((mo, ours), (mf, fio)):
        q1, q3 = quartiles(values)
        cells.append(f"{m:.1f} ({q1:.0f}-{q3:.0f}; {min(values):.0f}-{max(values):.0f})")
    flag = "" if 0.85 <= ratio <= 1.15 else " (outside 0.85-1.15)"
    print(f"| {name} | {cells[0]} | {cells[1]} | {ratio:.2f} ({paired:.2f}){flag} |")
PY
}

# ext4 on a loop device whose own I/O to the backing file bypasses the host's page cache.
image="$work/disk.img"
image_mib=$((sample * 2 + 256))
dd if=/dev/zero of="$image" bs=1M count="$image_mib" oflag=direct status=none
loop="$(losetup --find --show --direct-io=on "$image")"
# Inode tables and journal written now, not by a background thread during the runs; no discard,
# which would punch the written image full of holes again.
mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=0,lazy_journal_init=0 "$loop"
mkdir -p "$work/mnt" "$work/own"
mount "$loop" "$work/mnt"
measure "ext4 on $loop (direct I/O)" "$work/mnt"
measure "machine disk ($(findmnt -no SOURCE,FSTYPE --target "$work/own" | tr -s ' ' ' '))" "$work/own"
