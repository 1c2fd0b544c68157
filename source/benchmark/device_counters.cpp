#include "benchmark/device_counters.h"

#include "common/text_helpers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <optional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

// Older kernel headers lack it.
#ifndef BCACHEFS_SUPER_MAGIC
#define BCACHEFS_SUPER_MAGIC 0xca451a4e
#endif

namespace {

// The f2fs superblock: at byte 1024 of the file system's first device, its copy one 4096-byte block
// later; its magic number first (little-endian), its list of devices at byte 2201: 8 entries of a 64-byte
// path (NUL-padded) and a 32-bit segment count. The kernel opens the devices after the first by these
// paths when it mounts the file system; the first entry is the mounted device itself, under whatever name
// mkfs.f2fs was given (a loop device attached again later has another), so it is never looked up by it.
// A file system on one device leaves the list empty.
constexpr off_t kF2fsSuperOffsets[] = {1024, 4096 + 1024};
constexpr size_t kF2fsDevicesAt = 2201;
constexpr size_t kF2fsDevices = 8;
constexpr size_t kF2fsPathBytes = 64;
constexpr size_t kF2fsDeviceBytes = kF2fsPathBytes + 4;

std::vector<std::string> SplitSpaces(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

void AddOnce(std::vector<std::string>& devices, const std::string& device) {
    if (!device.empty() && std::find(devices.begin(), devices.end(), device) == devices.end()) {
        devices.push_back(device);
    }
}

// The sysfs folder of a device that a mount names ("/dev/sdb1", "/dev/mapper/vg-data"): by its device
// number when it is a block device here, else by its kernel name.
std::string SysfsOfDeviceName(const std::string& name, const DeviceProbe& probe) {
    if (name.rfind("/dev/", 0) != 0) {
        return {};
    }
    std::string found = SysfsOfBlockNode(name, probe);
    if (!found.empty()) {
        return found;
    }
    std::string real = RealPath(name);
    return RealPath(probe.sysRoot + "/class/block/" + BaseName(real.empty() ? name : real));
}

// Every member of the bcachefs file systems that have `own` among their members.
std::vector<std::string> BcachefsMembers(const std::string& own, const DeviceProbe& probe) {
    std::vector<std::string> members;
    const std::string root = probe.sysRoot + "/fs/bcachefs/";
    for (const std::string& fs : FolderEntries(root)) {
        std::vector<std::string> these;
        for (const std::string& entry : FolderEntries(root + fs)) {
            if (entry.rfind("dev-", 0) == 0) {
                AddOnce(these, RealPath(root + fs + "/" + entry + "/block"));
            }
        }
        if (std::find(these.begin(), these.end(), own) != these.end()) {
            for (const std::string& member : these) {
                AddOnce(members, member);
            }
        }
    }
    return members;
}

// The fsid of the btrfs file system the descriptor is on, as /sys/fs/btrfs names it; empty otherwise.
std::string BtrfsFsid(int fd) {
    // The ioctl needs a descriptor that is more than a path: the same file opened again.
    int opened = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened == -1) {
        return {};
    }
    btrfs_ioctl_fs_info_args info{};
    bool known = ::ioctl(opened, BTRFS_IOC_FS_INFO, &info) == 0;
    ::close(opened);
    if (!known) {
        return {};
    }
    char fsid[37];
    const unsigned char* u = info.fsid;
    snprintf(fsid, sizeof fsid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
             u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return fsid;
}

// The device node of the file system's own device: its mount source or /dev/<kernel name>, whichever
// is that very device; empty when neither is.
std::string DeviceNodeOf(const FolderFileSystem& fs, const std::string& sysfs) {
    for (const std::string& node : {fs.hasMount ? fs.mount.source : std::string(),
                                    sysfs.empty() ? std::string() : "/dev/" + BaseName(sysfs)}) {
        struct stat st {};
        if (!node.empty() && ::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == fs.device) {
            return node;
        }
    }
    return {};
}

// The paths of the devices after the first that an f2fs superblock lists (none for a file system on one
// device); false, with the reason, when the superblock cannot be read.
bool F2fsDevicePaths(const std::string& node, std::vector<std::string>& paths, std::string& why) {
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        why = std::strerror(errno);
        return false;
    }
    why = "no f2fs superblock";
    unsigned char super[kF2fsDevicesAt + kF2fsDevices * kF2fsDeviceBytes];
    bool found = false;
    for (off_t offset : kF2fsSuperOffsets) {
        if (::pread(fd, super, sizeof super, offset) == static_cast<ssize_t>(sizeof super) &&
            (super[0] | super[1] << 8 | super[2] << 16 | static_cast<unsigned long>(super[3]) << 24) ==
                F2FS_SUPER_MAGIC) {
            found = true;
            break;
        }
    }
    ::close(fd);
    if (!found) {
        return false;
    }
    for (size_t i = 0; i < kF2fsDevices; ++i) {
        const char* path = reinterpret_cast<const char*>(super + kF2fsDevicesAt + i * kF2fsDeviceBytes);
        std::string name(path, strnlen(path, kF2fsPathBytes));
        if (name.empty()) {
            break;
        }
        if (i > 0) {
            paths.push_back(name);
        }
    }
    why.clear();
    return true;
}

// Whether the file system's size (statfs) is no larger than the device at this sysfs folder (its `size`,
// in 512-byte sectors, a partition's own): an f2fs on several devices is the sum of them all, less only
// the blocks before its first segment (a few MiB), so one that fits on its first device is on it alone.
bool F2fsFitsOn(const FolderFileSystem& fs, const std::string& sysfs) {
    const std::string sectors = ReadFirstLine(sysfs + "/size");
    char* end = nullptr;
    const unsigned long long count = std::strtoull(sectors.c_str(), &end, 10);
    const bool known = !sectors.empty() && end != nullptr && *end == '\0' && count != 0;
    return known && fs.bytes != 0 && fs.bytes <= static_cast<uint64_t>(count) * 512;
}

// FileSystemDevices, and why the devices cannot all be known (empty when they can; the devices found
// are still returned).
std::vector<std::string> FileSystemDevicesWhy(const FolderFileSystem& fs, const DeviceProbe& probe,
                                              std::string& why);

void AddCountedDevices(const std::string& sysfs, const DeviceProbe& probe, int depth,
                       CountedDevices& counted);
void AddFileSystemCounted(const FolderFileSystem& fs, const DeviceProbe& probe, int depth,
                          CountedDevices& counted);

// The file system that holds `path`, opened as a path only; nothing when it cannot be opened.
std::optional<FolderFileSystem> DescribePath(const std::string& path) {
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd == -1) {
        return std::nullopt;
    }
    FolderFileSystem fs = DescribeOpenFileSystem(fd);
    ::close(fd);
    return fs;
}

// The file system of a path (a loop device's backing file).
void AddPathCounted(const std::string& path, const DeviceProbe& probe, int depth, CountedDevices& counted) {
    std::optional<FolderFileSystem> fs = DescribePath(path);
    if (!fs) {
        counted.uncheckedWhy = "no block device holds " + path;
        return;
    }
    AddFileSystemCounted(*fs, probe, depth, counted);
}

// What lies beneath the device: each device at the bottom counted, the file system of each loop device's
// backing file followed (a buffered loop device serves reads from that file's page cache).
void AddCountedDevices(const std::string& sysfs, const DeviceProbe& probe, int depth,
                       CountedDevices& counted) {
    if (!counted.uncheckedWhy.empty()) {
        return;
    }
    DeviceLeaves below = DeviceLeavesBelow(sysfs, probe, depth);
    if (!below.why.empty()) {
        counted.uncheckedWhy = below.why;
        return;
    }
    for (const DeviceLeaf& leaf : below.leaves) {
        if (!leaf.file.empty()) {
            AddPathCounted(leaf.examined, probe, leaf.depth + 1, counted);
        } else if (SplitSpaces(ReadFirstLine(leaf.device + "/stat")).size() < 7) {
            counted.uncheckedWhy = BaseName(leaf.device) + " has no counters";
        } else {
            AddOnce(counted.devices, leaf.device);
        }
        if (!counted.uncheckedWhy.empty()) {
            return;
        }
    }
}

void AddFileSystemCounted(const FolderFileSystem& fs, const DeviceProbe& probe, int depth,
                          CountedDevices& counted) {
    std::string why;
    std::vector<std::string> devices = FileSystemDevicesWhy(fs, probe, why);
    if (!why.empty()) {
        counted.uncheckedWhy = why;
        return;
    }
    if (devices.empty()) {
        counted.uncheckedWhy = "no block device holds it";
        return;
    }
    for (const std::string& device : devices) {
        AddCountedDevices(device, probe, depth, counted);
    }
}

// One decimal below 10 MiB, whole MiB above: "0", "0.5", "64".
std::string MegabyteText(uint64_t bytes) {
    double mib = static_cast<double>(bytes) / 1048576.0;
    char text[32];
    snprintf(text, sizeof text,
             mib < 10 && mib != static_cast<double>(static_cast<uint64_t>(mib)) ? "%.1f" : "%.0f", mib);
    return text;
}

} // namespace

FolderFileSystem DescribeOpenFileSystem(int fd) {
    FolderFileSystem fs;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fs;
    }
    fs.device = st.st_dev;
    struct statfs info {};
    if (::fstatfs(fd, &info) == 0) {
        fs.type = static_cast<unsigned long>(info.f_type);
        const auto unit = static_cast<uint64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
        fs.bytes = static_cast<uint64_t>(info.f_blocks) * unit;
    }
    if (fs.type == BTRFS_SUPER_MAGIC) {
        fs.btrfsFsid = BtrfsFsid(fd);
    }
    // The mount the descriptor is on, by its id: the line for this very mount, whatever covers its path now.
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) != 0) {
        for (MountEntry& m : ReadMountTable()) {
            if (static_cast<uint64_t>(m.mountId) == sx.stx_mnt_id) {
                fs.mount = std::move(m);
                fs.hasMount = true;
                break;
            }
        }
        return fs;
    }
    char where[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), where, sizeof where - 1);
    if (n > 0) {
        fs.hasMount = FindMountEntry(std::string(where, static_cast<size_t>(n)), fs.device, fs.mount);
    }
    return fs;
}

namespace {

std::vector<std::string> FileSystemDevicesWhy(const FolderFileSystem& fs, const DeviceProbe& probe,
                                              std::string& why) {
    why.clear();
    std::vector<std::string> devices;
    const std::string own = SysfsOfDevice(fs.device, probe);
    AddOnce(devices, own);
    if (!fs.btrfsFsid.empty()) {
        for (const std::string& device :
             DevicesListedIn(probe.sysRoot + "/fs/btrfs/" + fs.btrfsFsid + "/devices")) {
            AddOnce(devices, device);
        }
    }
    if (!own.empty() && (fs.type == BCACHEFS_SUPER_MAGIC || (fs.hasMount && fs.mount.fsType == "bcachefs"))) {
        for (const std::string& member : BcachefsMembers(own, probe)) {
            AddOnce(devices, member);
        }
    }
    if (fs.hasMount) {
        // A file system on several devices names them all in its source: "/dev/sda:/dev/sdb".
        const std::string& source = fs.mount.source;
        for (size_t start = 0; start < source.size();) {
            size_t end = source.find(':', start);
            if (end == std::string::npos) {
                end = source.size();
            }
            AddOnce(devices, SysfsOfDeviceName(source.substr(start, end - start), probe));
            start = end + 1;
        }
        // XFS keeps the data of realtime files on a device of its own.
        const std::string rtdev = MountOptionValue(fs.mount.superOptions, "rtdev");
        if (!rtdev.empty()) {
            AddOnce(devices, SysfsOfDeviceName(rtdev, probe));
        }
    }
    // An f2fs on several devices names only its first in the mount table; its superblock lists them all.
    if (!own.empty() && probe.superblocks == SuperblockReads::Allowed &&
        (fs.type == F2FS_SUPER_MAGIC || (fs.hasMount && fs.mount.fsType == "f2fs"))) {
        const std::string node = DeviceNodeOf(fs, own);
        std::vector<std::string> paths;
        std::string reason = node.empty() ? "no device node" : "";
        if (node.empty() || !F2fsDevicePaths(node, paths, reason)) {
            // A user who may not open the device node (root:disk 0660 on a desktop) cannot read the list.
            // A file system no larger than its first device has no room beyond it: its data is there alone.
            if (!F2fsFitsOn(fs, own)) {
                why = "the f2fs superblock on " + BaseName(own) + " cannot be read: " + reason;
            }
            return devices;
        }
        for (const std::string& path : paths) {
            const std::string device = SysfsOfDeviceName(path, probe);
            if (device.empty()) {
                why = "the f2fs device " + path + " on " + BaseName(own) + " is not found";
                return devices;
            }
            AddOnce(devices, device);
        }
    }
    return devices;
}

} // namespace

std::vector<std::string> FileSystemDevices(const FolderFileSystem& fs, const DeviceProbe& probe) {
    std::string why;
    return FileSystemDevicesWhy(fs, probe, why);
}

std::vector<std::string> BlockDevicesOf(const std::string& path, const DeviceProbe& probe) {
    std::optional<FolderFileSystem> fs = DescribePath(path);
    return fs ? FileSystemDevices(*fs, probe) : std::vector<std::string>();
}

CountedDevices DevicesToCount(const FolderFileSystem& fs, const DeviceProbe& probe) {
    CountedDevices counted;
    AddFileSystemCounted(fs, probe, 0, counted);
    if (!counted.uncheckedWhy.empty()) {
        counted.devices.clear();
    }
    return counted;
}

CountedDevices DevicesToCount(const std::string& path) {
    std::optional<FolderFileSystem> fs = DescribePath(path);
    return fs ? DevicesToCount(*fs) : CountedDevices{{}, "no block device holds it"};
}

std::string CountersOffText(const std::vector<std::string>& devices) {
    std::vector<std::string> off; // whole disks' names, each once
    for (const std::string& device : devices) {
        // A partition counts in its whole disk's queue; a device without the switch counts.
        std::string flag = ReadFirstLine(device + "/queue/iostats");
        if (flag.empty()) {
            flag = ReadFirstLine(WholeDisk(device) + "/queue/iostats");
        }
        if (flag == "0") {
            AddOnce(off, BaseName(WholeDisk(device)));
        }
    }
    std::string text;
    for (const std::string& name : off) {
        text += (text.empty() ? "counters are off on " : ", ") + name;
    }
    return text;
}

bool ReadDeviceTraffic(const std::vector<std::string>& devices, DeviceTraffic& traffic) {
    traffic = {};
    if (devices.empty()) {
        return false;
    }
    for (const std::string& device : devices) {
        std::vector<std::string> fields = SplitSpaces(ReadFirstLine(device + "/stat"));
        if (fields.size() < 7) {
            return false;
        }
        char* end = nullptr;
        unsigned long long read = strtoull(fields[2].c_str(), &end, 10);
        unsigned long long written = strtoull(fields[6].c_str(), &end, 10);
        traffic.bytesRead += static_cast<uint64_t>(read) * 512;
        traffic.bytesWritten += static_cast<uint64_t>(written) * 512;
    }
    return true;
}

std::string DeviceNamesText(const std::vector<std::string>& devices) {
    std::string text = devices.size() == 1 ? "the disk " : "the disks ";
    for (size_t i = 0; i < devices.size(); ++i) {
        text += (i == 0 ? "" : ", ") + BaseName(devices[i]);
    }
    return text;
}

std::string DeviceShortfallText(const DeviceTraffic& device, uint64_t passRead, uint64_t passWritten,
                                const std::string& devicesText) {
    // Under 90%: file system metadata, readahead and other programs' I/O only add to the counters.
    auto shortOf = [](uint64_t reached, uint64_t moved) {
        return moved != 0 && reached < moved - moved / 10;
    };
    if (shortOf(device.bytesRead, passRead)) {
        return "only " + MegabyteText(device.bytesRead) + " of " + MegabyteText(passRead) +
               " MB of this read pass reached " + devicesText + ": it was served from memory";
    }
    if (shortOf(device.bytesWritten, passWritten)) {
        return "only " + MegabyteText(device.bytesWritten) + " of " + MegabyteText(passWritten) +
               " MB of this write pass reached " + devicesText + ": it was kept in memory";
    }
    return {};
}

std::string UncheckedPassesText(const std::string& why) {
    return "The disk's own counters cannot be read for this folder (" + why +
           "): the passes are not checked against them";
}

PassDeviceCounters::PassDeviceCounters(const std::string& folder)
    : PassDeviceCounters(DevicesToCount(folder)) {}

PassDeviceCounters::PassDeviceCounters(CountedDevices devices)
    : m_devices(std::move(devices.devices)), m_why(std::move(devices.uncheckedWhy)) {
    start();
}

void PassDeviceCounters::start() {
    if (m_why.empty()) {
        m_why = CountersOffText(m_devices);
    }
    m_counted = m_why.empty() && ReadDeviceTraffic(m_devices, m_start);
    if (m_why.empty() && !m_counted) {
        m_why = "no counters on " + DeviceNamesText(m_devices);
    }
    if (m_counted) {
        m_names = DeviceNamesText(m_devices);
    }
}

bool PassDeviceCounters::finish() {
    DeviceTraffic now;
    if (m_counted) {
        // Counters switched off during the pass missed some of it.
        m_why = CountersOffText(m_devices);
        m_counted = m_why.empty() && ReadDeviceTraffic(m_devices, now);
    }
    if (!m_counted) {
        m_traffic = {};
        return false;
    }
    // A counter that went back (a device removed and added again) tells nothing.
    m_counted = now.bytesRead >= m_start.bytesRead && now.bytesWritten >= m_start.bytesWritten;
    m_traffic.bytesRead = m_counted ? now.bytesRead - m_start.bytesRead : 0;
    m_traffic.bytesWritten = m_counted ? now.bytesWritten - m_start.bytesWritten : 0;
    return m_counted;
}

std::string PassDeviceCounters::shortfall(uint64_t passRead, uint64_t passWritten) const {
    return m_counted ? DeviceShortfallText(m_traffic, passRead, passWritten, m_names) : std::string();
}
