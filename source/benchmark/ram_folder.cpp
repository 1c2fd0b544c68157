#include "benchmark/ram_folder.h"

#include "benchmark/device_counters.h"
#include "common/mounts.h"
#include "common/text_helpers.h"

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

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RamBacking(const std::string& path, int depth, const DeviceProbe& probe);

// A RAM disk's kernel name: zram0, ram0 (brd).
bool IsRamDisk(const std::string& name) {
    return name.rfind("zram", 0) == 0 || (name.rfind("ram", 0) == 0 && name.size() > 3 &&
                                          name.find_first_not_of("0123456789", 3) == std::string::npos);
}

// What keeps the block device of this sysfs folder in memory, following the devices beneath it: the
// first of them that is a RAM disk or a loop device's file in memory, with the way down to it ("dm-0 on
// the loop device loop3 whose file /tmp/x.img is on tmpfs").
std::string DeviceRamBacking(const std::string& sysfs, int depth, const DeviceProbe& probe) {
    for (const DeviceLeaf& leaf : DeviceLeavesBelow(sysfs, probe, depth).leaves) {
        std::string text;
        if (leaf.file.empty()) {
            const std::string name = BaseName(WholeDisk(leaf.device));
            text = IsRamDisk(name) ? "the RAM disk " + name : "";
        } else {
            const std::string below = RamBacking(leaf.examined, leaf.depth + 1, probe);
            text = below.empty() ? "" : "whose file " + leaf.file + " is on " + below;
        }
        if (text.empty()) {
            continue;
        }
        // Named from the bottom up: a loop device over what its text says, anything else on it.
        for (auto it = leaf.above.rbegin(); it != leaf.above.rend(); ++it) {
            const std::string name = BaseName(WholeDisk(it->sysfs));
            const bool ofFile = it == leaf.above.rbegin() && !leaf.file.empty();
            text =
                it->loop ? "the loop device " + name + (ofFile ? " " : " on ") + text : name + " on " + text;
        }
        return text;
    }
    return {};
}

std::string RamBacking(const std::string& path, int depth, const DeviceProbe& probe) {
    if (depth > kMaxDeviceDepth) {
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
