#include "benchmark/device_walk.h"

#include "common/text_helpers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The backing file of the loop device at this sysfs folder (or of a partition of one), " (deleted)" taken
// off; empty for a device that is no loop device.
std::string LoopBackingFile(const std::string& sysfs) {
    std::string backing = ReadFirstLine(WholeDisk(sysfs) + "/loop/backing_file");
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() &&
        backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0) {
        backing.resize(backing.size() - deleted.size());
    }
    return backing;
}

// The first reason why something beneath is not known is kept; the rest of the walk goes on.
void Unknown(DeviceLeaves& found, const std::string& why) {
    if (found.why.empty()) {
        found.why = why;
    }
}

void Walk(const std::string& sysfs, const DeviceProbe& probe, int depth, std::vector<DeviceAbove>& above,
          DeviceLeaves& found) {
    if (depth > kMaxDeviceDepth) {
        Unknown(found, "the devices under " + BaseName(sysfs) + " are nested too deep");
        return;
    }
    const std::string backing = LoopBackingFile(sysfs);
    if (!backing.empty()) {
        above.push_back({sysfs, true});
        struct stat st {};
        const bool named = ::stat(backing.c_str(), &st) == 0;
        if (named && S_ISBLK(st.st_mode)) {
            // A loop device over a block device (/dev/zram0, another loop device): that device holds the
            // data. The node's own file system (devtmpfs) holds none of it.
            const std::string below = SysfsOfDevice(st.st_rdev, probe);
            if (below.empty()) {
                Unknown(found, "the device " + backing + " under " + BaseName(sysfs) + " is not found");
            } else {
                Walk(below, probe, depth + 1, above, found);
            }
        } else {
            DeviceLeaf leaf;
            leaf.file = backing;
            leaf.examined = named ? backing : backing.substr(0, backing.find_last_of('/') + 1);
            leaf.above = above;
            leaf.depth = depth;
            found.leaves.push_back(std::move(leaf));
        }
        above.pop_back();
        return;
    }
    const std::string whole = WholeDisk(sysfs);
    // An NVMe multipath head: its paths carry the I/O (the head itself counts nothing on older kernels);
    // dm and md devices: what they are made of.
    for (const char* list : {"/multipath", "/slaves"}) {
        const std::vector<std::string> devices = DevicesListedIn(whole + list);
        if (devices.empty()) {
            continue;
        }
        above.push_back({sysfs, false});
        for (const std::string& device : devices) {
            Walk(device, probe, depth + 1, above, found);
        }
        above.pop_back();
        return;
    }
    DeviceLeaf leaf;
    leaf.device = sysfs;
    leaf.above = above;
    leaf.depth = depth;
    found.leaves.push_back(std::move(leaf));
}

} // namespace

DeviceLeaves DeviceLeavesBelow(const std::string& sysfs, const DeviceProbe& probe, int depth) {
    DeviceLeaves found;
    if (sysfs.empty()) {
        return found;
    }
    std::vector<DeviceAbove> above;
    Walk(sysfs, probe, depth, above, found);
    return found;
}

std::string SysfsOfDevice(dev_t device, const DeviceProbe& probe) {
    return RealPath(probe.sysRoot + "/dev/block/" + std::to_string(major(device)) + ":" +
                    std::to_string(minor(device)));
}

std::string SysfsOfBlockNode(const std::string& node, const DeviceProbe& probe) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return {};
    }
    return SysfsOfDevice(st.st_rdev, probe);
}

std::string DeviceKernelName(dev_t device) {
    return BaseName(SysfsOfDevice(device, {}));
}

std::string WholeDisk(const std::string& sysfs) {
    if (!ReadFirstLine(sysfs + "/partition").empty()) {
        return sysfs.substr(0, sysfs.find_last_of('/'));
    }
    return sysfs;
}

std::vector<std::string> DevicesListedIn(const std::string& folder) {
    std::vector<std::string> devices;
    for (const std::string& entry : FolderEntries(folder)) {
        std::string device = RealPath(folder + "/" + entry);
        if (!device.empty()) {
            devices.push_back(device);
        }
    }
    return devices;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
