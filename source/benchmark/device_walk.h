// The devices beneath a block device, as sysfs links them: a loop device's backing file (or the device
// that is its backing file), the members of a device mapper or md device (slaves/), the paths of an NVMe
// multipath head (multipath/). One walk, shared by the RAM check and the device counters: each judges
// what lies at the bottom in its own way.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Whether the device finding may read a device's own superblock: an f2fs on several devices lists its
// further devices there alone. Such a read waits on the disk itself, which takes 30 seconds and more on a
// disk in error recovery (a USB stick or SD card that times out): a thread that draws frames skips it.
enum class SuperblockReads { Allowed, Skipped };

// Where the device finding looks: the sysfs root. A test gives a folder of its own that has the same
// layout (dev/block/MAJ:MIN links, class/block/NAME links, the devices' folders). With superblock reads
// skipped, an f2fs is found at the devices that sysfs and the mount table name (its first device).
struct DeviceProbe {
    std::string sysRoot = "/sys";
    SuperblockReads superblocks = SuperblockReads::Allowed;
};

// A device on the way down to what lies at the bottom.
struct DeviceAbove {
    std::string sysfs;
    bool loop = false; // a loop device (over the next one down, or over the leaf's file)
};

// What lies at the bottom of a block device: a device with nothing beneath it (a disk, a partition of
// one, a RAM disk), or a file that a loop device reads and writes.
struct DeviceLeaf {
    std::string device; // its sysfs folder, as reached (a partition's own); empty for a file
    std::string file;   // a loop device's backing file, as the loop device names it; empty for a device
    // The path that tells where `file` lies: the file itself, or its folder once the file was removed
    // (a removed file can no longer be examined by name).
    std::string examined;
    // The devices on the way down, the walk's start first; the last one is the loop device of a `file`.
    std::vector<DeviceAbove> above;
    int depth = 0; // how deep it lies, counted as DeviceLeavesBelow counts
};

struct DeviceLeaves {
    std::vector<DeviceLeaf> leaves;
    // Why some of what lies beneath cannot be known ("the device /dev/sdq under loop3 is not found",
    // "the devices under dm-4 are nested too deep"), the first such reason; empty when all of it is known.
    // The leaves beside it are still found.
    std::string why;
};

// How deep the devices and file systems beneath a file system are followed (loop on btrfs on loop ...):
// deep enough for any real stack, and no cycle runs forever.
constexpr int kMaxDeviceDepth = 8;

// What lies at the bottom of the block device at this sysfs folder, in the order sysfs lists it.
// `depth` is how deep the caller already is (the file system of a leaf's file is followed on at the
// leaf's depth + 1): past kMaxDeviceDepth the walk stops with `why`.
DeviceLeaves DeviceLeavesBelow(const std::string& sysfs, const DeviceProbe& probe = {}, int depth = 0);

// The sysfs folder of the block device whose number is `device`, whole disk or partition; empty for a
// number no block device has.
std::string SysfsOfDevice(dev_t device, const DeviceProbe& probe = {});
// The sysfs folder of the block device whose device node is at `node` (a loop device's backing file that
// is itself a device: /dev/zram0, /dev/loop5), by its device number; empty when it is no block device.
std::string SysfsOfBlockNode(const std::string& node, const DeviceProbe& probe = {});
// The kernel's name ("sdb1", "dm-0") of the block device whose number is `device`, as sysfs and
// /proc/fs/<type>/ file it; empty when no block device has that number.
std::string DeviceKernelName(dev_t device);
// A partition's whole disk (its parent folder), else the device itself.
std::string WholeDisk(const std::string& sysfs);
// The sysfs folders of the devices linked in a sysfs folder of links (`slaves/` of a dm or md device,
// `multipath/` of an NVMe multipath head, `devices/` of a btrfs), sorted; empty when there is none.
std::vector<std::string> DevicesListedIn(const std::string& folder);

// The first line of a (sysfs) file; empty when it cannot be read.
std::string ReadFirstLine(const std::string& path);
// The real path of `path`, every link followed; empty when it cannot be resolved.
std::string RealPath(const std::string& path);
// The entries of a folder ("." and ".." left out), sorted; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
