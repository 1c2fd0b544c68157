// The block devices that hold a folder, and their own I/O counters: what a pass really sent to a disk.
// O_DIRECT is a request, not a promise: a FUSE daemon, or a loop device over a cached file, can answer it
// from memory. The kernel's per-device counters (/sys/dev/block/MAJ:MIN/stat) count only what reached the
// device, and other I/O on the device only adds to them, so a pass whose counters rose by clearly less
// than it moved was not measured on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The sysfs folders (/sys/devices/.../block/sdb/sdb1) of the block devices whose file system holds `path`:
// the partition, dm or md device of the path's device number; where that number is an anonymous one (btrfs
// gives every file one), every device of a btrfs file system (/sys/fs/btrfs/<fsid>/devices/), or else the
// source device of its mount. Empty when no block device holds it (tmpfs, NFS, a FUSE daemon's file).
std::vector<std::string> BlockDevicesOf(const std::string& path);

// The devices whose counters tell what reached a disk from `path`: those of BlockDevicesOf, with every
// loop device replaced by the devices that hold its backing file (a buffered loop device serves reads from
// that file's page cache, so its own counters count reads that never reached a disk). Empty when any part
// cannot be traced to a block device.
std::vector<std::string> CountedDevicesOf(const std::string& path);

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

// The counters of the devices holding a folder, read when made and again by finish(): one pass's traffic.
class PassDeviceCounters {
public:
    explicit PassDeviceCounters(const std::string& folder);
    // Reads the counters again; false when the devices have no counters (the check is then skipped).
    bool finish();
    const DeviceTraffic& traffic() const { return m_traffic; }
    const std::string& devicesText() const { return m_names; }
    // The shortfall text for the pass's own bytes, empty when the disk saw them or without counters.
    std::string shortfall(uint64_t passRead, uint64_t passWritten) const;

private:
    std::vector<std::string> m_devices;
    std::string m_names;
    DeviceTraffic m_start;
    DeviceTraffic m_traffic;
    bool m_counted = false;
};
