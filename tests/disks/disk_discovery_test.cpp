// Discovery on this very machine: the disk holding the build folder is found with the volume that
// contains it, with sound values.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "disks/disk_discovery.h"
#include "disks/exec_tools.h"
#include "disks_test_support.h"

using nlohmann::json;

namespace {

// The whole disk beneath the device that holds a path, from /sys/dev/block: "vda", "sda", "nvme0n1".
std::string WholeDiskOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {};
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    char resolved[PATH_MAX];
    if (!realpath(sys.c_str(), resolved))
        return {};
    std::filesystem::path device(resolved);
    if (std::filesystem::exists(device / "partition"))
        device = device.parent_path();
    return device.filename().string();
}

} // namespace

TEST(DisksMachine, BuildFolderDiskAndVolume) {
    const std::string resources = disks_test::ResourcesDir();
    const std::string build = std::filesystem::canonical(disks_test::BinaryDir()).string();
    const std::string holder = WholeDiskOf(build);
    if (holder.empty() || holder.rfind("dm-", 0) == 0 || holder.rfind("md", 0) == 0)
        GTEST_SKIP() << "the build folder is not directly on a disk partition: " << holder;

    // The SMART tool is run by its path in the resources directory, the program's working directory.
    const auto previous = std::filesystem::current_path();
    if (!resources.empty())
        std::filesystem::current_path(resources);
    const std::vector<Disk> disks = GetPhysicalDisks();
    std::filesystem::current_path(previous);

    const Disk* disk = nullptr;
    for (const Disk& d : disks) {
        EXPECT_TRUE(json::parse(d.json).is_object());
        EXPECT_EQ(d.identifier.rfind("loop", 0), std::string::npos);
        EXPECT_EQ(d.identifier.rfind("zram", 0), std::string::npos);
        if (d.identifier == holder)
            disk = &d;
    }
    ASSERT_NE(disk, nullptr) << "no disk " << holder << " among " << disks.size();
    EXPECT_GT(disk->capacity, 0u);
    EXPECT_GT(disk->blockSize, 0u);
    EXPECT_NE(disk->busProtocol, "Unknown");
    EXPECT_TRUE(disk->SMARTStatus == "Verified" || disk->SMARTStatus == "Failing" ||
                disk->SMARTStatus == "Not Supported")
        << disk->SMARTStatus;
    const std::string seq = disks_test::ReadFile("/sys/block/" + holder + "/diskseq");
    if (!seq.empty()) {
        EXPECT_EQ(disk->id32, std::atoi(seq.c_str()));
    }

    // The volume containing the build folder: the one with the longest mount point above it.
    const Volume* volume = nullptr;
    for (const Volume& v : disk->volumes) {
        const bool contains = v.path == "/" || build == v.path || build.rfind(v.path + "/", 0) == 0;
        if (contains && (!volume || v.path.size() > volume->path.size()))
            volume = &v;
    }
    ASSERT_NE(volume, nullptr);
    struct statvfs s;
    ASSERT_EQ(statvfs(volume->path.c_str(), &s), 0);
    EXPECT_EQ(volume->capacity, static_cast<uint64_t>(s.f_blocks) * s.f_frsize);
    const double free = static_cast<double>(s.f_bavail) * s.f_frsize;
    EXPECT_NEAR(static_cast<double>(volume->freeSpace), free, 2e9); // others write on this disk meanwhile
    EXPECT_NE(volume->FSName, "Unknown");
    EXPECT_TRUE(volume->encrypted == "Yes" || volume->encrypted == "No");
    EXPECT_TRUE(VolumeLivesOnDisk(disk->identifier, volume->physicalDisk)) << volume->physicalDisk;
    ASSERT_FALSE(volume->resolvedPath.empty());
    EXPECT_EQ(volume->resolvedPath.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(volume->resolvedPath)) << volume->resolvedPath;
    const json record = json::parse(volume->json);
    EXPECT_EQ(record["path"], volume->path);
    EXPECT_EQ(record["capacity"], volume->capacity);
}

TEST(DisksMachine, InformationShorthands) {
    const std::string build = std::filesystem::canonical(disks_test::BinaryDir()).string();
    const std::string holder = WholeDiskOf(build);
    if (holder.empty() || holder.rfind("dm-", 0) == 0 || holder.rfind("md", 0) == 0)
        GTEST_SKIP() << "the build folder is not directly on a disk partition: " << holder;

    const json disk = GetDiskInfoPlist(holder);
    EXPECT_EQ(disk["DeviceIdentifier"], holder);
    EXPECT_GT(disk["TotalSize"].get<uint64_t>(), 0u);
    EXPECT_TRUE(GetDiskInfoPlist("no-such-disk").contains("ErrorMessage"));

    const json root = GetVolumeInfoPlist("/");
    if (!root.contains("ErrorMessage")) {
        EXPECT_EQ(root["MountPoint"], "/");
        EXPECT_EQ(GetVolumeInfoPlist(root["VolumeName"].get<std::string>())["MountPoint"], "/");
    }
    EXPECT_EQ(GetVolumeInfoPlist("no such volume")["ErrorMessage"], "Could not find volume: no such volume");
}

// Discovery with stand-in tools: lsblk (first on PATH) lists four disks, and the SMART tool at the
// resources path answers every health read at once but one, which hangs. The hanging read costs
// discovery one time limit, not one per disk, and the other disks' health is read all the same.
TEST(DisksMachine, OneHangingHealthReadHoldsDiscoveryUpForOneLimit) {
    disks_test::ScratchDir dir;
    const auto bin = dir.path() / "bin";
    const auto tools = dir.path() / "Resources/assets/tools";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(tools);
    std::string devices;
    for (const char* name : {"sdw", "sdx", "sdy", "sdz"}) {
        if (!devices.empty())
            devices += ",";
        devices += std::string(R"({"name": ")") + name + R"(", "kname": ")" + name + R"(", "path": "/dev/)" +
                   name + R"(", "maj:min": "259:9)" + std::to_string(name[2] - 'w') +
                   R"(", "type": "disk", "size": 1000204886016, "ro": false, "rm": false, "hotplug": false,)"
                   R"( "rota": false, "tran": "sata", "subsystems": "block:scsi:pci", "model": "Stand-in )" +
                   name + R"(", "log-sec": 512, "fstype": null, "label": null})";
    }
    disks_test::WriteFile(dir.path() / "lsblk.json", R"({"blockdevices": [)" + devices + "]}");
    disks_test::WriteFile(bin / "lsblk", "#!/bin/sh\ncat '" + (dir.path() / "lsblk.json").string() + "'\n");
    // The health read of sdx never ends by itself; the others pass.
    disks_test::WriteFile(tools / "smartctl", "#!/bin/sh\n"
                                              "for a in \"$@\"; do device=\"$a\"; done\n"
                                              "echo \"$device\" >> '" +
                                                  (dir.path() / "runs").string() +
                                                  "'\n"
                                                  "if [ \"$device\" = /dev/sdx ]; then sleep 60; fi\n"
                                                  "printf '{\"smart_status\": {\"passed\": true}}'\n");
    chmod((bin / "lsblk").c_str(), 0755);
    chmod((tools / "smartctl").c_str(), 0755);

    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "Resources");
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Disk> disks = GetPhysicalDisks();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::current_path(previous);
    setenv("PATH", savedPath.c_str(), 1);

    ASSERT_EQ(disks.size(), 4u);
    for (const Disk& d : disks)
        EXPECT_EQ(d.SMARTStatus, d.identifier == "sdx" ? "Not Supported" : "Verified") << d.identifier;
    const std::string runs = disks_test::ReadFile(dir.path() / "runs");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 4) << "one health read per disk:\n" << runs;
    // One time limit, and a little for the tools themselves.
    EXPECT_GE(seconds, kToolTimeoutSeconds - 0.5);
    EXPECT_LT(seconds, kToolTimeoutSeconds + 2.5) << "the hanging read held the others up";
}
