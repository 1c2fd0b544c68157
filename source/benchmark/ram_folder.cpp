#include "benchmark/ram_folder.h"

#include "benchmark/device_counters.h"
#include "common/mounts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <vector>

namespace {

constexpr int kMaxDepth = 8; // loop on overlay on loop ...: deep enough, and no cycle runs forever

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RamBacking(const std::string& path, int depth, const DeviceProbe& probe);

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What keeps the block device of this sysfs folder in memory, following the devices beneath it.
std::string DeviceRamBacking(const std::string& sysfs, int depth, const DeviceProbe& probe) {
    if (sysfs.empty() || depth > kMaxDepth) {
        return {};
    }
    std::string folder = sysfs;
    if (!ReadFirstLine(folder + "/partition").empty()) {
        folder = folder.substr(0, folder.find_last_of('/')); // a partition: the disk holds the answers
    }
    const std::string name = BaseName(folder);
    if (name.rfind("zram", 0) == 0 || (name.rfind("ram", 0) == 0 && name.size() > 3 &&
                                       name.find_first_not_of("0123456789", 3) == std::string::npos)) {
        return "the RAM disk " + name;
    }
    const std::string backing = LoopBackingFile(folder);
    if (!backing.empty()) {
        // A loop device over a block device (/dev/zram0, another loop device): that device tells. The
        // node's own file system (devtmpfs) says nothing of it.
        const std::string device = SysfsOfBlockNode(backing, probe);
        if (!device.empty()) {
            std::string below = DeviceRamBacking(device, depth + 1, probe);
            return below.empty() ? std::string() : "the loop device " + name + " on " + below;
        }
        // A removed backing file can no longer be examined by name: its folder still tells.
        std::string examined = backing;
        struct stat st {};
        if (::stat(examined.c_str(), &st) != 0) {
            examined = examined.substr(0, examined.find_last_of('/') + 1);
        }
        std::string below = RamBacking(examined, depth + 1, probe);
        if (!below.empty()) {
            return "the loop device " + name + " whose file " + backing + " is on " + below;
        }
        return {};
    }
    // Device mapper and md devices: the devices they are made of.
    for (const std::string& slave : DevicesListedIn(folder + "/slaves")) {
        std::string below = DeviceRamBacking(slave, depth + 1, probe);
        if (!below.empty()) {
            return name + " on " + below;
        }
    }
    return {};
}

std::string RamBacking(const std::string& path, int depth, const DeviceProbe& probe) {
    if (depth > kMaxDepth) {
        return {};
    }
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        return {};
    }
    const auto type = static_cast<unsigned long>(info.f_type);
    if (type == TMPFS_MAGIC) {
        return "tmpfs";
    }
    if (type == RAMFS_MAGIC) {
        return "ramfs";
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    if (type == OVERLAYFS_SUPER_MAGIC) {
        MountEntry entry;
        std::string upper =
            FindMountEntry(path, st.st_dev, entry) ? MountOptionValue(entry.superOptions, "upperdir") : "";
        if (upper.empty() || !IsDirectory(upper)) {
            return {};
        }
        std::string below = RamBacking(upper, depth + 1, probe);
        return below.empty() ? std::string() : "an overlay whose upper folder " + upper + " is on " + below;
    }
    // Every device the file system is on: one of them in memory keeps some of the test file there.
    for (const std::string& device : BlockDevicesOf(path, probe)) {
        std::string kind = DeviceRamBacking(device, depth, probe);
        if (!kind.empty()) {
            return kind;
        }
    }
    return {};
}

} // namespace

std::string RamBackingOf(const std::string& path, SuperblockReads superblocks) {
    DeviceProbe probe;
    probe.superblocks = superblocks;
    return RamBacking(path, 0, probe);
}

std::string FuseTypeOf(const std::string& path) {
    return FuseMountOf(path).type;
}

FuseMount FuseMountOf(const std::string& path) {
    FuseMount fuse;
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0 || static_cast<unsigned long>(info.f_type) != FUSE_SUPER_MAGIC) {
        return fuse;
    }
    fuse.type = "fuse";
    struct stat st {};
    MountEntry entry;
    if (::stat(path.c_str(), &st) == 0 && FindMountEntry(path, st.st_dev, entry)) {
        if (!entry.fsType.empty()) {
            fuse.type = entry.fsType;
        }
        struct stat source {};
        fuse.onDisk = entry.fsType == "fuseblk" ||
                      (::stat(entry.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode));
    }
    return fuse;
}
