// A full disk, on small ext4 images mounted through a loop device (root only): a test file that does not
// fit is refused before it is made, and a disk that fills up during the run ends the run at the first
// write that fails, with the reason said plainly, not reported as a success nor met again on every pass.
#include "benchmark/benchmark.h"

#include "benchmark_test_support.h"
#include "mounted_images.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

// An ext4 image attached to a free loop device (detached automatically once unmounted) and mounted on a
// folder; unmounted on every path out of the test.
class MountedImage {
public:
    bool mount(const std::string& image, const std::string& where, std::string& why) {
        int held = -1;
        const std::string device = benchmark_test::AttachLoop(image, held);
        if (device.empty()) {
            why = "could not attach a loop device";
            return false;
        }
        const bool mounted = ::mount(device.c_str(), where.c_str(), "ext4", 0, nullptr) == 0;
        if (!mounted) {
            why = "mount " + device + ": " + strerror(errno);
        }
        close(held); // the mount holds the device now; autoclear frees it at unmount
        if (mounted) {
            where_ = where;
        }
        return mounted;
    }
    ~MountedImage() {
        if (!where_.empty()) {
            for (int attempt = 0; attempt < 50 && umount2(where_.c_str(), 0) != 0; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (attempt == 49) {
                    umount2(where_.c_str(), MNT_DETACH);
                }
            }
        }
    }

private:
    std::string where_;
};

// A fresh ext4 image of `bytes` in `dir`, mounted on <dir>/mnt; the empty text, or why it cannot be had.
std::string MakeMountedImage(const TempFolder& dir, uint64_t bytes, MountedImage& mounted,
                             std::string& where) {
    std::string image = (dir.path() / "small.ext4").string();
    where = (dir.path() / "mnt").string();
    std::filesystem::create_directory(where);
    int fd = open(image.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd == -1 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        return std::string("cannot make the image: ") + strerror(errno);
    }
    close(fd);
    if (benchmark_test::RunQuietly({"mkfs.ext4", "-q", "-F", image}) != 0) {
        return "mkfs.ext4 is not available";
    }
    std::string why;
    if (!mounted.mount(image, where, why)) {
        return "cannot mount an ext4 image here: " + why;
    }
    return {};
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Takes every free block of the volume at `folder` (root's reserve too) with a file `name`, leaving
// `leave` bytes: preallocated, so it costs no writing.
void FillVolume(const std::string& folder, const std::string& name, uint64_t leave) {
    struct statvfs volume {};
    if (statvfs(folder.c_str(), &volume) != 0) {
        return;
    }
    uint64_t free = static_cast<uint64_t>(volume.f_bfree) * volume.f_frsize;
    int fd = open((folder + name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd == -1) {
        return;
    }
    off_t at = 0;
    uint64_t goal = free > leave ? free - leave : 0;
    for (uint64_t step : {uint64_t{1} << 20, uint64_t{4096}}) {
        while (static_cast<uint64_t>(at) + step <= goal &&
               fallocate(fd, 0, at, static_cast<off_t>(step)) == 0) {
            at += static_cast<off_t>(step);
        }
    }
    close(fd);
}

} // namespace

// A test file larger than the free space is refused before anything is made, with both figures; a
// leftover test file of an earlier run counts as free, since the run replaces it.
TEST(BenchmarkDiskFull, TestFileThatDoesNotFitIsRefusedBeforeItIsMade) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the small disk is an ext4 image mounted through a loop device";
    }
    TempFolder dir("bm-enospc-fit");
    MountedImage mounted;
    std::string mountPoint;
    std::string why = MakeMountedImage(dir, 32 << 20, mounted, mountPoint);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    struct statvfs volume {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
    const uint64_t freeMB = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize / 1048576;

    BenchmarkParameters request;
    request.benchmarkFolder = mountPoint + "/";
    request.fileSize = 64 << 20; // twice the whole image
    request.iterations = 3;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string reason = "The test file needs 64 MB; the volume holding " + mountPoint + "/ has " +
                               std::to_string(freeMB) + " MB free";
    EXPECT_EQ(status.runError, reason);
    EXPECT_NE(out.find("Eror! " + reason + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Write operation failed"), std::string::npos) << out;
    EXPECT_TRUE(status.writeResults.empty());
    EXPECT_TRUE(status.readResults.empty());
    EXPECT_FALSE(benchmark_test::Exists(mountPoint + "/speed-test.bin"));

    // A leftover that holds most of the space: without it the new file would not fit, with it replaced it
    // does.
    const std::string leftover = mountPoint + "/speed-test.bin";
    {
        int fd = open(leftover.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(fallocate(fd, 0, 0, static_cast<off_t>(freeMB - 4) << 20), 0);
        close(fd);
    }
    request.fileSize = (freeMB - 8) << 20;
    request.iterations = 1;
    testing::internal::CaptureStdout();
    BenchmarkStatus& again = RunWriteAndReadBenchmarks(request, progress);
    again.runFuture.get();
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(again.runError.empty()) << again.runError;
    ASSERT_EQ(again.writeResults.size(), 1u) << out;
    EXPECT_TRUE(again.writeResults[0].success) << again.writeResults[0].error;
    EXPECT_FALSE(benchmark_test::Exists(leftover));
}

// The volume fills up after the run has made its file (another program takes the space): the first
// write that fails ends the whole run with one reason that says the disk is full, for one and for
// several threads, and a block the disk took only part of is reported with that reason too.
TEST(BenchmarkDiskFull, DiskThatFillsDuringTheRunEndsItAtTheFirstFailedWrite) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the full disk is an ext4 image mounted through a loop device";
    }
    TempFolder dir("bm-enospc");
    MountedImage mounted;
    std::string mountPoint;
    std::string why = MakeMountedImage(dir, 64 << 20, mounted, mountPoint);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        uint64_t threads;
        uint64_t leave; // bytes left free once the volume is filled
    } cases[] = {{1, 6 << 20}, {4, 6 << 20}, {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.leave << " bytes left");
        const std::string folder = mountPoint + "/";
        BenchmarkParameters request;
        request.benchmarkFolder = folder;
        request.fileSize = 32 << 20;
        request.buffSize = 4 << 20; // a random source that takes a while to fill: time for the filler
        request.iterations = 3;
        request.numThreads = c.threads;
        Result progress;
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        // As soon as the run has made its file, the rest of the volume is taken.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!benchmark_test::Exists(folder + "speed-test.bin") && IsBenchmarkRunActive(status) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        FillVolume(folder, "filler", c.leave);
        status.runFuture.get();
        std::string out = testing::internal::GetCapturedStdout();
        unlink((folder + "filler").c_str());

        EXPECT_NE(out.find("Write operation failed! Returned size: "), std::string::npos) << out;
        ASSERT_EQ(status.writeResults.size(), 1u) << out;
        EXPECT_TRUE(status.readResults.empty()) << out; // the blocks that never made it are not read
        const Result& written = status.writeResults[0];
        EXPECT_FALSE(written.success);
        EXPECT_LT(written.bytesWritten, request.fileSize);
        EXPECT_NE(written.error.find("the disk is full (No space left on device)"), std::string::npos)
            << written.error;
        EXPECT_TRUE(status.runError.empty()) << status.runError; // the run did start: a pass failed
        EXPECT_EQ(Count(out, "Eror! "), 1u) << out;
        EXPECT_NE(out.find("WRITE type = Sequential, iteration = 0, threads = " + std::to_string(c.threads) +
                           ", buffSize = 4096 KB\nEror! Write failed at byte "),
                  std::string::npos)
            << out;
        EXPECT_FALSE(status.stopped);
        EXPECT_FALSE(benchmark_test::Exists(folder + "speed-test.bin"));
    }
}
