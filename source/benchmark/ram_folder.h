// Whether a folder keeps its data in memory: uncached I/O there runs at memory speed, so a benchmark in it
// would measure memory, not a disk.
#pragma once

#include "benchmark/device_counters.h"

#include <string>
#include <string_view>

// What keeps the folder (or file) at `path` in memory, as the kernel tells it, or the empty text:
// - the file system itself is tmpfs or ramfs ("tmpfs");
// - an overlay whose upper folder (the one that takes new files) is in memory, from the mount's options;
// - a block device that is a loop device whose backing file is in memory (from sysfs), or a RAM disk
//   (zram, brd), or that sits on one (device mapper and md members and a loop device's backing device,
//   followed through sysfs); for a file system on several devices (btrfs), any one of them.
// A path that cannot be examined gives the empty text. With superblock reads skipped, an f2fs is judged by
// its first device alone: the devices after it are listed only in its superblock.
std::string RamBackingOf(const std::string& path, SuperblockReads superblocks = SuperblockReads::Allowed);

// The type of the FUSE file system that holds `path` as its mount names it ("fuseblk", "fuse.bindfs"), or
// the empty text when it is on none. A FUSE daemon reads and writes through its own cache whatever flags
// the test file was opened with, so its speeds would be memory speeds.
std::string FuseTypeOf(const std::string& path);

// The FUSE file system that holds `path`: its type as above (empty when it is on none), and whether a disk
// lies under it: its mount source is a block device, or its type is "fuseblk" (a daemon over a block
// device, as ntfs-3g mounts an NTFS partition). A folder shared by a host, a network or another folder
// (virtiofs, sshfs, bindfs) or an image file has none.
struct FuseMount {
    std::string type;
    bool onDisk = false;
};
FuseMount FuseMountOf(const std::string& path);
