#!/usr/bin/env bash
# CPU cost of the real program on a virtual display, read from /proc while it runs.
#
#   bench/program-cpu.sh [PROGRAM ...]          (default: build/bin/veltrim)
#
# Each program runs on an Xvfb of its own and is measured in two phases:
#   idle   the main window open, nobody touching it, for IDLE seconds (after SETTLE seconds)
#   run    a benchmark with the default parameters, started with a click on "Start benchmark", for
#          RUN seconds (RUN=0 leaves it out). The run's file goes to the folder the program picks.
#   minim  the same run going on with the window minimised (xdotool windowminimize) for MINIMISED
#          seconds (MINIMISED=0 leaves it out). Minimising needs a window manager: openbox runs on the
#          display while this phase is asked for. Nothing is drawn then, so the drawing column is the
#          program's cost beyond the engine's own while nobody sees its window. On a disk fast enough to
#          end the default run before this phase does, the rest of the phase measures the ended run's
#          window, still minimised (process close to drawing then).
# With several programs (say a build from before a change and one from after it) the programs take turns,
# ROUNDS times, so that they are compared under the same conditions on this machine.
#
# Columns, each in % of one core over the phase:
#   process  the whole program (every thread, including threads that ended during the phase)
#   drawing  the threads that existed before the benchmark started: the render (main) thread, the
#            application thread, Mesa's llvmpipe threads and the library threads; the benchmark's own
#            threads (its run and its workers) start later and are left out
#   xvfb     the X server, which receives every presented frame
# Environment: IDLE (default 10), RUN (10), MINIMISED (10), SETTLE (3: the start-up animations are over), ROUNDS (1), START_X/START_Y (the point of the
# Start button in the window, default 150 580), KEEP=1 keeps the Xvfb logs and program output.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
IDLE="${IDLE:-10}"
RUN="${RUN:-10}"
MINIMISED="${MINIMISED:-10}"
[ "$RUN" != 0 ] || MINIMISED=0
SETTLE="${SETTLE:-3}"
ROUNDS="${ROUNDS:-1}"
START_X="${START_X:-150}"
START_Y="${START_Y:-580}"

programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/bin/veltrim")
for p in "${programs[@]}"; do
  [ -x "$p" ] || { echo "program-cpu: $p is not an executable program; build it first" >&2; exit 1; }
done
tools=(Xvfb xdotool)
[ "$MINIMISED" = 0 ] || tools+=(openbox xprop)
for tool in "${tools[@]}"; do
  command -v "$tool" > /dev/null || { echo "program-cpu: '$tool' is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

ticks="$(getconf CLK_TCK)"
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
wm_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2> /dev/null || true; wait "$app_pid" 2> /dev/null || true; fi
  if [ -n "$wm_pid" ]; then kill -TERM "$wm_pid" 2> /dev/null || true; wait "$wm_pid" 2> /dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2> /dev/null || true; wait "$xvfb_pid" 2> /dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "program-cpu: logs in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# utime + stime of a process or thread, in clock ticks (fields 14 and 15 after the command name).
cpu_ticks() {
  local stat
  stat="$(cat "$1/stat" 2> /dev/null)" || { echo 0; return; }
  stat="${stat##*) }"
  # shellcheck disable=SC2086
  set -- $stat
  echo $(( ${12} + ${13} ))
}

# Sum of the CPU ticks of the listed threads of process $1 (threads that are gone count 0).
threads_ticks() {
  local pid="$1" sum=0 tid
  shift
  for tid in "$@"; do
    sum=$(( sum + $(cpu_ticks "/proc/$pid/task/$tid") ))
  done
  echo "$sum"
}

percent() { # ticks seconds
  awk -v t="$1" -v s="$2" -v hz="$ticks" 'BEGIN { printf "%.1f", 100 * t / hz / s }'
}

# Samples process, threads and Xvfb over $2 seconds; prints "process drawing xvfb" in %.
measure() {
  local pid="$1" seconds="$2"
  shift 2
  local threads=("$@")
  local p0 d0 x0 p1 d1 x1 t0 t1 wall
  t0="$(date +%s.%N)"
  p0="$(cpu_ticks "/proc/$pid")"; d0="$(threads_ticks "$pid" "${threads[@]}")"; x0="$(cpu_ticks "/proc/$xvfb_pid")"
  sleep "$seconds"
  p1="$(cpu_ticks "/proc/$pid")"; d1="$(threads_ticks "$pid" "${threads[@]}")"; x1="$(cpu_ticks "/proc/$xvfb_pid")"
  t1="$(date +%s.%N)"
  wall="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
  echo "$(percent $((p1 - p0)) "$wall") $(percent $((d1 - d0)) "$wall") $(percent $((x1 - x0)) "$wall")"
}

measure_program() {
  local program="$1" tag="$2"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$work/$tag.display" 2> "$work/$tag.xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/$tag.display" ] && break; sleep 0.1; done
  [ -s "$work/$tag.display" ] || { echo "program-cpu: Xvfb did not start" >&2; cat "$work/$tag.xvfb.log" >&2; exit 1; }
  local display=":$(head -n1 "$work/$tag.display")"
  if [ "$MINIMISED" != 0 ]; then
    DISPLAY="$display" openbox --sm-disable > "$work/$tag.openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
      DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
      sleep 0.1
    done
  fi

  DISPLAY="$display" "$program" > "$work/$tag.out" 2>&1 &
  app_pid=$!
  local window=""
  for _ in $(seq 200); do
    window="$(DISPLAY="$display" xdotool search --name '^veltrim$' 2> /dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "program-cpu: $program opened no window:" >&2; cat "$work/$tag.out" >&2; exit 1; }
  sleep "$SETTLE"

  # Every thread alive now belongs to drawing, input and the libraries; the benchmark's come later.
  local threads=()
  for t in /proc/"$app_pid"/task/*; do threads+=("${t##*/}"); done
  local idle run="- - -" minimised="- - -"
  idle="$(measure "$app_pid" "$IDLE" "${threads[@]}")"
  if [ "$RUN" != 0 ]; then
    # The pointer rests on the button afterwards, as a person's would.
    DISPLAY="$display" xdotool mousemove --window "$window" "$START_X" "$START_Y" click 1
    sleep 1
    run="$(measure "$app_pid" "$RUN" "${threads[@]}")"
  fi
  if [ "$MINIMISED" != 0 ]; then
    DISPLAY="$display" xdotool windowminimize --sync "$window"
    sleep 0.5
    minimised="$(measure "$app_pid" "$MINIMISED" "${threads[@]}")"
  fi
  printf '%-40s %-5s %8s %8s %8s\n' "$program" idle $idle
  [ "$RUN" != 0 ] && printf '%-40s %-5s %8s %8s %8s\n' "$program" run $run
  [ "$MINIMISED" != 0 ] && printf '%-40s %-5s %8s %8s %8s\n' "$program" minim $minimised

  # Ended as a window manager would end it; a running benchmark stops and removes its file.
  kill -TERM "$app_pid" 2> /dev/null || true
  for _ in $(seq 100); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done
  kill -KILL "$app_pid" 2> /dev/null || true
  wait "$app_pid" 2> /dev/null || true
  app_pid=""
  if [ -n "$wm_pid" ]; then
    kill -TERM "$wm_pid" 2> /dev/null || true
    wait "$wm_pid" 2> /dev/null || true
    wm_pid=""
  fi
  kill -TERM "$xvfb_pid" 2> /dev/null || true
  wait "$xvfb_pid" 2> /dev/null || true
  xvfb_pid=""
}

echo "program-cpu: idle ${IDLE}s, run ${RUN}s, minimised ${MINIMISED}s, $(nproc) cores; % of one core"
printf '%-40s %-5s %8s %8s %8s\n' program phase process drawing xvfb
for round in $(seq "$ROUNDS"); do
  i=0
  for p in "${programs[@]}"; do
    measure_program "$p" "r$round-p$i"
    i=$((i + 1))
  done
done
