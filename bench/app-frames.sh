#!/usr/bin/env bash
# The program's start-up and frame times on a virtual display:
#   bash bench/app-frames.sh [build folder]      (root, for the mounts, the loop device and the cgroup)
# Prints the time from main to the first drawn frame (goal: under 500 ms), and while idle, after a mount
# and after an unmount the longest frame of the application thread (goal: under 50 ms) and the longest
# gap between the frames the renderer took (software rendering and the main loop's pacing included).
# A last run puts the home folder, and so the settings file, on an ext4 volume of a loop device whose
# writes are throttled to 2 MB/s for the program and for a load of direct writes that keeps them queued (a
# run on that volume), and clicks the settings window's next theme: the application thread's longest frame
# around each click (goal: under 20 ms) beside the idle one, and how long the new theme took to reach the
# settings file through the throttled disk.
set -euo pipefail
BUILD=${1:-build}
RATE=$((2 << 20)) # bytes a second that the throttled volume takes
cmake --build "$BUILD" --target bench_app_frames >/dev/null
work=$(mktemp -d)
xvfb_pid=
volume= loop_device= cgroup= limit= unlimited= pids=

# Undoes what the settings-click run made, whichever step it reached: the throttle lifted, the processes
# of the cgroup (the program and its load, started here) ended, then the cgroup, the mount and the loop
# device removed.
cleanup() {
  set +e # every step is tried, whatever the one before it did
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
    echo "$unlimited" >"$limit" 2>/dev/null
    # Again until none is left: a writer's loop may start one more writer before its own end.
    for _ in $(seq 100); do
      pids=$(cat "$cgroup/cgroup.procs")
      [ -n "$pids" ] || break
      kill -TERM $pids 2>/dev/null
      sleep 0.1
    done
    # An ended process that is not yet reaped still holds the cgroup.
    for _ in $(seq 50); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.1; done
    [ -d "$cgroup" ] && echo "cannot remove the cgroup $cgroup" >&2
  fi
  if [ -n "$volume" ] && mountpoint -q "$volume"; then
    for _ in $(seq 50); do umount "$volume" 2>/dev/null && break; sleep 0.1; done
    mountpoint -q "$volume" && echo "cannot unmount $volume" >&2
  fi
  if [ -n "$loop_device" ]; then
    losetup -d "$loop_device" 2>/dev/null || echo "cannot detach $loop_device" >&2
  fi
  kill -TERM "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" SDL_VIDEODRIVER=x11 XDG_CONFIG_HOME="$work/config"
echo "load average: $(cut -d" " -f1-3 /proc/loadavg) on $(nproc) cores"
for run in 1 2 3; do
  echo "run $run:"
  "$BUILD/bin/bench_app_frames" | grep -v '^Added color theme'
done

# Makes the cgroup whose writes to the device $1 (major:minor) are held to RATE: cgroup v2's io.max where
# the io controller is on the unified hierarchy, else cgroup v1's blkio throttle. Says why not otherwise.
make_throttled_cgroup() {
  local unified v1=/sys/fs/cgroup/blkio
  unified=$(findmnt -n -t cgroup2 -o TARGET | head -n1)
  if [ -n "$unified" ] && grep -qw io "$unified/cgroup.controllers"; then
    if ! grep -qw io "$unified/cgroup.subtree_control" &&
      ! echo +io 2>/dev/null >"$unified/cgroup.subtree_control"; then
      echo "the io controller cannot be enabled under $unified"
      return 1
    fi
    mkdir "$unified/veltrim-bench-$$" || return 1
    cgroup=$unified/veltrim-bench-$$ limit=$unified/veltrim-bench-$$/io.max unlimited="$1 wbps=max"
    echo "$1 wbps=$RATE" >"$limit" || return 1
  elif [ -e "$v1/blkio.throttle.write_bps_device" ]; then
    mkdir "$v1/veltrim-bench-$$" || return 1
    cgroup=$v1/veltrim-bench-$$ limit=$v1/veltrim-bench-$$/blkio.throttle.write_bps_device unlimited="$1 0"
    echo "$1 $RATE" >"$limit" || return 1
  else
    echo "no cgroup io controller (v2 io.max or v1 blkio) to throttle writes with"
    return 1
  fi
}

echo "settings click, the home folder on a volume whose writes are held to $((RATE >> 20)) MB/s:"
if [ "$(id -u)" != 0 ]; then
  echo "skipped: needs root (a loop device, a mount and a cgroup)"
  exit 0
fi
# Inode tables and journal written now: no background initialisation writes to the volume later.
truncate -s 256M "$work/home.img"
mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0 "$work/home.img"
loop_device=$(losetup -f --show "$work/home.img")
volume=$work/volume
mkdir "$volume"
mount "$loop_device" "$volume"
mkdir "$volume/home"
if ! make_throttled_cgroup "$(lsblk -dno MAJ:MIN "$loop_device" | tr -d ' ')"; then
  echo "skipped: no throttled cgroup"
  exit 0
fi
# The load: four writers of 1 MB direct writes over files of their own, so that four blocks are always
# queued at the throttle, each taking half a second.
load="for i in 1 2 3 4; do (while :; do dd if=/dev/zero of=$volume/home/fill-\$i bs=1M count=8 \
oflag=direct conv=notrunc status=none || exit; done) & done; wait"
# The program enters the cgroup before it starts (its pid is the shell's, which execs it); the load it
# starts is its child, in the same cgroup.
HOME=$volume/home XDG_CONFIG_HOME=$volume/home/.config \
  sh -c 'echo $$ >"$0" && exec "$@"' "$cgroup/cgroup.procs" \
  "$BUILD/bin/bench_app_frames" --settings-click "$load" | grep --line-buffered -v '^Added color theme'
