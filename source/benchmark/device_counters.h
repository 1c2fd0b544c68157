// The block devices that hold a folder, and their own I/O counters: what a pass really sent to a disk.
// O_DIRECT is a request, not a promise: a FUSE daemon, or a loop device over a cached file, can answer it
// from memory. The kernel's per-device counters (/sys/dev/block/MAJ:MIN/stat) count only what reached the
// device, and other I/O on the device only adds to them, so a pass whose counters rose by clearly less
// than it moved was not measured on the disk. Counters that are switched off (queue/iostats 0) count
// nothing: a pass is not judged by them, and the run says once that its passes are unchecked.
#pragma once

#include "benchmark/device_walk.h"
#include "common/mounts.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The file system of an open folder or file, as far as finding its devices needs it.
struct FolderFileSystem {
    dev_t device = 0;       // the device number its files have
    unsigned long type = 0; // statfs's f_type
    uint64_t bytes = 0;     // its size, statfs's f_blocks in units of f_frsize; 0 when unknown
    std::string btrfsFsid;  // "0b1c...-...", for btrfs
    bool hasMount = false;  // whether `mount` holds its mount table line
    MountEntry mount;
};

// The file system of the open descriptor `fd` (an O_PATH one will do): its numbers from fstat and
// fstatfs, and its mount table line found by its mount id, so that something mounted over its path later
// does not change the answer.
FolderFileSystem DescribeOpenFileSystem(int fd);

// The sysfs folders (/sys/devices/.../block/sdb/sdb1) of every block device that holds the file system:
// the partition, dm or md device of its device number; every device of a btrfs file system
// (/sys/fs/btrfs/<fsid>/devices/); every member of a bcachefs (/sys/fs/bcachefs/<uuid>/dev-N/block);
// every device its mount source names ("/dev/sda:/dev/sdb"); its XFS realtime device (rtdev=); every
// further device of an f2fs, from the superblock on its first device (unless the probe skips superblock
// reads). Empty when no block device holds it (tmpfs, NFS, a FUSE daemon's file). Where an f2fs's
// superblock cannot be read (an ordinary user may not open the device node), one whose size (`bytes`)
// fits on its first device is on that device alone; a larger one makes the counted devices unusable:
// the first device alone could miss the data.
std::vector<std::string> FileSystemDevices(const FolderFileSystem& fs, const DeviceProbe& probe = {});
// The same for the file system that holds `path`.
std::vector<std::string> BlockDevicesOf(const std::string& path, const DeviceProbe& probe = {});

// The devices whose counters tell what reached a disk, or why none can be used.
struct CountedDevices {
    std::vector<std::string> devices; // sysfs folders; empty when `uncheckedWhy` is set
    // "no block device holds it", "sdq has no counters"; empty when the devices can be used
    std::string uncheckedWhy;
};

// The devices that hold the data of the file system: those of FileSystemDevices, followed down to the
// devices that store the bytes (DeviceLeavesBelow). A loop device is replaced by the devices that hold
// its backing file's file system (a buffered loop device serves reads from that file's page cache), or by
// the device that is its backing file (a loop device over /dev/zram0 or another loop device), a dm or md
// device by the devices it is made of (which may be loop devices in turn), an NVMe multipath head by its
// paths (the head itself counts nothing on older kernels). Whether their counters are switched on is not
// looked at here: a run finds its devices once, for the folder it holds (DescribeOpenFileSystem), and
// each pass's PassDeviceCounters looks at the switches when it starts and ends.
CountedDevices DevicesToCount(const FolderFileSystem& fs, const DeviceProbe& probe = {});
// The same for the file system that holds `path`.
CountedDevices DevicesToCount(const std::string& path);

// "counters are off on vda" when a counted device's queue does not count (queue/iostats 0, the whole
// disk's queue for a partition), else empty.
std::string CountersOffText(const std::vector<std::string>& devices);

// Bytes read and written as the devices' counters tell (sectors of 512 bytes, fields 3 and 7 of `stat`),
// summed over all of them; false when a device has no counters.
struct DeviceTraffic {
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
};
bool ReadDeviceTraffic(const std::vector<std::string>& devices, DeviceTraffic& traffic);

// "the disk sdb", "the disks sdb, sdc": the devices' kernel names.
std::string DeviceNamesText(const std::vector<std::string>& devices);

// Why a pass that read `passRead` and wrote `passWritten` bytes while its devices counted `device` was not
// measured on the disk (under 90% of either direction reached it), or the empty text.
std::string DeviceShortfallText(const DeviceTraffic& device, uint64_t passRead, uint64_t passWritten,
                                const std::string& devicesText);

// The one line a run says when its passes cannot be checked, with the reason ("counters are off on vda").
std::string UncheckedPassesText(const std::string& why);

// The counters of the devices holding a folder, read when made and again by finish(): one pass's traffic.
class PassDeviceCounters {
public:
    explicit PassDeviceCounters(const std::string& folder);
    // The devices found before (DevicesToCount); their switches are looked at here.
    explicit PassDeviceCounters(CountedDevices devices);
    // Reads the counters again; false when they cannot be used (the check is then skipped, and
    // uncheckedWhy() says why).
    bool finish();
    const DeviceTraffic& traffic() const { return m_traffic; }
    const std::string& devicesText() const { return m_names; }
    // Why this pass is not checked against the counters; empty when it is.
    const std::string& uncheckedWhy() const { return m_why; }
    // The shortfall text for the pass's own bytes, empty when the disk saw them or without counters.
    std::string shortfall(uint64_t passRead, uint64_t passWritten) const;

private:
    void start();

    std::vector<std::string> m_devices;
    std::string m_names;
    std::string m_why;
    DeviceTraffic m_start;
    DeviceTraffic m_traffic;
    bool m_counted = false;
};
