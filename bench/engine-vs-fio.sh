#!/usr/bin/env bash
# Veltrim's benchmark engine against fio on the same folder, same file size, block size, threads and
# order, both flushing after every write and neither after reads, interleaved A B A B for ROUNDS rounds.
#
#   bench/engine-vs-fio.sh [FOLDER]
#
# FOLDER must be on a disk (not tmpfs); default <build>/bench-tmp. Environment:
#   BENCH_ENGINE  the harness (default: build/bin/bench_engine, else build-b/bin/bench_engine)
#   SIZE          test file bytes (default 512 MiB)     BLOCK   block bytes (default 1 MiB)
#   ROUNDS        rounds (default 9)
#   TESTS         "order:threads[:block[:size]] ..." with k, m, g suffixes; block and size default to BLOCK
#                 and SIZE (default "seq:1:1m rand:4:1m seq:1:4k:16m seq:2:16m seq:1:1m:64m rand:8:4k:64m")
#   VARIANTS=0    leave out the arms that show what single habits cost (default 1: included)
#
# Arms of every test, in this order in every round:
#   veltrim          the engine as the program runs it (bench_engine, two repetitions, the second compared)
#   fio              fio on transfer buffers of huge pages, as the engine's buffers of 1 MiB and more are
#                    (--iomem=shmhuge; needs root to reserve a few huge pages, which are given back at the
#                    end; without them fio uses its ordinary buffers and the table says so)
#   veltrim-4k, fio-4k   both on ordinary 4 KiB-page buffers (the engine through bench_engine --small-pages)
#   fio-norefill     fio writing without --refill_buffers (same data every block: its fastest writes)
#
# Like with like: each Veltrim arm runs two repetitions and the main table compares the second with fio's
# second write of its file (fio lays the file out with fallocate before its first write; Veltrim gives its
# test file its full size with fallocate before the first repetition). The first-write table sets
# Veltrim's first repetition and its second beside fio's first write into the file it has just laid out:
# both first writes meet blocks that are allocated but not yet written, which the file system must mark
# written as they land. Both flush after every write (--sync=1 --fsync=1); neither sends a flush after a
# read (an uncached read leaves nothing to flush, and Veltrim flushes after a read only a write it could
# not flush). Veltrim copies a fresh buffer for every block, so fio writes with --refill_buffers.
# Sequential order with N threads: Veltrim hands out neighbouring blocks, so fio's N jobs each write every
# N-th block (a stride: rw=write:<(N-1) blocks>, offset_increment one block). Shuffled order: fio's jobs
# each take a random permutation of their own partition (randwrite/randread over N partitions).
# CPU: Veltrim's is the harness's own CPU time over the timed pass (all threads, getrusage); fio's is the
# per-job usr+sys CPU share fio reports, times the job's run time, summed over the jobs.
# Timing check: for every Veltrim pass the harness also notes the start of its first transfer and the end
# of its last; a table sets the pass's own MB/s against its bytes over that span (short passes, as
# the 64 MiB test's, are where a coarse clock would show).
# Device check: the last table shows what the counters of the block devices under the folder rose by over
# each Veltrim pass, beside the pass's own bytes (the run fails a pass of which under 90% reached them).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
engine="${BENCH_ENGINE:-}"
if [ -z "$engine" ]; then
  for candidate in "$root/build/bin/bench_engine" "$root/build-b/bin/bench_engine"; do
    if [ -x "$candidate" ]; then engine="$candidate"; break; fi
  done
fi
[ -x "${engine:-}" ] || { echo "bench_engine not found: build the bench_engine target or set BENCH_ENGINE" >&2; exit 1; }
command -v fio > /dev/null || { echo "fio is not installed (scripts/install-deps.sh)" >&2; exit 1; }

folder="${1:-$(dirname "$(dirname "$engine")")/bench-tmp}"
mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
case "$(stat -f -c %T "$folder")" in
  tmpfs|ramfs) echo "$folder is RAM-backed: pick a folder on a disk" >&2; exit 1 ;;
esac

SIZE="${SIZE:-536870912}"
BLOCK="${BLOCK:-1048576}"
ROUNDS="${ROUNDS:-9}"
TESTS="${TESTS:-seq:1:1m rand:4:1m seq:1:4k:16m seq:2:16m seq:1:1m:64m rand:8:4k:64m}"
VARIANTS="${VARIANTS:-1}"

rows="$(mktemp "$folder/engine-vs-fio.XXXXXX.tsv")"
devrows="$(mktemp "$folder/engine-vs-fio-devices.XXXXXX.tsv")"
fiofile="$folder/fio-test.bin"
hugepages_before=""
cleanup() {
  rm -f "$fiofile" "$folder/speed-test.bin" "$devrows"
  if [ -n "$hugepages_before" ]; then
    echo "$hugepages_before" > /proc/sys/vm/nr_hugepages || true
  fi
}
trap cleanup EXIT

# bytes 4k | 16m | 1g | 123: a byte count with an optional binary suffix.
bytes() {
  local v="${1,,}"
  case "$v" in
    *k) echo $((${v%k} << 10)) ;; *m) echo $((${v%m} << 20)) ;; *g) echo $((${v%g} << 30)) ;; *) echo "$v" ;;
  esac
}

# fio's huge-page buffers come from reserved huge pages: one 2 MiB page per job and MiB of block, and some.
fio_iomem=()
fio_buffers="4 KiB pages (no huge pages could be reserved)"
need=4
for test in $TESTS; do
  IFS=: read -r _ t b _ <<< "$test"
  b="$(bytes "${b:-$BLOCK}")"
  n=$((t * ((b + 2097151) / 2097152 + 1) + 4))
  [ "$n" -gt "$need" ] && need="$n"
done
if [ -w /proc/sys/vm/nr_hugepages ]; then
  hugepages_before="$(cat /proc/sys/vm/nr_hugepages)"
  if [ "$hugepages_before" -lt "$need" ]; then
    echo "$need" > /proc/sys/vm/nr_hugepages
  fi
  if [ "$(awk '/HugePages_Free/ { print $2 }' /proc/meminfo)" -ge "$need" ]; then
    fio_iomem=(--iomem=shmhuge)
    fio_buffers="huge pages (--iomem=shmhuge)"
  fi
fi

# settle: the volume's journal committed, and with it the freeing (and, mounted with discard, the discards)
# of the file the last arm removed, so that no first write pays for an earlier arm's file.
settle() {
  sync -f "$folder/" 2> /dev/null || sync
}

# veltrim <label> <random 0|1> <threads> <repetitions> [extra args]: one arm; the last repetition is recorded,
# and the first repetition's write pass too, as <label>-rep1.
veltrim() {
  local label="$1" random="$2" threads="$3" reps="$4"; shift 4
  settle
  "$engine" --folder "$folder/" --file-size "$size" --block-size "$block" --threads "$threads" \
    --random "$random" --iterations "$reps" "$@" |
    awk -v r="$round" -v t="$test" -v tool="$label" -v last=$((reps - 1)) '
      $1 == "PASS" && $3 == last { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r, t, tool, tolower($2), $4, $7, $6 }
      $1 == "PASS" && $2 == "WRITE" && $3 == 0 && last > 0 {
        printf "%s\t%s\t%s-rep1\twrite\t%s\t%s\t%s\n", r, t, tool, $4, $7, $6 }
      $1 == "SPAN" && $3 == last { printf "%s\t%s\t%s\t%s-span\t%s\t0\t1073741824\n", r, t, tool, tolower($2), $4 }
      $1 == "INIT" && $2 == last { printf "%s\t%s\t%s\tinit\t0\t%s\t1073741824\n", r, t, tool, $3 }
      $1 == "DEVICE" && $3 == last && tool == "veltrim" {
        devices = $7; for (i = 8; i <= NF; i++) devices = devices " " $i
        printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r, t, tolower($2), $4, $5, $6, devices >> devrows }' \
      devrows="$devrows" >> "$rows" ||
    echo "round $round, $test, $label: a pass failed (recorded as 0 MB/s)" >&2
}

# fio_job <label> <write|read> <random 0|1> <threads> [extra args]: one fio pass, aggregated over its jobs.
fio_job() {
  local label="$1" dir="$2" random="$3" threads="$4" rw args=(); shift 4
  if [ "$random" = 1 ]; then
    rw="rand$dir"
    args+=(--size=$((size / threads)) --offset_increment=$((size / threads)))
  elif [ "$threads" -gt 1 ]; then
    rw="$dir:$(((threads - 1) * block))"
    args+=(--size=$((size - (threads - 1) * block)) --offset_increment="$block" --io_size=$((size / threads)))
  else
    rw="$dir"
    args+=(--size="$size")
  fi
  if [ "$dir" = write ]; then
    args+=(--fsync=1 --refill_buffers)
  fi
  fio --name=vt --filename="$fiofile" --bs="$block" --ioengine=psync --direct=1 --sync=1 --invalidate=1 \
    --fallocate=native \
    --thread --numjobs="$threads" --rw="$rw" "${args[@]}" "$@" --output-format=json |
    python3 -c '
import json, sys
d, r, t, tool, kind = json.load(sys.stdin), sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
jobs = d["jobs"]
moved = sum(j[kind]["io_bytes"] for j in jobs)
runtime = max(j[kind]["runtime"] for j in jobs) / 1000.0
cpu = sum((j["usr_cpu"] + j["sys_cpu"]) / 100.0 * j["job_runtime"] / 1000.0 for j in jobs)
print("%s\t%s\t%s\t%s\t%.3f\t%.4f\t%d" % (r, t, tool, kind, moved / 1048576.0 / runtime, cpu, moved))
' "$round" "$test" "$label" "$dir" >> "$rows" || echo "round $round, $test, $label $dir failed" >&2
}

# fio_pair <label> <random 0|1> <threads> [extra args]: on a fresh file, fio's first write (into the file it
# has just laid out with fallocate, recorded as <label>-first), then a second write pass and a read pass.
fio_pair() {
  local label="$1" random="$2" threads="$3"; shift 3
  rm -f "$fiofile"
  settle
  fio_job "$label-first" write "$random" "$threads" "$@"
  fio_job "$label" write "$random" "$threads" "$@"
  fio_job "$label" read "$random" "$threads" "$@"
  if [ "$label" = fio ]; then
    fio_job fio-norefill write "$random" "$threads" "$@" --refill_buffers=0
  fi
  rm -f "$fiofile"
}

echo "engine-vs-fio: folder $folder, $ROUNDS rounds, tests (order:threads:block:size): $TESTS"
echo "fio buffers: $fio_buffers"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
for round in $(seq 1 "$ROUNDS"); do
  for spec in $TESTS; do
    IFS=: read -r order threads block size <<< "$spec"
    block="$(bytes "${block:-$BLOCK}")"; size="$(bytes "${size:-$SIZE}")"
    test="$order:$threads:$((block >> 10))k"
    [ "$size" != "$SIZE" ] && test="$test:$((size >> 20))m"
    random=0; [ "$order" = rand ] && random=1
    veltrim veltrim "$random" "$threads" 2
    fio_pair fio "$random" "$threads" "${fio_iomem[@]}"
    if [ "$VARIANTS" = 1 ]; then
      veltrim veltrim-4k "$random" "$threads" 2 --small-pages
      fio_pair fio-4k "$random" "$threads"
    fi
  done
  echo "round $round done, load $(cut -d' ' -f1-3 /proc/loadavg)"
done

python3 - "$rows" "$fio_buffers" "$devrows" << 'EOF'
import statistics, sys
from collections import defaultdict
rate, cpu = defaultdict(list), defaultdict(list)
for line in open(sys.argv[1]):
    r, test, tool, kind, mbps, cpus, moved = line.rstrip("\n").split("\t")
    rate[(test, kind, tool)].append(float(mbps))
    cpu[(test, kind, tool)].append(float(cpus) / (int(moved) / 2**30))
med = lambda v: statistics.median(v) if v else float("nan")
spread = lambda v: (max(v) - min(v)) / med(v) * 100 if v and med(v) else float("nan")
tests = []
for (test, _, _) in rate:
    if test not in tests:
        tests.append(test)
rows = [("", "veltrim", "fio"), ("norefill", "veltrim", "fio-norefill"), ("4k", "veltrim-4k", "fio-4k")]
print()
print("%-16s %-13s %3s %9s %9s %6s %6s %6s %9s %9s" % ("test", "pass", "n", "veltrim", "fio", "V/F",
      "sprV%", "sprF%", "CPU V s/G", "CPU F s/G"))
for test in tests:
    for kind in ("write", "read"):
        for tag, vt, ft in rows:
            v, f = rate.get((test, kind, vt), []), rate.get((test, kind, ft), [])
            if not v or not f:
                continue
            name = kind + (" " + tag if tag else "")
            print("%-16s %-13s %3d %9.1f %9.1f %6.3f %6.0f %6.0f %9.3f %9.3f" % (test, name, min(len(v), len(f)),
                  med(v), med(f), med(v) / med(f), spread(v), spread(f), med(cpu[(test, kind, vt)]),
                  med(cpu[(test, kind, ft)])))
init = [c for (test, kind, tool), v in cpu.items() if kind == "init" and tool == "veltrim" for c in v]
print("\nrows without a tag: Veltrim as it runs vs fio on buffers of %s" % sys.argv[2])
print("norefill: fio writing the same buffer again and again (its fastest); 4k: both on 4 KiB-page buffers")
if init:
    print("Veltrim's refill of the random source before each repetition (outside the timed passes): "
          "median %.3f CPU s per repetition" % med(init))
print("MB/s are MiB/s; V/F = ratio of the medians; spr = (max - min) / median; CPU per GiB moved")
print()
print("First write: Veltrim's repetition 1 (the write pass into the test file just made and allocated) and")
print("repetition 2, beside fio's first write into the file it has just laid out (fallocate) and its second;")
print("want rep 1 at least 0.9 x fio's first write:")
print("%-16s %3s %9s %9s %9s %9s %7s %6s %6s  %s" % ("test", "n", "rep 1", "rep 2", "fio 1st", "fio 2nd", "R1/F1",
      "sprR1%", "sprF1%", "rep 1 / fio 1st per round"))
for test in tests:
    r1, r2 = rate.get((test, "write", "veltrim-rep1"), []), rate.get((test, "write", "veltrim"), [])
    f1, f2 = rate.get((test, "write", "fio-first"), []), rate.get((test, "write", "fio"), [])
    if not r1 or not f1:
        continue
    rounds = " ".join("%.2f" % (a / b) if b else "-" for a, b in zip(r1, f1))
    verdict = "" if med(r1) >= 0.9 * med(f1) else "  (below 0.9)"
    print("%-16s %3d %9.1f %9.1f %9.1f %9.1f %7.3f %6.0f %6.0f  %s%s" % (test, min(len(r1), len(f1)), med(r1),
          med(r2), med(f1), med(f2), med(r1) / med(f1), spread(r1), spread(f1), rounds, verdict))
print()
print("Veltrim's pass MB/s against its bytes over the span of its own transfers (first start to last end),")
print("per round; want within 1%:")
print("%-16s %-6s %3s %9s %9s %8s %8s" % ("test", "pass", "n", "pass", "span", "med P/S", "worst%"))
for test in tests:
    for kind in ("write", "read"):
        p, q = rate.get((test, kind, "veltrim"), []), rate.get((test, kind + "-span", "veltrim"), [])
        pairs = [(a, b) for a, b in zip(p, q) if a > 0 and b > 0]
        if not pairs:
            continue
        ratios = [a / b for a, b in pairs]
        print("%-16s %-6s %3d %9.1f %9.1f %8.4f %8.2f" % (test, kind, len(pairs), med([a for a, _ in pairs]),
              med([b for _, b in pairs]), med(ratios), max(abs(x - 1) for x in ratios) * 100))
print()
print("What the disk's own counters saw of each pass (first round; the run fails a pass under 90%):")
print("%-16s %-6s %12s %12s %12s %7s  %s" % ("test", "pass", "pass bytes", "dev read", "dev written", "seen%",
      "devices"))
seen = set()
for line in open(sys.argv[3]):
    r, test, kind, devRead, devWritten, passBytes, devices = line.rstrip("\n").split("\t")
    if (test, kind) in seen:
        continue
    seen.add((test, kind))
    share = "      -"
    if devRead != "none" and int(passBytes or 0) > 0:
        share = "%7.1f" % (int(devRead if kind == "read" else devWritten) / int(passBytes) * 100)
    print("%-16s %-6s %12s %12s %12s %s  %s" % (test, kind, passBytes, devRead, devWritten, share, devices))
EOF
echo "rows: $rows"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
