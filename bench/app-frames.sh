#!/usr/bin/env bash
# The program's start-up and frame times on a virtual display:
#   bash bench/app-frames.sh [build folder]      (root, for the tmpfs mount that triggers discovery)
# Prints the time from main to the first drawn frame (goal: under 500 ms), and while idle, after a mount
# and after an unmount the longest frame of the application thread (goal: under 50 ms) and the longest
# gap between the frames the renderer took (software rendering and the main loop's pacing included).
set -euo pipefail
BUILD=${1:-build}
cmake --build "$BUILD" --target bench_app_frames >/dev/null
work=$(mktemp -d)
trap 'kill -TERM "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" SDL_VIDEODRIVER=x11 XDG_CONFIG_HOME="$work/config"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"
for run in 1 2 3; do
  echo "run $run:"
  "$BUILD/bin/bench_app_frames" | grep -v '^Added color theme'
done
