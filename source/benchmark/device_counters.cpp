#include "benchmark/device_counters.h"

#include "common/mounts.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr int kMaxDepth = 8; // loop on btrfs on loop ...: deep enough, and no cycle runs forever

std::vector<std::string> SplitSpaces(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The sysfs folder of a block device, whole disk or partition; empty for a number no block device has.
std::string SysfsOfDevice(dev_t device) {
    return RealPath("/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)));
}

void AddOnce(std::vector<std::string>& devices, const std::string& device) {
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
        devices.push_back(device);
    }
}

// Every device of the btrfs file system that `path` is on, from its fsid.
std::vector<std::string> BtrfsDevicesOf(const std::string& path) {
    std::vector<std::string> devices;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) {
        return devices;
    }
    btrfs_ioctl_fs_info_args info{};
    bool known = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
    ::close(fd);
    if (!known) {
        return devices;
    }
    char fsid[37];
    const unsigned char* u = info.fsid;
    snprintf(fsid, sizeof fsid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0],
             u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    const std::string folder = std::string("/sys/fs/btrfs/") + fsid + "/devices";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return devices;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string device = RealPath(folder + "/" + name);
        if (!device.empty()) {
            AddOnce(devices, device);
        }
    }
    ::closedir(dir);
    std::sort(devices.begin(), devices.end());
    return devices;
}

// The block device a mount names as its source ("/dev/sdb1"), when it is one.
std::string SourceDeviceOf(const std::string& path, dev_t device) {
    MountEntry entry;
    if (!FindMountEntry(path, device, entry) || entry.source.rfind("/dev/", 0) != 0) {
        return {};
    }
    struct stat st {};
    if (::stat(entry.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return {};
    }
    return SysfsOfDevice(st.st_rdev);
}

bool AddCountedDevices(const std::string& path, int depth, std::vector<std::string>& counted) {
    if (depth > kMaxDepth) {
        return false;
    }
    std::vector<std::string> devices = BlockDevicesOf(path);
    if (devices.empty()) {
        return false;
    }
    for (const std::string& device : devices) {
        std::string backing = LoopBackingFile(device);
        if (backing.empty()) {
            AddOnce(counted, device);
            continue;
        }
        // A removed backing file can no longer be examined by name: its folder still tells.
        struct stat st {};
        if (::stat(backing.c_str(), &st) != 0) {
            backing = backing.substr(0, backing.find_last_of('/') + 1);
        }
        if (!AddCountedDevices(backing, depth + 1, counted)) {
            return false;
        }
    }
    return true;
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

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string LoopBackingFile(const std::string& sysfs) {
    std::string folder = sysfs;
    if (!ReadFirstLine(folder + "/partition").empty()) {
        folder = folder.substr(0, folder.find_last_of('/'));
    }
    std::string backing = ReadFirstLine(folder + "/loop/backing_file");
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() &&
        backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0) {
        backing.resize(backing.size() - deleted.size());
    }
    return backing;
}

std::vector<std::string> BlockDevicesOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    std::string own = SysfsOfDevice(st.st_dev);
    if (!own.empty()) {
        return {own};
    }
    struct statfs info {};
    if (::statfs(path.c_str(), &info) == 0 && static_cast<unsigned long>(info.f_type) == BTRFS_SUPER_MAGIC) {
        std::vector<std::string> devices = BtrfsDevicesOf(path);
        if (!devices.empty()) {
            return devices;
        }
    }
    std::string source = SourceDeviceOf(path, st.st_dev);
    if (!source.empty()) {
        return {source};
    }
    return {};
}

std::vector<std::string> CountedDevicesOf(const std::string& path) {
    std::vector<std::string> counted;
    if (!AddCountedDevices(path, 0, counted)) {
        counted.clear();
    }
    return counted;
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

PassDeviceCounters::PassDeviceCounters(const std::string& folder) : m_devices(CountedDevicesOf(folder)) {
    m_counted = ReadDeviceTraffic(m_devices, m_start);
    if (m_counted) {
        m_names = DeviceNamesText(m_devices);
    }
}

bool PassDeviceCounters::finish() {
    DeviceTraffic now;
    m_counted = m_counted && ReadDeviceTraffic(m_devices, now);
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
