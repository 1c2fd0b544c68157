#!/usr/bin/env bash
# Veltrim's benchmark engine against fio on the same folder, same file size, block size, threads and
# order, both flushing after every write, interleaved A B A B for ROUNDS rounds.
#
#   bench/engine-vs-fio.sh [FOLDER]
#
# FOLDER must be on a disk (not tmpfs); default <build>/bench-tmp. Environment:
#   BENCH_ENGINE  the harness (default: build-b/bin/bench_engine, else build/bin/bench_engine)
#   SIZE          test file bytes (default 1 GiB)       BLOCK   block bytes (default 1 MiB)
#   ROUNDS        rounds (default 9, at least 9 for the report)
#   TESTS         "order:threads ..." (default "seq:1 seq:4 rand:1 rand:4")
#   VARIANTS=1    two more arms, reads only: the engine without its flush after every read, and the engine
#                 with its transfer buffers on 4 KiB pages instead of huge pages, to show what each costs
#
# Like with like: Veltrim's first repetition writes into a freshly made empty file, so each Veltrim arm
# runs two repetitions and only the second is compared; fio writes into a file it has laid out before its
# timed part. fio flushes after every write (--sync=1 --fsync=1) but not after reads; Veltrim flushes after
# every read too. Veltrim copies a fresh buffer for every block, so fio writes with --refill_buffers.
# Sequential order with N threads: Veltrim hands out neighbouring blocks, so fio's N jobs each write every
# N-th block (a stride: rw=write:<(N-1) blocks>, offset_increment one block). Shuffled order: fio's jobs
# each take a random permutation of their own partition (randwrite/randread over N partitions).
# CPU: Veltrim's is the harness's own CPU time over the timed pass (all threads, getrusage); fio's is the
# per-job usr+sys CPU share fio reports, times the job's run time, summed over the jobs.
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

SIZE="${SIZE:-1073741824}"
BLOCK="${BLOCK:-1048576}"
ROUNDS="${ROUNDS:-9}"
TESTS="${TESTS:-seq:1 seq:4 rand:1 rand:4}"
VARIANTS="${VARIANTS:-0}"

rows="$(mktemp "$folder/engine-vs-fio.XXXXXX.tsv")"
fiofile="$folder/fio-test.bin"
trap 'rm -f "$fiofile" "$folder/speed-test.bin"' EXIT

# veltrim <label> <random 0|1> <threads> <repetitions> [extra args]: one arm; the last repetition is recorded.
veltrim() {
  local label="$1" random="$2" threads="$3" reps="$4"; shift 4
  "$engine" --folder "$folder/" --file-size "$SIZE" --block-size "$BLOCK" --threads "$threads" \
    --random "$random" --iterations "$reps" "$@" |
    awk -v r="$round" -v t="$test" -v tool="$label" -v last=$((reps - 1)) '
      $1 == "PASS" && $3 == last { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r, t, tool, tolower($2), $4, $7, $6 }
      $1 == "INIT" && $2 == last { printf "%s\t%s\t%s\tinit\t0\t%s\t1073741824\n", r, t, tool, $3 }' >> "$rows" ||
    echo "round $round, $test, $label: a pass failed (recorded as 0 MB/s)" >&2
}

# fio_job <write|read> <random 0|1> <threads>: one fio pass, aggregated over its jobs.
fio_job() {
  local dir="$1" random="$2" threads="$3" rw args=()
  if [ "$random" = 1 ]; then
    rw="rand$dir"
    args+=(--size=$((SIZE / threads)) --offset_increment=$((SIZE / threads)))
  elif [ "$threads" -gt 1 ]; then
    rw="$dir:$(((threads - 1) * BLOCK))"
    args+=(--size=$((SIZE - (threads - 1) * BLOCK)) --offset_increment="$BLOCK" --io_size=$((SIZE / threads)))
  else
    rw="$dir"
    args+=(--size="$SIZE")
  fi
  if [ "$dir" = write ]; then
    args+=(--fsync=1 --refill_buffers)
  fi
  fio --name=vt --filename="$fiofile" --bs="$BLOCK" --ioengine=psync --direct=1 --sync=1 --invalidate=1 \
    --thread --numjobs="$threads" --rw="$rw" "${args[@]}" --output-format=json |
    python3 -c '
import json, sys
d, r, t, kind = json.load(sys.stdin), sys.argv[1], sys.argv[2], sys.argv[3]
jobs = d["jobs"]
moved = sum(j[kind]["io_bytes"] for j in jobs)
runtime = max(j[kind]["runtime"] for j in jobs) / 1000.0
cpu = sum((j["usr_cpu"] + j["sys_cpu"]) / 100.0 * j["job_runtime"] / 1000.0 for j in jobs)
print("%s\t%s\tfio\t%s\t%.3f\t%.4f\t%d" % (r, t, kind, moved / 1048576.0 / runtime, cpu, moved))
' "$round" "$test" "$dir" >> "$rows" || echo "round $round, $test, fio $dir failed" >&2
}

echo "engine-vs-fio: folder $folder, file $((SIZE >> 20)) MiB, block $((BLOCK >> 10)) KiB, $ROUNDS rounds, tests: $TESTS"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$ROUNDS"); do
  for test in $TESTS; do
    order="${test%%:*}"; threads="${test##*:}"
    random=0; [ "$order" = rand ] && random=1
    veltrim veltrim "$random" "$threads" 2
    rm -f "$fiofile"
    fio_job write "$random" "$threads"
    fio_job read "$random" "$threads"
    rm -f "$fiofile"
    if [ "$VARIANTS" = 1 ]; then
      # Only their reads are compared: the read of a first repetition reads a file written just before,
      # like any other.
      veltrim veltrim-noflush "$random" "$threads" 1 --no-read-flush
      veltrim veltrim-4k "$random" "$threads" 1 --small-pages
    fi
  done
  echo "round $round done, load $(cut -d' ' -f1-3 /proc/loadavg)"
done

python3 - "$rows" << 'EOF'
import statistics, sys
from collections import defaultdict
rate, cpu = defaultdict(list), defaultdict(list)
for line in open(sys.argv[1]):
    r, test, tool, kind, mbps, cpus, moved = line.split("\t")
    rate[(test, kind, tool)].append(float(mbps))
    cpu[(test, kind, tool)].append(float(cpus) / (int(moved) / 2**30))
med = lambda v: statistics.median(v) if v else float("nan")
spread = lambda v: (max(v) - min(v)) / med(v) * 100 if v else float("nan")
tests = []
for (test, _, _) in rate:
    if test not in tests:
        tests.append(test)
print()
print("%-7s %-5s %5s %10s %10s %6s %8s %8s %9s %9s" % ("test", "pass", "n", "veltrim", "fio", "ratio",
      "spr V%", "spr F%", "CPU V s/G", "CPU F s/G"))
for test in tests:
    for kind in ("write", "read"):
        v, f = rate[(test, kind, "veltrim")], rate[(test, kind, "fio")]
        print("%-7s %-5s %5d %10.1f %10.1f %6.3f %8.0f %8.0f %9.3f %9.3f" % (test, kind, min(len(v), len(f)),
              med(v), med(f), med(v) / med(f), spread(v), spread(f), med(cpu[(test, kind, "veltrim")]),
              med(cpu[(test, kind, "fio")])))
        if kind != "read":
            continue
        for tool, what in (("veltrim-noflush", "without the flush after each read"),
                           ("veltrim-4k", "buffers on 4 KiB pages")):
            x = rate.get((test, kind, tool))
            if x:
                print("%-7s %-5s %5d %10.1f %10.1f %6.3f %8.0f %8s %9.3f %9s   (Veltrim %s)" % (
                    test, "read", len(x), med(x), med(f), med(x) / med(f), spread(x), "",
                    med(cpu[(test, kind, tool)]), "", what))
init = [c for (test, kind, tool), v in cpu.items() if kind == "init" and tool == "veltrim" for c in v]
if init:
    print("\nVeltrim's refill of the random source before each repetition (outside the timed passes): "
          "median %.3f CPU s per repetition" % med(init))
print("\nMB/s are MiB/s (2^20 bytes per second); ratio = Veltrim / fio medians; spread = (max - min) / median.")
EOF
echo "rows: $rows"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
