#include "benchmark/ram_folder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <linux/magic.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <vector>

namespace {

constexpr int kMaxDepth = 8; // loop on overlay on loop ...: deep enough, and no cycle runs forever

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mountinfo writes spaces, tabs, newlines, backslashes (and, in overlay's options, commas) as \ooo.
std::string DecodeOctalEscapes(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string> SplitSpaces(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::string RamBacking(const std::string& path, int depth);

// The overlay mounted where `path` lies: its entry in mountinfo has the path's device number and the
// longest mount point that holds the path.
std::string OverlayUpperOf(const std::string& path, dev_t device) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        return {};
    }
    const std::string where = resolved;
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::ifstream in("/proc/self/mountinfo");
    std::string best;
    size_t bestLength = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = SplitSpaces(line);
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") {
            ++dash;
        }
        if (fields.size() < 6 || dash + 3 >= fields.size() || fields[2] != number) {
            continue;
        }
        std::string mountPoint = DecodeOctalEscapes(fields[4]);
        bool holds =
            mountPoint == "/" || where == mountPoint ||
            (where.compare(0, mountPoint.size(), mountPoint) == 0 && where[mountPoint.size()] == '/');
        if (holds && mountPoint.size() >= bestLength) {
            bestLength = mountPoint.size();
            best = MountOptionValue(fields[dash + 3], "upperdir");
        }
    }
    return best;
}

// The sysfs folder of a block device, whole disk or partition.
std::string SysfsOfDevice(dev_t device) {
    std::string link =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char resolved[PATH_MAX];
    return ::realpath(link.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What keeps the block device of this sysfs folder in memory, following the devices beneath it.
std::string DeviceRamBacking(const std::string& sysfs, int depth) {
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
    std::string backing = ReadFirstLine(folder + "/loop/backing_file");
    if (!backing.empty()) {
        const std::string deleted = " (deleted)";
        if (backing.size() > deleted.size() &&
            backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0) {
            backing.resize(backing.size() - deleted.size());
        }
        // A removed backing file can no longer be examined by name: its folder still tells.
        std::string examined = backing;
        struct stat st {};
        if (::stat(examined.c_str(), &st) != 0) {
            examined = examined.substr(0, examined.find_last_of('/') + 1);
        }
        std::string below = RamBacking(examined, depth + 1);
        if (!below.empty()) {
            return "the loop device " + name + " whose file " + backing + " is on " + below;
        }
        return {};
    }
    // Device mapper and md devices: the devices they are made of.
    DIR* dir = ::opendir((folder + "/slaves").c_str());
    if (!dir) {
        return {};
    }
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        std::string slave = entry->d_name;
        if (slave == "." || slave == "..") {
            continue;
        }
        char resolved[PATH_MAX];
        std::string link = folder + "/slaves/" + slave;
        if (!::realpath(link.c_str(), resolved)) {
            continue;
        }
        std::string below = DeviceRamBacking(resolved, depth + 1);
        if (!below.empty()) {
            found = name + " on " + below;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string RamBacking(const std::string& path, int depth) {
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
        std::string upper = OverlayUpperOf(path, st.st_dev);
        if (upper.empty() || !IsDirectory(upper)) {
            return {};
        }
        std::string below = RamBacking(upper, depth + 1);
        return below.empty() ? std::string() : "an overlay whose upper folder " + upper + " is on " + below;
    }
    return DeviceRamBacking(SysfsOfDevice(st.st_dev), depth);
}

} // namespace

std::string MountOptionValue(std::string_view superOptions, std::string_view key) {
    size_t start = 0;
    while (start <= superOptions.size()) {
        size_t end = superOptions.find(',', start);
        if (end == std::string_view::npos) {
            end = superOptions.size();
        }
        std::string_view option = superOptions.substr(start, end - start);
        if (option.size() > key.size() && option.compare(0, key.size(), key) == 0 &&
            option[key.size()] == '=') {
            return DecodeOctalEscapes(option.substr(key.size() + 1));
        }
        start = end + 1;
    }
    return {};
}

std::string RamBackingOf(const std::string& path) {
    return RamBacking(path, 0);
}
