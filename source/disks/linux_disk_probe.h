// The platform calls of the Linux disk tool (defined in linux_disk_probe.cpp): lsblk, mountinfo, the home
// folder and /var/tmp, statvfs, access, the disk sequence numbers under /sys/block and smartctl's health
// report, behind replaceable functions so that the tool's logic can be fed fixed inputs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// The SMART tool in the resources directory (the working directory), as the SMART report runs it.
inline constexpr char kSmartToolPath[] = "../Resources/assets/tools/smartctl";

// The platform calls the tool makes, as replaceable functions so that tests can give fixed inputs.
struct DiskProbe {
    std::function<std::string()> lsblkJson;    // lsblk output (noOutputText when it fails)
    std::function<std::string()> mountInfo;    // text of /proc/self/mountinfo
    std::function<std::string()> homeFolder;   // $HOME with links resolved, empty when unknown
    std::function<std::string()> varTmpFolder; // /var/tmp with links resolved, empty when there is none
    // statvfs: bytes in the file system and bytes free for unprivileged users; 0 or an errno value.
    std::function<int(const std::string& path, uint64_t& size, uint64_t& free)> fileSystemStats;
    std::function<bool(const std::string& folder)> writable;       // access(W_OK)
    std::function<int64_t(const std::string& kname)> diskSequence; // /sys/block/<kname>/diskseq, -1 if none
    std::function<std::string(const std::string& devicePath, bool nvme)> smartHealth; // smartctl -H -j output
};

// The probe of this machine.
DiskProbe SystemDiskProbe();

// Finds the device node ("/dev/vda") of the whole disk with that disk sequence number through
// /sys/block/*/diskseq; empty when there is none.
std::string FindDiskBySequence(int32_t sequence);
