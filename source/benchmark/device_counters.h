// The block devices that hold a folder, and their own I/O counters: what a pass really sent to a disk.
// O_DIRECT is a request, not a promise: a FUSE daemon, or a loop device over a cached file, can answer it
// from memory. The kernel's per-device counters (/sys/dev/block/MAJ:MIN/stat) count only what reached the
// device, and other I/O on the device only adds to them, so a pass whose counters rose by clearly less
// than it moved was not measured on the disk. Counters that are switched off (queue/iostats 0) count
// nothing: a pass is not judged by them, and the run says once that its passes are unchecked.
#pragma once

#include "common/mounts.h"

#include <cstdint>
#include <string>
#include <string_view>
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

// The file system of an open folder or file, as far as finding its devices needs it.
struct FolderFileSystem {
    dev_t device = 0;       // the device number its files have
    unsigned long type = 0; // statfs's f_type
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
// reads). Empty when no block device holds it (tmpfs, NFS, a FUSE daemon's file). An f2fs whose superblock
// cannot be read (its device node is not readable) makes the counted devices unusable: the first device
// alone could miss the data.
std::vector<std::string> FileSystemDevices(const FolderFileSystem& fs, const DeviceProbe& probe = {});
// The same for the file system that holds `path`.
std::vector<std::string> BlockDevicesOf(const std::string& path, const DeviceProbe& probe = {});
// The sysfs folders of the devices linked in a sysfs folder of links (`slaves/` of a dm or md device,
// `multipath/` of an NVMe multipath head), sorted; empty when there is none.
std::vector<std::string> DevicesListedIn(const std::string& folder);
// The sysfs folder of the block device whose device node is at `node` (a loop device's backing file that
// is itself a device: /dev/zram0, /dev/loop5), by its device number; empty when it is no block device.
std::string SysfsOfBlockNode(const std::string& node, const DeviceProbe& probe = {});
// The kernel's name ("sdb1", "dm-0") of the block device whose number is `device`, as sysfs and
// /proc/fs/<type>/ file it; empty when no block device has that number.
std::string DeviceKernelName(dev_t device);

// The devices whose counters tell what reached a disk, or why none can be used.
struct CountedDevices {
    std::vector<std::string> devices; // sysfs folders; empty when `uncheckedWhy` is set
    // "counters are off on vda", "no block device holds it"; empty when the devices can be used
    std::string uncheckedWhy;
};

// The devices that hold the data of the file system: those of FileSystemDevices, followed down to the
// devices that store the bytes. A loop device is replaced by the devices that hold its backing file (a
// buffered loop device serves reads from that file's page cache), or by the device that is its backing
// file (a loop device over /dev/zram0 or another loop device), a dm or md device by the devices it is
// made of (slaves/, which may be loop devices in turn), an NVMe multipath head by its paths (the head
// itself counts nothing on older kernels). A device whose counters are switched off makes the whole set
// unusable: the others alone would flag a pass that reached it.
CountedDevices CountedDevicesFor(const FolderFileSystem& fs, const DeviceProbe& probe = {});
// The same for the open folder `fd` (the run's held folder) and for a path.
CountedDevices FindCountedDevices(int fd);
CountedDevices FindCountedDevices(const std::string& path);
// FindCountedDevices(fd) before the counters' switches are looked at: `uncheckedWhy` says only why the
// devices themselves cannot be used. A run finds them once for the folder it holds; each pass's
// PassDeviceCounters looks at the switches when it starts and ends.
CountedDevices DevicesToCount(int fd);
// The devices of FindCountedDevices(path), or none when they cannot be used.
std::vector<std::string> CountedDevicesOf(const std::string& path);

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

// The first line of a (sysfs) file; empty when it cannot be read.
std::string ReadFirstLine(const std::string& path);
// The backing file of the loop device at this sysfs folder (or of a partition of one), " (deleted)" taken
// off; empty for a device that is no loop device.
std::string LoopBackingFile(const std::string& sysfs);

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
    // The devices found before (DevicesToCount or FindCountedDevices); their switches are looked at here.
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
