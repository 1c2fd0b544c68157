#!/usr/bin/env bash
# Starts the built program: scripts/run.sh [build folder] [program arguments...]
#
# On a desktop (DISPLAY set) the program opens its window there. Without a display it starts a
# virtual one (Xvfb), runs the program on it, saves a screenshot of the window once the program has
# drawn it and VELTRIM_SHOT_DELAY seconds (default 4) have passed, prints the screenshot's path and then
# ends the program. Ctrl+C ends the program and the virtual display.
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

if ! [[ "$SHOT_DELAY" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "run: VELTRIM_SHOT_DELAY must be a number of seconds, such as 4 or 0.5, not '$SHOT_DELAY'" >&2
  exit 2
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
# Ends the program before its display (a program whose display vanishes first cannot end in order) and
# keeps its exit status in app_status.
app_status=0
end_program() {
  [ -n "$app_pid" ] || return 0
  kill -TERM "$app_pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "run: the program did not end within 10 seconds; killing it" >&2
    kill -KILL "$app_pid" 2>/dev/null || true
  fi
  app_status=0
  wait "$app_pid" 2>/dev/null || app_status=$?
  app_pid=""
}
cleanup() {
  end_program
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A program started in the background by a script ignores SIGINT, so Ctrl+C reaches it through cleanup.
trap 'echo "run: interrupted; ending the program"; exit 130' INT TERM HUP

# Xvfb picks a free display number itself and writes it to descriptor 3. It runs in a session of its own:
# it would end at the terminal's Ctrl+C at once, before the program it serves. -noreset: an X server
# resets itself when its last client leaves, and refuses clients meanwhile; the check below that the
# display takes a client is such a client, and the program, connecting as it leaves, would be refused.
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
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
# The program starts only once the display takes a client: on a busy machine the number can be read
# before the server has finished starting, and a heavily loaded one can take seconds more.
display_up=""
for _ in $(seq 300); do
  if xdpyinfo >/dev/null 2>&1; then display_up=1; break; fi
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$display_up" ]; then
  echo "run: the virtual display $DISPLAY takes no client:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
echo "run: virtual display $DISPLAY"

"$PROGRAM" "$@" &
app_pid=$!

# True when the window shows anything but black (the program has presented a frame).
drawn() {
  import -window "$1" "ppm:$work/probe.ppm" 2>/dev/null || return 1
  # Three header lines (magic, size, depth), then the pixels.
  [ "$({ read -r _; read -r _; read -r _; tr -d '\0' | head -c1; } <"$work/probe.ppm" | wc -c)" -gt 0 ]
}

# Wait for the window (a slow machine may take a while to open it) and its first drawn frame, then let
# it draw for the delay.
window=""
for _ in $(seq 200); do
  window=$(xdotool search --name '^veltrim$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$window" ]; then
  # A program that never draws (the Noop renderer) still gets its screenshot, after 10 seconds.
  give_up=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$give_up" ] && ! drawn "$window"; do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep "$SHOT_DELAY"
fi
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
end_program
echo "run: the program ended (exit status $app_status)"
exit "$app_status"
