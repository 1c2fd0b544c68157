#!/usr/bin/env bash
# Installs every Debian package that Veltrim's build, program and tests need.
# Idempotent: apt-get runs only when something is missing; sudo only when not root.
set -euo pipefail

# Each line says which part of the build uses it.
PACKAGES=(
  # build tools; clang-format for `make format` and the format check
  cmake ninja-build g++ make pkg-config clang-format libgtest-dev libgmock-dev
  # a compiler cache: a second build of the same files (another clone, CI again) takes them from it
  ccache
  # window layer (SDL2 on X11), rendering layer (GL, EGL, Mesa), nanovg (dpf-source)
  libsdl2-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 dpf-source
  # stb: PNG screenshots, interface images, the renderer's image loading
  libstb-dev
  # the mesh loader's compressed chunks
  libmeshoptimizer-dev
  # disks (JSON, property lists), results upload (HTTPS)
  nlohmann-json3-dev libplist-dev libcurl4-openssl-dev
  # the mount table (/proc/self/mountinfo) read with all its escapes and empty fields (libmount)
  libmount-dev
  # disk tools the disks folder runs: lsblk (util-linux) and smartctl
  util-linux smartmontools
  # save and open panels (zenity), web pages (xdg-open)
  zenity xdg-utils
  # interface fonts
  fonts-entypo fonts-roboto-unhinted fonts-symbola
  # tests and benchmarks: virtual display and its tools, screenshots (imagemagick), the engine
  # against fio, the HTTPS test server (openssl, python3), the full-disk test (e2fsprogs)
  xvfb xdotool x11-utils imagemagick fio openssl python3 e2fsprogs
  # the engine's refusal and device-counter tests: btrfs images (btrfs-progs), a FUSE file system
  # (fuse2fs mounts an ext4 image through its own daemon)
  btrfs-progs fuse2fs
  # the device-counter test of an XFS whose files live on its realtime device (mkfs.xfs)
  xfsprogs
  # the device-counter test of an f2fs on two devices, whose list is read from its superblock (mkfs.f2fs)
  f2fs-tools
  # the test file's allocation on a FAT volume, which writes zeros to extend a file (mkfs.vfat)
  dosfstools
  # the tests that mount a loop image while the program runs (mkfs.ext4 from e2fsprogs, losetup)
  mount
  # the program test's FUSE file system whose statfs is slow (libfuse3 to build it, fuse3 to mount it)
  fuse3 libfuse3-dev
  # a real window manager on the virtual display: the program tests and the CPU benchmark that resize
  # and minimise the window (openbox)
  openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || { echo "install-deps: apt-get update failed" >&2; exit 1; }
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/tmp/veltrim-apt.log 2>&1; then
  # Retry one by one so the failing package is named.
  for p in "${missing[@]}"; do
    if ! $SUDO apt-get install -y -qq --no-install-recommends "$p" >>/tmp/veltrim-apt.log 2>&1; then
      echo "install-deps: FAILED to install package '$p' (see /tmp/veltrim-apt.log)" >&2
      exit 1
    fi
  done
fi
echo "install-deps: done"
