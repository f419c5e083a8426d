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
# Prints two tables per file system: medians of the runs with their spread, and the ratio
# ours/fio; then what reached the block device under the file system during each phase (its
# sysfs counters read before and after: bytes read and written, the phase's requests and their
# mean size, flushes), so that a gap between the figures can be told apart from a gap in the work
# done: fewer device bytes than the phase moved means a cache answered, fewer flushes means
# writes not yet stored. On the machine's own disk the counters include what everything else on
# the machine did meanwhile. The two sides alternate which goes first. On a busy machine single
# runs spread widely (random phases last only tens of milliseconds): use more runs there.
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

# Each phase of each run becomes one line of $record: the side, the phase (0 sequential write,
# 1 sequential read, 2 random write, 3 random read), the figure in MiB/s and what reached the
# device meanwhile (its sysfs counters before and after: requests, bytes, flushes).
record="$work/runs.jsonl"
cat >"$work/record.py" <<'PY'
import json, sys
def counters(text):
    v = [int(x) for x in text.split()]
    return v + [0] * (17 - len(v))
def delta(before, after):
    b, a = counters(before), counters(after)
    return {"readRequests": a[0] - b[0], "readBytes": (a[2] - b[2]) * 512,
            "writeRequests": a[4] - b[4], "writeBytes": (a[6] - b[6]) * 512,
            "flushes": a[15] - b[15]}
kind = sys.argv[1]
if kind == "fio":  # fio <label> <run> <phase> <fio json> <counters before> <counters after>
    label, run, phase, out, before, after = sys.argv[2:8]
    job = json.loads(out)["jobs"][0]
    side = "write" if int(phase) in (0, 2) else "read"
    line = {"label": label, "run": int(run), "side": "fio", "phase": int(phase),
            "mbps": job[side]["bw_bytes"] / 1048576, "device": delta(before, after)}
    print(json.dumps(line))
else:  # ours <label> <run> <harness json>
    label, run, out = sys.argv[2:5]
    j = json.loads(out)
    keys = ["sequentialWriteMBps", "sequentialReadMBps", "random4KWriteMBps", "random4KReadMBps"]
    for phase, key in enumerate(keys):
        print(json.dumps({"label": label, "run": int(run), "side": "ours", "phase": phase,
                          "mbps": j[key], "device": j["devicePhases"][phase]}))
PY

# One fio job: <label> <run> <phase> <dir> <rw> <bs> [extra fio options...]
fio_phase() {
  local label="$1" run="$2" phase="$3" dir="$4" rw="$5" bs="$6" before after out
  shift 6
  before="$(cat "$statfile")"
  out="$(fio --name=vexa --filename="$dir/fio.bench" --rw="$rw" --bs="$bs" --size="${sample}M" \
      --direct=1 --ioengine=psync --iodepth=1 --numjobs=1 --thread --group_reporting \
      --gtod_reduce=1 --output-format=json "$@" 2>/dev/null)"
  after="$(cat "$statfile")"
  python3 "$work/record.py" fio "$label" "$run" "$phase" "$out" "$before" "$after" >>"$record"
}

ours_run() { # <label> <run> <dir>
  python3 "$work/record.py" ours "$1" "$2" "$("$harness" speed "$3" "$sample" "$statfile")" >>"$record"
}

fio_run() { # <label> <run> <dir>
  local dir="$3"
  rm -f "$dir/fio.bench"
  fio_phase "$1" "$2" 0 "$dir" write 1M --end_fsync=1 --fallocate=none
  fio_phase "$1" "$2" 1 "$dir" read 1M
  # The random phases replay the speed test's own offsets, the write ending with a sync.
  "$harness" offsets "$dir/fio.bench" "$sample"
  # fio would otherwise preallocate the existing file first (one more journal commit and flush
  # pair at the device than the speed test's).
  fio_phase "$1" "$2" 2 "$dir" randwrite 4k --read_iolog="$dir/fio.bench.write" --replay_no_stall=1 \
    --fallocate=none
  fio_phase "$1" "$2" 3 "$dir" randread 4k --read_iolog="$dir/fio.bench.read" --replay_no_stall=1
  rm -f "$dir/fio.bench" "$dir/fio.bench.write" "$dir/fio.bench.read"
}

measure() {
  local label="$1" dir="$2"
  # The counters of the block device the folder's file system is on (a partition counts its
  # own). On a shared disk they include whatever else reached it meanwhile.
  statfile="/sys/dev/block/$(findmnt -no MAJ:MIN --target "$dir" | head -n1 | tr -d ' ')/stat"
  [ -r "$statfile" ] || { echo "no device counters for $dir ($statfile)" >&2; exit 1; }
  for i in $(seq "$runs"); do
    # Alternate which side goes first, so that neither always meets a fresher device state.
    if [ $((i % 2)) -eq 1 ]; then
      ours_run "$label" "$i" "$dir"; fio_run "$label" "$i" "$dir"
    else
      fio_run "$label" "$i" "$dir"; ours_run "$label" "$i" "$dir"
    fi
  done
  python3 - "$label" "$sample" "$ops" "$runs" "$record" <<'PY'
import json, statistics, sys
label, sample, ops, runs, path = sys.argv[1:6]
sample, ops = int(sample), int(ops)
lines = [json.loads(l) for l in open(path)]
lines = [l for l in lines if l["label"] == label]

def series(side, phase, key=lambda l: l["mbps"]):
    rows = sorted((l for l in lines if l["side"] == side and l["phase"] == phase),
                  key=lambda l: l["run"])
    return [key(l) for l in rows]

def quartiles(values):
    if len(values) < 4:
        return min(values), max(values)
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]

names = ["sequential write 1 MiB", "sequential read 1 MiB", "random write 4 KiB QD1",
         "random read 4 KiB QD1"]
print(f"\n{label}: sample {sample} MiB, {ops} random ops, {runs} runs each (MB = MiB)")
print("Medians, with the middle half of the runs (quartiles) and the lowest and highest run.")
print("ours/fio: ratio of the medians, and the median of the per-run ratios (each run of ours")
print("against the fio run next to it, which met the same machine load).")
print("| figure | ours MB/s | fio MB/s | ours/fio (per-run) |")
print("|---|---:|---:|---:|")
for phase, name in enumerate(names):
    ours, fio = series("ours", phase), series("fio", phase)
    mo, mf = statistics.median(ours), statistics.median(fio)
    ratio = mo / mf if mf else float("nan")
    paired = statistics.median(o / f for o, f in zip(ours, fio) if f)
    cells = []
    for m, values in ((mo, ours), (mf, fio)):
        q1, q3 = quartiles(values)
        cells.append(f"{m:.1f} ({q1:.0f}-{q3:.0f}; {min(values):.0f}-{max(values):.0f})")
    flag = "" if 0.85 <= ratio <= 1.15 else " (outside 0.85-1.15)"
    print(f"| {name} | {cells[0]} | {cells[1]} | {ratio:.2f} ({paired:.2f}){flag} |")

# What reached the device during each phase, medians over the runs. A read phase that moved
# fewer bytes at the device than it read was served from a cache above it; a write phase that
# moved fewer did not store its data yet. Requests and their mean size are those of the phase's
# own direction; bytes in the other direction came from elsewhere (a shared disk's other users).
print("\nAt the device (medians per phase): MiB read and written, the phase's own requests and")
print("their mean size, flush requests; against the MiB the phase itself moved:")
print("| figure | phase MiB | side | device MiB read | device MiB written | requests | KiB/request | flushes |")
print("|---|---:|---|---:|---:|---:|---:|---:|")
for phase, name in enumerate(names):
    moved = sample if phase < 2 else ops * 4096 / 1048576
    kind = "write" if phase in (0, 2) else "read"
    for side in ("ours", "fio"):
        dev = series(side, phase, key=lambda l: l["device"])
        med = lambda f: statistics.median(f(d) for d in dev)
        rd = med(lambda d: d["readBytes"]) / 1048576
        wr = med(lambda d: d["writeBytes"]) / 1048576
        req = med(lambda d: d[kind + "Requests"])
        size = med(lambda d: d[kind + "Bytes"] / 1024 / max(1, d[kind + "Requests"]))
        fl = med(lambda d: d["flushes"])
        print(f"| {name} | {moved:.0f} | {side} | {rd:.1f} | {wr:.1f} | {req:.0f} | {size:.0f} | {fl:.0f} |")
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
