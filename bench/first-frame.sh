#!/usr/bin/env bash
# The program's start as a person sees it: from starting the program to the first picture on the screen
# that shows its interface (header image, gauges, buttons), on a virtual display, polled from outside.
#   bash bench/first-frame.sh [build folder] [runs]          (default: build, 7 runs)
#   CORES=0,1 bash bench/first-frame.sh                      the program on those cores only, with as
#                                                            many software-renderer threads (LP_NUM_THREADS)
#   RT=1 bash bench/first-frame.sh                           Xvfb, the program and the screen reader at
#                                                            real-time priority (root): on a machine busy with
#                                                            other work, the figure of an otherwise idle one
# Prints each run's time and the median (goal: under 500 ms on 8 cores, under 1 s on two).
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-7}
CORES=${CORES:-}
rt=()
[ "${RT:-0}" = 1 ] && rt=(chrt -f 10)
cmake --build "$BUILD" --target veltrim veltrim_resources bench_first_frame >/dev/null
work=$(mktemp -d)
xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill -TERM "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# A black screen (-br) so that the program's first picture is told from the empty screen.
"${rt[@]}" Xvfb -displayfd 3 -br -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" SDL_VIDEODRIVER=x11 XDG_CONFIG_HOME="$work/config"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
command=("$BUILD/bin/veltrim")
if [ -n "$CORES" ]; then
  threads=$(taskset -c "$CORES" nproc)
  export LP_NUM_THREADS="$threads"
  command=(taskset -c "$CORES" "${command[@]}")
  echo "program on cores $CORES, LP_NUM_THREADS=$threads"
fi
[ ${#rt[@]} -eq 0 ] || echo "Xvfb, the program and the screen reader at real-time priority"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"
times=()
for run in $(seq "$RUNS"); do
  out=$("${rt[@]}" "$BUILD/bin/bench_first_frame" "${command[@]}" 2>"$work/program.log") || {
    echo "run $run: no interface on screen"; cat "$work/program.log" >&2; continue; }
  ms=$(sed -n 's/^interface on screen: \([0-9]*\) ms$/\1/p' <<<"$out")
  cleared=$(sed -n 's/^window cleared: \([0-9]*\) ms$/\1/p' <<<"$out")
  echo "run $run: interface on screen ${ms} ms (window cleared ${cleared:-?} ms)"
  times+=("$ms")
  sleep 0.5
done
if [ "${#times[@]}" -gt 0 ]; then
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
  echo "median: ${median} ms from start to the interface on screen (${#times[@]} runs)"
fi
