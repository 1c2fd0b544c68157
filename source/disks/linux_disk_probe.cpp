// The platform calls of the Linux disk tool: lsblk, mountinfo, statvfs, access, sysfs and smartctl.
#include "disks/linux_disk_probe.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/text_helpers.h"
#include "disks/exec_tools.h"
#include "disks/linux_disk_tool.h" // LsblkCommand

namespace {

int64_t ReadDiskSequence(const std::string& kname) {
    if (kname.empty() || kname == "." || kname == ".." || kname.find('/') != std::string::npos)
        return -1;
    const std::string text = ReadTextFile("/sys/block/" + kname + "/diskseq");
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return -1;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// A folder with its links resolved, so that it can be matched against mount points; empty when it
// cannot be found.
std::string ResolvedFolder(const std::string& folder) {
    if (folder.empty())
        return {};
    char resolved[PATH_MAX];
    return realpath(folder.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

DiskProbe SystemDiskProbe() {
    DiskProbe probe;
    probe.lsblkJson = [] { return ExecAndCapture(LsblkCommand(), '\0'); };
    probe.mountInfo = [] { return ReadTextFile("/proc/self/mountinfo"); };
    probe.homeFolder = [] { return ResolvedFolder(HomeFolder()); };
    probe.varTmpFolder = [] { return ResolvedFolder("/var/tmp"); };
    probe.fileSystemStats = [](const std::string& path, uint64_t& size, uint64_t& free) {
        struct statvfs s;
        if (statvfs(path.c_str(), &s) != 0)
            return errno;
        size = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
        free = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
        return 0;
    };
    probe.writable = [](const std::string& folder) { return access(folder.c_str(), W_OK) == 0; };
    probe.diskSequence = ReadDiskSequence;
    probe.smartHealth = [](const std::string& devicePath, bool nvme) {
        // The health log is read too on NVMe disks, for their device-specific values.
        Command command{kSmartToolPath, "-H", "-j"};
        if (nvme)
            command.push_back("-A");
        command.push_back(devicePath);
        return ExecAndCapture(command, '\0');
    };
    return probe;
}

std::string FindDiskBySequence(int32_t sequence) {
    DIR* dir = opendir("/sys/block");
    if (!dir)
        return {};
    std::string found;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && ReadDiskSequence(name) == sequence) {
            found = "/dev/" + name;
            break;
        }
    }
    closedir(dir);
    return found;
}
