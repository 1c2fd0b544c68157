#!/usr/bin/env bash
# Starts the built program: scripts/run.sh [build folder] [program arguments...]
#
# On a desktop (DISPLAY set) the program opens its window there. Without a display it starts a
# virtual one (Xvfb), runs the program on it, saves a screenshot of the window after a few seconds,
# prints the screenshot's path and then ends the program.
set -euo pipefail

BUILD=${1:-build}
shift || true
PROGRAM="$BUILD/bin/veltrim"
SHOT_DELAY=${VELTRIM_SHOT_DELAY:-4}

if [ ! -x "$PROGRAM" ]; then
  echo "run: $PROGRAM is missing; build it first (make build)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$PROGRAM" "$@"
fi

for tool in Xvfb import xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run: no display, and '$tool' for a virtual one is missing (run scripts/install-deps.sh)" >&2
    exit 1
  fi
done

echo "run: no display (DISPLAY is not set); starting the program on a virtual display (Xvfb)"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -TERM "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "run: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
echo "run: virtual display $DISPLAY"

"$PROGRAM" "$@" &
app_pid=$!

# Wait for the window (a slow machine may take a while to open it), then let it draw for a few seconds.
window=""
for _ in $(seq 200); do
  window=$(xdotool search --name '^veltrim$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$window" ] && sleep "$SHOT_DELAY"
if ! kill -0 "$app_pid" 2>/dev/null; then
  status=0
  wait "$app_pid" || status=$?
  app_pid=""
  echo "run: the program ended before the screenshot (exit status $status)"
  exit "$status"
fi

shot="$(cd "$BUILD" && pwd)/veltrim-screenshot.png"
if [ -n "$window" ]; then
  import -window "$window" "$shot"
else
  import -window root "$shot"
fi
echo "run: screenshot of the window: $shot"

# Nobody can use a window on a virtual display: end the program as a window manager would.
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
echo "run: the program ended (exit status $status)"
exit "$status"
