// Every pass checked against the counters of the block devices under the test folder: a pass that the
// disk did not see fails with both figures, and a pass on a real disk is never flagged. The served-from-
// memory case is a real one: ext4 and btrfs on a loop device without direct I/O, whose reads come from
// the image's page cache (root only, in a private mount namespace).
#include "benchmark/benchmark.h"
#include "benchmark/benchmark_run.h"
#include "benchmark/device_counters.h"

#include "benchmark_test_support.h"
#include "io_stats_switch.h"
#include "mounted_images.h"
#include "sysfs_fixture.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <optional>
#include <regex>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using benchmark_test::InPrivateMounts;
using benchmark_test::IoStatsSwitch;
using benchmark_test::KernelHasFileSystem;
using benchmark_test::RunQuietly;
using benchmark_test::SysfsFixture;
using benchmark_test::TempFolder;
using benchmark_test::ZramDevice;
using Result = BenchmarkInterface::Result;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// One write and read pass of `fileSize` bytes in `folder`, as the program runs it; "write ok" or its
// reason, then the same for the read pass.
std::string RunOnce(const std::string& folder, uint64_t fileSize) {
    BenchmarkParameters request;
    request.benchmarkFolder = folder;
    request.fileSize = fileSize;
    request.buffSize = kMiB;
    request.iterations = 1;
    request.numThreads = 1;
    Result progress;
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    status.runFuture.get();
    if (!status.runError.empty() || status.writeResults.size() != 1 || status.readResults.size() != 1) {
        return "run: " + status.runError;
    }
    auto verdict = [](const Result& r) { return r.success ? std::string("ok") : r.error; };
    return "write " + verdict(status.writeResults[0]) + ", read " + verdict(status.readResults[0]);
}

// The devices' names, or why a pass on them would be unchecked (as PassDeviceCounters says it).
std::string Names(const CountedDevices& counted) {
    std::string text;
    for (const std::string& device : counted.devices) {
        text += (text.empty() ? "" : " ") + device.substr(device.find_last_of('/') + 1);
    }
    const std::string why =
        counted.uncheckedWhy.empty() ? CountersOffText(counted.devices) : counted.uncheckedWhy;
    return why.empty() ? text : "unchecked: " + why;
}

} // namespace

TEST(DeviceCounters, ShortfallTexts) {
    struct Case {
        uint64_t deviceRead, deviceWritten, passRead, passWritten;
        const char* text;
    } cases[] = {
        {0, 0, 64 * kMiB, 0,
         "only 0 of 64 MB of this read pass reached the disk sdb: it was served from memory"},
        {5 * kMiB, 0, 64 * kMiB, 0,
         "only 5 of 64 MB of this read pass reached the disk sdb: it was served from "
         "memory"},
        {kMiB / 2, 0, 4 * kMiB, 0,
         "only 0.5 of 4 MB of this read pass reached the disk sdb: it was served from "
         "memory"},
        {0, 12 * kMiB, 0, 16 * kMiB,
         "only 12 of 16 MB of this write pass reached the disk sdb: it was kept in "
         "memory"},
        // At or above 90%, and anything more (metadata, journal, other programs): a disk measurement.
        {58 * kMiB, 0, 64 * kMiB, 0, ""},
        {0, 15 * kMiB, 0, 16 * kMiB, ""},
        {0, 40 * kMiB, 0, 16 * kMiB, ""},
        {900 * kMiB, 900 * kMiB, 64 * kMiB, 0, ""},
        // What the pass did not move is not asked of the disk.
        {0, 0, 0, 0, ""},
        {64 * kMiB, 0, 64 * kMiB, 0, ""},
    };
    for (const Case& c : cases) {
        DeviceTraffic device{c.deviceRead, c.deviceWritten};
        EXPECT_EQ(DeviceShortfallText(device, c.passRead, c.passWritten, "the disk sdb"), c.text)
            << c.deviceRead << " " << c.deviceWritten << " " << c.passRead << " " << c.passWritten;
    }
    EXPECT_EQ(DeviceNamesText({"/sys/devices/virtual/block/dm-0"}), "the disk dm-0");
    EXPECT_EQ(DeviceNamesText({"/sys/devices/x/block/sdb/sdb1", "/sys/devices/y/block/sdc"}),
              "the disks sdb1, sdc");
}

// The build tree's disk: its device is found, its counters see every byte of a pass, and a normal run on
// it is not flagged.
TEST(DeviceCounters, PassesOnTheBuildTreesDiskReachIt) {
    TempFolder dir("device-counters");
    std::vector<std::string> devices = benchmark_test::CountingDevices(dir.folder());
    if (devices.empty()) {
        GTEST_SKIP() << "the build tree is on no block device with counters (" << dir.folder() << ")";
    }
    PassDeviceCounters counters(dir.folder());
    EXPECT_EQ(RunOnce(dir.folder(), 16 * kMiB), "write ok, read ok");
    ASSERT_TRUE(counters.finish());
    EXPECT_GE(counters.traffic().bytesWritten, 16 * kMiB);
    EXPECT_GE(counters.traffic().bytesRead, 16 * kMiB);
    EXPECT_EQ(counters.devicesText().rfind("the disk", 0), 0u) << counters.devicesText();
}

// ext4 and btrfs on a buffered loop device: the write pass reaches the disk that holds the image (the
// flushes write the image's pages out), the read pass is answered from those pages and reaches nothing.
TEST(DeviceCounters, ReadsServedFromACachedLoopImageFail) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace and loop devices";
    }
    TempFolder dir("cached-loop");
    if (benchmark_test::CountingDevices(dir.folder()).empty()) {
        GTEST_SKIP() << "the build tree is on no block device with counters (" << dir.folder() << ")";
    }
    std::vector<std::string> types;
    for (const char* type : {"ext4", "btrfs"}) {
        const char* version = std::string(type) == "ext4" ? "-V" : "--version";
        if (KernelHasFileSystem(type) && RunQuietly({std::string("mkfs.") + type, version}) == 0) {
            types.push_back(type);
        } else {
            printf("%s left out: the kernel or mkfs.%s lacks it\n", type, type);
        }
    }
    if (types.empty()) {
        GTEST_SKIP() << "neither ext4 nor btrfs can be made here";
    }
    const std::string base = dir.path().string();
    std::string expected;
    for (const std::string& type : types) {
        expected +=
            type + ": write ok, read only [0-9.]+ of 32 MB of this read pass reached the disk [a-z0-9-]+: it "
                   "was served from memory\n";
    }
    expected += "done";
    std::string report = InPrivateMounts([&](FILE* out) {
        for (const std::string& type : types) {
            std::string where = base + "/" + type;
            mkdir(where.c_str(), 0700);
            if (benchmark_test::MountImage(type, base + "/" + type + ".img", 128 * kMiB, where).empty()) {
                fprintf(out, "%s: cannot mount\n", type.c_str());
                continue;
            }
            // Other programs' reads of the same disk during the pass only add to its counters: a busy disk
            // can hide one served pass, so up to three runs are made.
            std::string verdict;
            for (int attempt = 0; attempt < 3 && verdict.find("served from memory") == std::string::npos;
                 ++attempt) {
                verdict = RunOnce(where + "/", 32 * kMiB);
            }
            fprintf(out, "%s: %s\n", type.c_str(), verdict.c_str());
            umount2(where.c_str(), 0);
        }
        fprintf(out, "done\n");
    });
    EXPECT_TRUE(std::regex_search(report, std::regex(expected))) << report;
}

// The devices found for a file system, on a sysfs of the test's own: a stack is counted where its data is
// (dm over md over a partition and a disk), an NVMe multipath head at its paths, a file system on several
// devices at all of them, and a disk whose counters are off not at all.
TEST(DeviceCounters, DevicesThatHoldTheData) {
    TempFolder dir("sysfs-fixture");
    const std::string root = dir.path().string();
    SysfsFixture sys(root);
    sys.device("pci/block/sdx");
    sys.device("pci/block/sdx/sdx1", nullptr, true);
    sys.device("pci/block/sdy");
    sys.device("virtual/block/md0");
    sys.link("devices/virtual/block/md0/slaves/sdx1", "pci/block/sdx/sdx1");
    sys.link("devices/virtual/block/md0/slaves/sdy", "pci/block/sdy");
    sys.device("virtual/block/dm-0");
    sys.link("devices/virtual/block/dm-0/slaves/md0", "virtual/block/md0");
    // A multipath head that counts nothing (its queue says so), and its two paths, which count.
    sys.device("nvme/block/nvme9n1", "0");
    sys.device("nvme/block/nvme9n1/nvme9n1p1", nullptr, true);
    sys.device("nvme/ctl0/nvme9c0n1");
    sys.device("nvme/ctl1/nvme9c1n1");
    sys.link("devices/nvme/block/nvme9n1/multipath/nvme9c0n1", "nvme/ctl0/nvme9c0n1");
    sys.link("devices/nvme/block/nvme9n1/multipath/nvme9c1n1", "nvme/ctl1/nvme9c1n1");
    // A bcachefs of two members, and disks for a source list and a realtime device.
    sys.device("pci/block/sdz");
    sys.device("pci/block/sdw");
    sys.link("fs/bcachefs/5a1c0e4b-0000-4000-8000-000000000001/dev-0/block", "pci/block/sdz");
    sys.link("fs/bcachefs/5a1c0e4b-0000-4000-8000-000000000001/dev-1/block", "pci/block/sdw");
    sys.device("pci/block/sdv");
    sys.device("pci/block/sdu");
    // A disk whose counters are switched off, with a partition.
    sys.device("pci/block/sdq", "0");
    sys.device("pci/block/sdq/sdq1", nullptr, true);
    // Two disks with counters off, one's name the start of the other's.
    sys.device("pci/block/sdtb", "0");
    sys.device("pci/block/sdt", "0");
    const struct {
        const char* where;
        unsigned major, minor;
    } numbers[] = {{"pci/block/sdx", 8, 0},
                   {"pci/block/sdx/sdx1", 8, 1},
                   {"pci/block/sdy", 8, 16},
                   {"virtual/block/md0", 9, 0},
                   {"virtual/block/dm-0", 253, 0},
                   {"nvme/block/nvme9n1", 259, 0},
                   {"nvme/block/nvme9n1/nvme9n1p1", 259, 1},
                   {"pci/block/sdz", 8, 48},
                   {"pci/block/sdw", 8, 64},
                   {"pci/block/sdv", 8, 80},
                   {"pci/block/sdu", 8, 96},
                   {"pci/block/sdq", 8, 112},
                   {"pci/block/sdq/sdq1", 8, 113},
                   {"pci/block/sdtb", 65, 176},
                   {"pci/block/sdt", 8, 128}};
    for (const auto& n : numbers) {
        sys.named(n.where, std::to_string(n.major) + ":" + std::to_string(n.minor));
    }

    struct Case {
        const char* what;
        dev_t device;
        const char* fsType;
        const char* source;
        const char* superOptions;
        const char* expected;
    } cases[] = {
        {"ext4 on dm on md", makedev(253, 0), "ext4", "/dev/mapper/vg-data", "rw", "sdx1 sdy"},
        {"multipath head", makedev(259, 0), "xfs", "/dev/nvme9n1", "rw", "nvme9c0n1 nvme9c1n1"},
        {"multipath head's partition", makedev(259, 1), "ext4", "/dev/nvme9n1p1", "rw",
         "nvme9c0n1 nvme9c1n1"},
        {"bcachefs by its members", makedev(8, 48), "bcachefs", "/dev/sdz", "rw", "sdz sdw"},
        {"a source that lists devices", makedev(8, 80), "bcachefs", "/dev/sdv:/dev/sdu", "rw", "sdv sdu"},
        {"xfs realtime device", makedev(8, 1), "xfs", "/dev/sdx1", "rw,rtdev=/dev/sdy", "sdx1 sdy"},
        {"counters off", makedev(8, 112), "ext4", "/dev/sdq", "rw", "unchecked: counters are off on sdq"},
        {"counters off on the partition's disk", makedev(8, 113), "ext4", "/dev/sdq1", "rw",
         "unchecked: counters are off on sdq"},
        {"counters off on one of two devices", makedev(8, 1), "xfs", "/dev/sdx1", "rw,rtdev=/dev/sdq",
         "unchecked: counters are off on sdq"},
        {"counters off on two disks, one's name within the other's", makedev(65, 176), "btrfs",
         "/dev/sdtb:/dev/sdt", "rw", "unchecked: counters are off on sdtb, sdt"},
        {"no block device", makedev(0, 45), "nfs4", "server:/export", "rw",
         "unchecked: no block device holds it"},
    };
    DeviceProbe probe{root};
    for (const Case& c : cases) {
        FolderFileSystem fs;
        fs.device = c.device;
        fs.hasMount = true;
        fs.mount.fsType = c.fsType;
        fs.mount.source = c.source;
        fs.mount.superOptions = c.superOptions;
        EXPECT_EQ(Names(DevicesToCount(fs, probe)), c.expected) << c.what;
    }
}

namespace {

// The build tree's image `name` of `bytes` on a loop device of `sectorSize`-byte sectors, held open (and
// so attached) while the object lives; it detaches itself once closed and unmounted.
class HeldLoop {
public:
    HeldLoop(const std::string& image, off_t bytes, unsigned sectorSize) {
        if (benchmark_test::MakeImage(image, bytes)) {
            m_device = benchmark_test::AttachLoop(image, m_held);
        }
        if (!m_device.empty() && ioctl(m_held, LOOP_SET_BLOCK_SIZE, sectorSize) != 0) {
            m_device.clear();
        }
    }
    ~HeldLoop() {
        if (m_held != -1) {
            close(m_held);
        }
    }
    HeldLoop(const HeldLoop&) = delete;
    HeldLoop& operator=(const HeldLoop&) = delete;
    const std::string& device() const { return m_device; }

private:
    int m_held = -1;
    std::string m_device;
};

std::string KernelName(const std::string& device) {
    return device.substr(device.find_last_of('/') + 1);
}

} // namespace

// An XFS whose files keep their data on its realtime device (rtinherit on its root folder): the test file's
// bytes go to that device alone, so it must be counted, and passes there are judged on it. The data device
// is a loop device over an image in the build tree, counted at the build tree's disk; the realtime device
// is a zram disk of its own, so that the data device's disk alone would see only the metadata of the write
// pass ("kept in memory") and nothing of the read pass ("served from memory").
TEST(DeviceCounters, XfsRealtimeDeviceIsCounted) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace, loop and zram devices";
    }
    if (!KernelHasFileSystem("xfs") || RunQuietly({"mkfs.xfs", "-V"}) != 0) {
        GTEST_SKIP() << "the kernel or mkfs.xfs (xfsprogs) lacks XFS";
    }
    TempFolder dir("xfs-realtime");
    const std::string disk = Names(DevicesToCount(dir.folder()));
    if (disk.empty() || disk.rfind("unchecked", 0) == 0) {
        GTEST_SKIP() << "the build tree is on no block device with counters (" << dir.folder() << ")";
    }
    ZramDevice realtime(64 * kMiB);
    if (realtime.device().empty()) {
        GTEST_SKIP() << "no zram device can be made (zram-control)";
    }
    // zram counts its I/O itself, with its queue's switch off; the switch on says so to the device finding.
    IoStatsSwitch counting({"/sys/block/" + KernelName(realtime.device())}, "1");
    const std::string base = dir.path().string();
    // XFS needs 300 MB for its data device; the image is sparse.
    HeldLoop data(base + "/data.img", 320 * kMiB, 4096);
    ASSERT_FALSE(data.device().empty()) << "no loop device";
    ASSERT_EQ(RunQuietly({"mkfs.xfs", "-f", "-q", "-s", "size=4096", "-d", "rtinherit=1", "-r",
                          "rtdev=" + realtime.device(), data.device()}),
              0);
    const std::string where = base + "/mnt";
    mkdir(where.c_str(), 0700);
    const std::string rtName = KernelName(realtime.device());
    std::string report = InPrivateMounts([&](FILE* out) {
        const std::string options = "rtdev=" + realtime.device();
        if (mount(data.device().c_str(), where.c_str(), "xfs", 0, options.c_str()) != 0) {
            fprintf(out, "mount: %s\n", errno == ENOSYS ? "ENOSYS" : strerror(errno));
            return;
        }
        fprintf(out, "counted: %s\n", Names(DevicesToCount(where)).c_str());
        // A write pass and a read pass of the engine's uncached file, each judged on the folder's counted
        // devices as the run judges its passes. (A run itself refuses the folder: part of it is in RAM.)
        const std::string path = where + "/speed-test.bin";
        auto file = MakeBenchmarkFile(path, 0x14);
        auto buffer = file->allocateBuffer(kMiB);
        memset(buffer->data, 0x5a, kMiB);
        PassDeviceCounters writePass(where);
        bool moved = true;
        for (uint64_t block = 0; block < 32; ++block) {
            moved = moved && file->write(buffer->data, kMiB, block * kMiB) == static_cast<int64_t>(kMiB);
        }
        writePass.finish();
        PassDeviceCounters readPass(where);
        for (uint64_t block = 0; block < 32; ++block) {
            moved = moved && file->read(buffer->data, kMiB, block * kMiB) == static_cast<int64_t>(kMiB);
        }
        readPass.finish();
        file->close();
        // The realtime file's data is on the realtime device: its extents are not the data device's.
        struct fsxattr attributes {};
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        bool realtime = fd != -1 && ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 &&
                        (attributes.fsx_xflags & FS_XFLAG_REALTIME) != 0;
        if (fd != -1) {
            close(fd);
        }
        unlink(path.c_str());
        fprintf(out, "file: %s, %s\n", moved ? "moved" : "short", realtime ? "realtime" : "not realtime");
        fprintf(out, "write pass: %s\nread pass: %s\n",
                writePass.uncheckedWhy().empty() ? writePass.shortfall(0, 32 * kMiB).c_str()
                                                 : writePass.uncheckedWhy().c_str(),
                readPass.uncheckedWhy().empty() ? readPass.shortfall(32 * kMiB, 0).c_str()
                                                : readPass.uncheckedWhy().c_str());
        umount2(where.c_str(), 0);
    });
    if (report == "mount: ENOSYS\n") {
        GTEST_SKIP() << "the kernel has no XFS realtime support (CONFIG_XFS_RT): mounting with rtdev= gives "
                        "ENOSYS";
    }
    EXPECT_EQ(report,
              "counted: " + disk + " " + rtName + "\nfile: moved, realtime\nwrite pass: \nread pass: \n");
}

namespace {

// The kernel names of the devices, in order, with spaces between them.
std::string KernelNames(const std::vector<std::string>& devices) {
    std::string names;
    for (const std::string& device : devices) {
        names += (names.empty() ? "" : " ") + KernelName(device);
    }
    return names;
}

// An f2fs as its mount table line shows it: on `node`, whose device number is `device`.
FolderFileSystem F2fsOn(dev_t device, const std::string& node) {
    FolderFileSystem fs;
    fs.device = device;
    fs.hasMount = true;
    fs.mount.fsType = "f2fs";
    fs.mount.source = node;
    fs.mount.superOptions = "rw";
    return fs;
}

// The device number of a device node; 0 when it is none.
dev_t DeviceNumber(const std::string& node) {
    struct stat st {};
    return stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
}

// The size an f2fs on `node` gives through statfs once mounted (f_blocks, in blocks of f_bsize: the blocks
// of all its devices less those before its first segment), from its superblock; 0 when it cannot be read.
uint64_t F2fsStatfsBytes(const std::string& node) {
    unsigned char super[76] = {};
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd != -1 && pread(fd, super, sizeof super, 1024) == static_cast<ssize_t>(sizeof super);
    if (fd != -1) {
        close(fd);
    }
    auto number = [&](size_t at, size_t bytes) {
        uint64_t value = 0;
        for (size_t i = bytes; i-- > 0;) {
            value = value << 8 | super[at + i];
        }
        return value;
    };
    if (!read || number(0, 4) != 0xf2f52010) {
        return 0;
    }
    // log_blocksize at 16, block_count at 36, segment0_blkaddr at 72.
    return (number(36, 8) - number(72, 4)) << number(16, 4);
}

// What a user who may not open the device node finds for `fs`: the counted devices' names, or why none.
std::string CountedAsNobody(const FolderFileSystem& fs) {
    return benchmark_test::AsNobody([&](FILE* out) { fputs(Names(DevicesToCount(fs)).c_str(), out); });
}

} // namespace

// An f2fs on two devices (mkfs.f2fs -c) names only its first in the mount table; its superblock names
// both. The second device is a zram disk, so that it is a disk of its own: the loop device of the first is
// counted at the image's disk. The kernel need not know f2fs: the superblock is read from the device.
// A user who may not read the device (its node is root:disk 0660) cannot know the further devices: an
// f2fs that fits on its first device keeps its data there alone, and is counted as any other (its loop
// device followed to the image's disk); a larger one leaves the passes unchecked rather than judged on
// the first device alone.
TEST(DeviceCounters, F2fsDevicesComeFromItsSuperblock) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for loop and zram devices";
    }
    if (RunQuietly({"mkfs.f2fs", "-V"}) != 0) {
        GTEST_SKIP() << "no mkfs.f2fs (f2fs-tools)";
    }
    // Where the user nobody can reach the image: the way to the build tree may be closed to others.
    TempFolder dir("f2fs-devices", TempFolder::Reach::AllUsers);
    const std::string disk = Names(DevicesToCount(dir.folder()));
    if (disk.empty() || disk.rfind("unchecked", 0) == 0) {
        GTEST_SKIP() << "the test folder is on no block device with counters (" << dir.folder() << ")";
    }
    ZramDevice second(64 * kMiB);
    if (second.device().empty()) {
        GTEST_SKIP() << "no zram device can be made (zram-control)";
    }
    // zram counts its I/O itself, with its queue's switch off; the switch on says so to the device finding.
    IoStatsSwitch counting({"/sys/block/" + KernelName(second.device())}, "1");
    // mkfs.f2fs asks for one sector size on all devices: zram's is 4096.
    HeldLoop first(dir.path().string() + "/first.img", 128 * kMiB, 4096);
    ASSERT_FALSE(first.device().empty()) << "no loop device";
    const std::string firstName = KernelName(first.device());
    const std::string secondName = KernelName(second.device());
    const struct {
        const char* what;
        std::vector<std::string> mkfs;
        std::string devices, counted, asNobody;
    } cases[] = {
        {"two devices",
         {"mkfs.f2fs", "-f", "-q", "-c", second.device(), first.device()},
         firstName + " " + secondName,
         disk + " " + secondName,
         "unchecked: the f2fs superblock on " + firstName + " cannot be read: Permission denied"},
        {"one device", {"mkfs.f2fs", "-f", "-q", first.device()}, firstName, disk, disk},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RunQuietly(c.mkfs), 0) << c.what;
        FolderFileSystem fs = F2fsOn(DeviceNumber(first.device()), first.device());
        fs.bytes = F2fsStatfsBytes(first.device());
        ASSERT_NE(fs.bytes, 0u) << c.what << ": no f2fs superblock on " << first.device();
        EXPECT_EQ(KernelNames(FileSystemDevices(fs)), c.devices) << c.what;
        EXPECT_EQ(Names(DevicesToCount(fs)), c.counted) << c.what;
        EXPECT_EQ(CountedAsNobody(fs), c.asNobody) << c.what << " (" << fs.bytes << " bytes)";
    }
}

// Where an f2fs's superblock cannot be read (here: no device node, as for a user who may not open it), its
// size tells: one that fits on its first device (the size sysfs gives that device, a partition's own) is
// counted there; one that does not, or whose size is unknown, leaves the passes unchecked. The screens'
// check, which reads no superblock, judges the first device alone, as before.
TEST(DeviceCounters, F2fsWhoseSuperblockCannotBeReadIsJudgedByItsSize) {
    TempFolder dir("f2fs-size-fixture");
    const std::string root = dir.path().string();
    SysfsFixture sys(root);
    sys.device("pci/block/sdf");
    sys.file("devices/pci/block/sdf/size", "262144"); // 128 MiB in 512-byte sectors
    sys.device("pci/block/sdf/sdf1", nullptr, true);
    sys.file("devices/pci/block/sdf/sdf1/size", "131072");
    // Numbers that no device node here has: the superblock cannot be read.
    sys.named("pci/block/sdf", "250:0");
    sys.named("pci/block/sdf/sdf1", "250:1");
    const std::string unreadable = "unchecked: the f2fs superblock on sdf cannot be read: no device node";
    const struct {
        const char* what;
        unsigned minor;
        uint64_t bytes;
        bool mounted;
        SuperblockReads reads;
        std::string counted;
    } cases[] = {
        {"fits", 0, 126 * kMiB, true, SuperblockReads::Allowed, "sdf"},
        {"fills its device", 0, 128 * kMiB, true, SuperblockReads::Allowed, "sdf"},
        {"known by its type alone", 0, 126 * kMiB, false, SuperblockReads::Allowed, "sdf"},
        {"larger than its device", 0, 128 * kMiB + 4096, true, SuperblockReads::Allowed, unreadable},
        {"of unknown size", 0, 0, true, SuperblockReads::Allowed, unreadable},
        {"fits on the partition", 1, 62 * kMiB, true, SuperblockReads::Allowed, "sdf1"},
        {"larger than the partition, not the disk", 1, 100 * kMiB, true, SuperblockReads::Allowed,
         "unchecked: the f2fs superblock on sdf1 cannot be read: no device node"},
        {"superblock reads skipped", 0, 190 * kMiB, true, SuperblockReads::Skipped, "sdf"},
    };
    for (const auto& c : cases) {
        FolderFileSystem fs;
        if (c.mounted) {
            fs = F2fsOn(makedev(250, c.minor), c.minor == 0 ? "/dev/sdf" : "/dev/sdf1");
        } else {
            fs.device = makedev(250, c.minor);
            fs.type = F2FS_SUPER_MAGIC;
        }
        fs.bytes = c.bytes;
        DeviceProbe probe{root, c.reads};
        EXPECT_EQ(Names(DevicesToCount(fs, probe)), c.counted) << c.what;
    }
}

// A mounted f2fs on a buffered loop device, used by an ordinary user: the read pass, answered from the
// image's page cache, fails as on any other file system, since the file system fits on its loop device
// and that device is followed to the image's disk. Needs a kernel that mounts f2fs; where it cannot, the
// two tests above stand in for it (the same finding on a real f2fs image unmounted, and on fixtures).
TEST(DeviceCounters, F2fsOnACachedLoopImageFailsForAnOrdinaryUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace and loop devices";
    }
    if (RunQuietly({"mkfs.f2fs", "-V"}) != 0) {
        GTEST_SKIP() << "no mkfs.f2fs (f2fs-tools)";
    }
    if (!KernelHasFileSystem("f2fs")) {
        GTEST_SKIP() << "the kernel has no f2fs (not in /proc/filesystems): F2fsDevicesComeFromItsSuperblock "
                        "and F2fsWhoseSuperblockCannotBeReadIsJudgedByItsSize stand in";
    }
    TempFolder dir("f2fs-mounted", TempFolder::Reach::AllUsers);
    const std::string disk = Names(DevicesToCount(dir.folder()));
    if (disk.empty() || disk.rfind("unchecked", 0) == 0) {
        GTEST_SKIP() << "the test folder is on no block device with counters (" << dir.folder() << ")";
    }
    const std::string base = dir.path().string();
    std::string report = InPrivateMounts([&](FILE* out) {
        const std::string where = base + "/mnt";
        mkdir(where.c_str(), 0700);
        if (benchmark_test::MountImage("f2fs", base + "/f2fs.img", 128 * kMiB, where).empty()) {
            fprintf(out, "cannot mount\n");
            return;
        }
        if (chown(where.c_str(), 65534, 65534) != 0) {
            fprintf(out, "chown: %s\n", strerror(errno));
        }
        const std::string seen = benchmark_test::AsNobody([&](FILE* mine) {
            fprintf(mine, "counted: %s\n", Names(DevicesToCount(where)).c_str());
            // A busy disk can hide one served pass: up to three runs.
            std::string verdict;
            for (int attempt = 0; attempt < 3 && verdict.find("served from memory") == std::string::npos;
                 ++attempt) {
                verdict = RunOnce(where + "/", 32 * kMiB);
            }
            fprintf(mine, "%s\n", verdict.c_str());
        });
        fputs(seen.c_str(), out);
        umount2(where.c_str(), 0);
    });
    EXPECT_TRUE(std::regex_search(
        report, std::regex("^counted: " + disk +
                           "\nwrite [^\n]*, read only [0-9.]+ of 32 MB of this read pass reached the disk "
                           "[a-z0-9-]+: it was served from memory\n$")))
        << report;
}

namespace {

// Attaches `backing` (an image or a block device) to loop device `number`, made when missing; false on
// failure. The device stays attached until DetachLoop.
bool AttachLoopNumber(int number, const std::string& backing) {
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control != -1) {
        ioctl(control, LOOP_CTL_ADD, number); // EEXIST when it is there already
        close(control);
    }
    const std::string device = "/dev/loop" + std::to_string(number);
    int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    int backingFd = open(backing.c_str(), O_RDWR | O_CLOEXEC);
    bool attached = fd != -1 && backingFd != -1 && ioctl(fd, LOOP_SET_FD, backingFd) == 0;
    for (int held : {fd, backingFd}) {
        if (held != -1) {
            close(held);
        }
    }
    return attached;
}

void DetachLoop(const std::string& device) {
    int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd != -1) {
        ioctl(fd, LOOP_CLR_FD);
        close(fd);
    }
}

// Removes the (detached) loop device `number`, so that its node goes; false when it stays.
bool RemoveLoop(int number) {
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    bool removed = false;
    for (int attempt = 0; control != -1 && attempt < 100 && !removed; ++attempt) {
        removed = ioctl(control, LOOP_CTL_REMOVE, number) >= 0 || errno == ENODEV;
        if (!removed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (control != -1) {
        close(control);
    }
    return removed;
}

int LoopNumber(const std::string& device) {
    return std::stoi(device.substr(std::string("/dev/loop").size()));
}

} // namespace

// Reading an f2fs's superblock opens its device and waits on the disk; the screens' check skips it and
// the run's own finding reads it. Watched on a device node of the test's own for the same loop device
// (the mount source the finding opens), so that no other program's opens are seen.
TEST(DeviceCounters, F2fsSuperblockIsReadOnlyWhereReadsAreAllowed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for loop and zram devices";
    }
    if (RunQuietly({"mkfs.f2fs", "-V"}) != 0) {
        GTEST_SKIP() << "no mkfs.f2fs (f2fs-tools)";
    }
    TempFolder dir("f2fs-superblock-reads");
    ZramDevice second(64 * kMiB);
    if (second.device().empty()) {
        GTEST_SKIP() << "no zram device can be made (zram-control)";
    }
    HeldLoop first(dir.path().string() + "/first.img", 128 * kMiB, 4096);
    ASSERT_FALSE(first.device().empty()) << "no loop device";
    ASSERT_EQ(RunQuietly({"mkfs.f2fs", "-f", "-q", "-c", second.device(), first.device()}), 0);
    const dev_t device = DeviceNumber(first.device());
    const std::string node = dir.path().string() + "/first-node";
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, device), 0) << strerror(errno);
    const FolderFileSystem fs = F2fsOn(device, node);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_NE(watch, -1);
    ASSERT_NE(inotify_add_watch(watch, node.c_str(), IN_OPEN | IN_ACCESS), -1);
    auto opened = [&] {
        bool seen = false;
        alignas(inotify_event) char events[4096];
        while (read(watch, events, sizeof events) > 0) {
            seen = true;
        }
        return seen;
    };
    const struct {
        SuperblockReads reads;
        std::string devices;
        bool opened;
    } cases[] = {
        {SuperblockReads::Allowed, KernelName(first.device()) + " " + KernelName(second.device()), true},
        {SuperblockReads::Skipped, KernelName(first.device()), false},
    };
    for (const auto& c : cases) {
        opened();
        DeviceProbe probe;
        probe.superblocks = c.reads;
        EXPECT_EQ(KernelNames(FileSystemDevices(fs, probe)), c.devices) << c.opened;
        EXPECT_EQ(opened(), c.opened) << c.devices;
    }
    close(watch);
}

// The first entry of an f2fs's device list is the device mkfs.f2fs was given, under the name it had then:
// the file system mounted from the same image on another loop device finds its devices all the same,
// whether that old name is gone or now names another disk (here a loop device over a zram disk).
TEST(DeviceCounters, F2fsFirstDeviceIsTheMountedOneWhateverItWasCalled) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for loop and zram devices";
    }
    if (RunQuietly({"mkfs.f2fs", "-V"}) != 0) {
        GTEST_SKIP() << "no mkfs.f2fs (f2fs-tools)";
    }
    TempFolder dir("f2fs-renamed");
    const std::string disk = Names(DevicesToCount(dir.folder()));
    if (disk.empty() || disk.rfind("unchecked", 0) == 0) {
        GTEST_SKIP() << "the build tree is on no block device with counters (" << dir.folder() << ")";
    }
    ZramDevice second(64 * kMiB);
    ZramDevice other(16 * kMiB);
    if (second.device().empty() || other.device().empty()) {
        GTEST_SKIP() << "two zram devices are needed: zram-control makes none and fewer are unused";
    }
    IoStatsSwitch counting(
        {"/sys/block/" + KernelName(second.device()), "/sys/block/" + KernelName(other.device())}, "1");
    const std::string image = dir.path().string() + "/first.img";
    std::optional<HeldLoop> made(std::in_place, image, 128 * kMiB, 4096);
    const std::string oldName = made->device();
    ASSERT_FALSE(oldName.empty()) << "no loop device";
    ASSERT_EQ(RunQuietly({"mkfs.f2fs", "-f", "-q", "-c", second.device(), oldName}), 0);
    // The image on a loop device of another number, the first one detached and removed.
    int held = -1;
    const std::string now = benchmark_test::AttachLoop(image, held);
    ASSERT_FALSE(now.empty()) << "no second loop device";
    made.reset();
    const int oldNumber = LoopNumber(oldName);
    ASSERT_TRUE(RemoveLoop(oldNumber)) << oldName << ": " << strerror(errno);
    const FolderFileSystem fs = F2fsOn(DeviceNumber(now), now);
    const std::string expected = KernelName(now) + " " + KernelName(second.device());
    EXPECT_EQ(DeviceNumber(oldName), 0u) << oldName << " is still there";
    EXPECT_EQ(KernelNames(FileSystemDevices(fs)), expected) << oldName << " gone";
    EXPECT_EQ(Names(DevicesToCount(fs)), disk + " " + KernelName(second.device())) << oldName << " gone";
    // The old name made again, over another disk: its traffic is not this file system's.
    ASSERT_TRUE(AttachLoopNumber(oldNumber, other.device())) << oldName;
    EXPECT_EQ(KernelNames(FileSystemDevices(fs)), expected) << oldName << " over " << other.device();
    EXPECT_EQ(Names(DevicesToCount(fs)), disk + " " + KernelName(second.device()))
        << oldName << " over " << other.device();
    DetachLoop(oldName);
    close(held);
}

// A loop device whose backing file is a block device: the data is on that device, and on down the chain.
// ext4 on a loop device over a loop device over an image in the build tree is counted at the build tree's
// disk, its passes are checked, and the folder is no RAM folder; the same over a zram disk is one.
TEST(DeviceCounters, LoopDeviceOverABlockDeviceIsFollowedToIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace, loop and zram devices";
    }
    if (!KernelHasFileSystem("ext4") || RunQuietly({"mkfs.ext4", "-V"}) != 0) {
        GTEST_SKIP() << "the kernel or mkfs.ext4 lacks ext4";
    }
    TempFolder dir("loop-over-device");
    const std::string disk = Names(DevicesToCount(dir.folder()));
    if (disk.empty() || disk.rfind("unchecked", 0) == 0) {
        GTEST_SKIP() << "the build tree is on no block device with counters (" << dir.folder() << ")";
    }
    ZramDevice ram(64 * kMiB);
    if (ram.device().empty()) {
        GTEST_SKIP() << "no zram device can be made (zram-control)";
    }
    IoStatsSwitch counting({"/sys/block/" + KernelName(ram.device())}, "1");
    HeldLoop lower(dir.path().string() + "/lower.img", 64 * kMiB, 512);
    ASSERT_FALSE(lower.device().empty()) << "no loop device";
    const struct {
        std::string below, counted, folderCheck;
    } cases[] = {
        {lower.device(), disk, ""},
        {ram.device(), KernelName(ram.device()), "RAM disk " + KernelName(ram.device())},
    };
    const std::string where = dir.path().string() + "/mnt";
    mkdir(where.c_str(), 0700);
    for (const auto& c : cases) {
        int held = -1;
        const std::string upper = benchmark_test::AttachLoop(c.below, held);
        ASSERT_FALSE(upper.empty()) << "no loop device over " << c.below;
        ASSERT_EQ(RunQuietly({"mkfs.ext4", "-q", "-F", upper}), 0) << c.below;
        std::string report = InPrivateMounts([&](FILE* out) {
            if (mount(upper.c_str(), where.c_str(), "ext4", 0, nullptr) != 0) {
                fprintf(out, "mount: %s\n", strerror(errno));
                return;
            }
            PassDeviceCounters pass(where + "/");
            const bool counted = pass.finish();
            fprintf(out, "counted: %s\npass: %s\nfolder check: %s\n", Names(DevicesToCount(where)).c_str(),
                    counted ? "checked" : ("unchecked: " + pass.uncheckedWhy()).c_str(),
                    CheckBenchmarkFolder(where + "/").c_str());
            umount2(where.c_str(), 0);
        });
        close(held);
        const std::string check = c.folderCheck.empty() ? "" : ".*" + c.folderCheck + ".*";
        EXPECT_TRUE(std::regex_match(
            report, std::regex("counted: " + c.counted + "\npass: checked\nfolder check: " + check + "\n")))
            << c.below << ":\n"
            << report;
    }
}
