// Every pass checked against the counters of the block devices under the test folder: a pass that the
// disk did not see fails with both figures, and a pass on a real disk is never flagged. The served-from-
// memory case is a real one: ext4 and btrfs on a loop device without direct I/O, whose reads come from
// the image's page cache (root only, in a private mount namespace).
#include "benchmark/benchmark.h"
#include "benchmark/device_counters.h"

#include "benchmark_test_support.h"
#include "mounted_images.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <sys/mount.h>
#include <unistd.h>

using benchmark_test::InPrivateMounts;
using benchmark_test::KernelHasFileSystem;
using benchmark_test::RunQuietly;
using benchmark_test::TempFolder;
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
    std::vector<std::string> devices = CountedDevicesOf(dir.folder());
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
    if (CountedDevicesOf(dir.folder()).empty()) {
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
