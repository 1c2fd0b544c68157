// The test file's room on the disk, on small ext4 (and ext3) images mounted through a loop device (root
// only): the file has all its blocks before the first write pass, where the file system can allocate them;
// a test file that does not fit is refused before it is made, and a volume that turns out not to have the
// room when the file is allocated ends the run with the same words; on a file system without allocation
// a disk that fills up during the run ends the run at the first write that fails, with the reason said
// plainly, not reported as a success nor met again on every pass.
#include "benchmark/benchmark.h"

#include "benchmark_test_support.h"
#include "mounted_images.h"
#include "throttled_writes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using benchmark_test::AsNobody;
using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

// An image attached to a free loop device (detached automatically once unmounted) and mounted on a
// folder as file system `type`; unmounted on every path out of the test.
class MountedImage {
public:
    bool mount(const std::string& image, const std::string& where, std::string& why,
               const std::string& type = "ext4") {
        int held = -1;
        const std::string device = benchmark_test::AttachLoop(image, held);
        if (device.empty()) {
            why = "could not attach a loop device";
            return false;
        }
        const bool mounted = ::mount(device.c_str(), where.c_str(), type.c_str(), 0, nullptr) == 0;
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

// A fresh image of `bytes` with the file system `type` (made with the further mkfs `options`), mounted
// through a loop device on <temp folder>/mnt for one test, and unmounted before its folder goes. `why`
// says why it cannot be had here (not root, no mkfs, no driver); it is empty once the image is mounted.
struct ImageVolume {
    TempFolder dir;
    MountedImage mounted;
    std::string mountPoint;
    std::string why;

    ImageVolume(const char* name, uint64_t bytes, const std::string& type = "ext4",
                const std::vector<std::string>& options = {},
                TempFolder::Reach reach = TempFolder::Reach::ThisUser)
        : dir(name, reach) {
        if (geteuid() != 0) {
            why = "needs root: the disk is an " + type + " image mounted through a loop device";
            return;
        }
        if (type == "vfat" && !benchmark_test::KernelHasFileSystem("vfat")) {
            why = "the kernel has no vfat file system";
            return;
        }
        const std::string image = (dir.path() / ("small." + type)).string();
        mountPoint = (dir.path() / "mnt").string();
        std::filesystem::create_directory(mountPoint);
        if (!benchmark_test::MakeImage(image, static_cast<off_t>(bytes))) {
            why = std::string("cannot make the image: ") + strerror(errno);
            return;
        }
        std::vector<std::string> mkfs = {"mkfs." + type};
        if (type != "vfat") {
            mkfs.insert(mkfs.end(), {"-q", type == "btrfs" ? "-f" : "-F"});
        }
        mkfs.insert(mkfs.end(), options.begin(), options.end());
        mkfs.push_back(image);
        if (benchmark_test::RunQuietly(mkfs) != 0) {
            why = "mkfs." + type + " is not available";
            return;
        }
        std::string refused;
        if (!mounted.mount(image, mountPoint, refused, type)) {
            why = "cannot mount an " + type + " image here: " + refused;
        }
    }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Takes every free block of the volume at `folder` (root's reserve too) with a file `name`, leaving
// `leave` bytes: preallocated, so it costs no writing, or written where the file system cannot allocate.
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
    const bool allocates = fallocate(fd, 0, 0, 4096) == 0 || errno != EOPNOTSUPP;
    static const std::vector<char> zeros(1 << 20, 0);
    for (uint64_t step : {uint64_t{1} << 20, uint64_t{4096}}) {
        while (static_cast<uint64_t>(at) + step <= goal &&
               (allocates ? fallocate(fd, 0, at, static_cast<off_t>(step)) == 0
                          : pwrite(fd, zeros.data(), step, at) == static_cast<ssize_t>(step))) {
            at += static_cast<off_t>(step);
        }
    }
    if (!allocates) {
        fsync(fd); // the blocks of written data are taken for good only once written back
    }
    close(fd);
}

// The file of the ext4 volume mounted on `mountPoint` that holds the clusters the kernel keeps back from
// every process (/sys/fs/ext4/<device>/reserved_clusters); empty when the device has no name.
std::string ReservedClustersFile(const std::string& mountPoint) {
    struct stat st {};
    if (stat(mountPoint.c_str(), &st) != 0) {
        return {};
    }
    std::error_code failed;
    std::filesystem::path device = std::filesystem::read_symlink(
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
        failed);
    return failed ? std::string() : "/sys/fs/ext4/" + device.filename().string() + "/reserved_clusters";
}

uint64_t ReservedClusters(const std::string& mountPoint) {
    std::ifstream in(ReservedClustersFile(mountPoint));
    uint64_t clusters = UINT64_MAX;
    in >> clusters;
    return clusters;
}

// What root, the reserve's user on a volume made with the defaults, may fill on the ext4 volume at
// `mountPoint` (block-sized clusters): the free blocks, the reserved ones among them, less the clusters
// the kernel keeps back from everyone.
uint64_t RootMayFill(const std::string& mountPoint) {
    struct statvfs volume {};
    if (statvfs(mountPoint.c_str(), &volume) != 0) {
        return 0;
    }
    return (static_cast<uint64_t>(volume.f_bfree) - ReservedClusters(mountPoint)) * volume.f_frsize;
}

// What fallocate says on the volume at `mountPoint`: 0 where it allocates, else its errno.
int AllocationError(const std::string& mountPoint) {
    const std::string probe = mountPoint + "/allocation-probe";
    int fd = open(probe.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd == -1) {
        return errno;
    }
    int err = fallocate(fd, 0, 0, 1 << 20) == 0 ? 0 : errno;
    close(fd);
    unlink(probe.c_str());
    return err;
}

// The real test file, with a count of the writes that begin after the first one that failed has returned.
class CountingFile : public BenchmarkFileInterface {
public:
    // A write beyond `holdBeyond` waits until a write has failed: a worker that took the failing block and
    // was put off by a busy machine must not let the others write far past it, which would count against
    // the stop what it never had the chance to stop.
    CountingFile(std::unique_ptr<BenchmarkFile> real, uint64_t holdBeyond)
        : real_(std::move(real)), holdBeyond_(holdBeyond) {}
    void close() override { real_->close(); }
    int64_t read(void* buffer, uint64_t size, uint64_t offset) override {
        return real_->read(buffer, size, offset);
    }
    int64_t write(const void* data, uint64_t size, uint64_t offset) override {
        if (failed_.load()) {
            ++begunAfterFailure_;
        } else if (offset > holdBeyond_) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!failed_.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        int64_t n = real_->write(data, size, offset);
        if (n != static_cast<int64_t>(size)) {
            int err = errno;
            failed_.store(true);
            errno = err;
        }
        return n;
    }
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override {
        return real_->allocateBuffer(size);
    }

    int begunAfterFailure() const { return begunAfterFailure_.load(); }

private:
    std::unique_ptr<BenchmarkFile> real_;
    uint64_t holdBeyond_;
    std::atomic<bool> failed_{false};
    std::atomic<int> begunAfterFailure_{0};
};

} // namespace

// A test file larger than the free space is refused before anything is made, with both figures; a
// leftover test file of an earlier run counts as free, since the run replaces it.
TEST(BenchmarkDiskFull, TestFileThatDoesNotFitIsRefusedBeforeItIsMade) {
    ImageVolume image("bm-enospc-fit", 32 << 20);
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    struct statvfs volume {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
    // Root's free space: the privileged reserve counts, since root may fill it.
    const uint64_t freeMB = RootMayFill(mountPoint) / 1048576;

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
// several threads, and a block the disk took only part of is reported with that reason too. Only where
// the file system cannot allocate the file ahead (ext3 here) does it grow as it is written; elsewhere its
// blocks are the run's before the first pass.
TEST(BenchmarkDiskFull, DiskThatFillsDuringTheRunEndsItAtTheFirstFailedWrite) {
    ImageVolume image("bm-enospc", 64 << 20, "ext3");
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    ASSERT_EQ(AllocationError(mountPoint), EOPNOTSUPP) << "ext3 files are not to be allocated ahead";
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

// Many threads on a volume that is full except where the test file already has its blocks: the first
// write that meets the full disk stops every thread of the pass. No thread begins more than the one write
// it may already have been about to begin; the others' blocks are not written.
TEST(BenchmarkDiskFull, FullDiskStopsEveryThreadAtOnce) {
    ImageVolume image("bm-enospc-threads", 64 << 20);
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    constexpr uint64_t kBlock = 65536;
    constexpr uint64_t kBlocks = 256;
    constexpr uint64_t kThreads = 16;
    constexpr uint64_t kHole = 24; // the one block of the file that has no space on the disk
    const std::string path = mountPoint + "/speed-test.bin";
    {
        int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(fallocate(fd, 0, 0, kHole * kBlock), 0);
        ASSERT_EQ(fallocate(fd, 0, (kHole + 1) * kBlock, (kBlocks - kHole - 1) * kBlock), 0);
        close(fd);
    }
    FillVolume(mountPoint + "/", "filler", 0);

    InitRandomBuffer(kBlock);
    auto counting =
        std::make_unique<CountingFile>(MakeBenchmarkFile(path, kBenchmarkFileUncached), kHole * kBlock);
    CountingFile* file = counting.get();
    std::atomic<bool> stop{false};
    WriteBenchmark pass(std::move(counting), &stop, kBlock, kBlocks, false, kThreads);
    std::vector<double> speeds(kBlocks, 0.0);
    Result result;
    result.writeBlockSpeeds = &speeds;
    result.blocksPerIteration = kBlocks;
    testing::internal::CaptureStdout();
    pass.run(result);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Write failed at byte " + std::to_string(kHole * kBlock) +
                                ": the disk is full (No space left on device)")
        << out;
    EXPECT_FALSE(pass.runEndingError().empty());
    EXPECT_LE(file->begunAfterFailure(), static_cast<int>(kThreads - 1)) << out;
    EXPECT_LT(result.bytesWritten, (kHole + 2 * kThreads) * kBlock);
    unlink(path.c_str());
    unlink((mountPoint + "/filler").c_str());
}

// The space root may use includes the blocks the file system reserves for root (ext4's reserved blocks),
// though not the clusters the kernel keeps back from everyone (reserved_clusters): as root a test file that
// fits only with the reserve is accepted and the run succeeds; for another user it does not fit, and the run
// is refused with the space that user has; nor does it fit for root once the kernel's own reserve is raised
// so that only the free blocks would still hold it.
TEST(BenchmarkDiskFull, RootMayUseTheReservedSpace) {
    ImageVolume image("bm-enospc-reserve", 32 << 20, "ext4", {"-m", "25"}, TempFolder::Reach::AllUsers);
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    ASSERT_EQ(chmod(mountPoint.c_str(), 0777), 0); // anyone may write there: only the space can refuse
    struct statvfs volume {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
    ASSERT_NE(ReservedClusters(mountPoint), UINT64_MAX) << ReservedClustersFile(mountPoint);
    const uint64_t everyone = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    const uint64_t root = RootMayFill(mountPoint);
    // Half-way into the reserve, in whole MiB: more than anyone but root may use, with room to spare for
    // the file's own bookkeeping within what root may.
    const uint64_t fileSize = ((everyone + root) / 2) & ~uint64_t{(1 << 20) - 1};
    ASSERT_GT(fileSize, everyone);
    ASSERT_LT(fileSize + (1 << 20), root);

    BenchmarkParameters request;
    request.benchmarkFolder = mountPoint + "/";
    request.fileSize = fileSize;
    request.buffSize = 1 << 20;
    request.iterations = 1;
    request.numThreads = 2;
    {
        Result progress;
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        status.runFuture.get();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status.runError, "") << out;
        ASSERT_EQ(status.writeResults.size(), 1u) << out;
        // Every block written into the reserve. (The read pass is not judged here: the loop device reads
        // back through the image's page cache, which the device counters rightly call memory.)
        EXPECT_TRUE(status.writeResults[0].success) << status.writeResults[0].error;
        EXPECT_EQ(status.writeResults[0].bytesWritten, fileSize);
        EXPECT_FALSE(benchmark_test::Exists(mountPoint + "/speed-test.bin"));
    }

    std::string report = AsNobody([&](FILE* out) {
        Result progress;
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        status.runFuture.get();
        fprintf(out, "%s\nwritten: %zu\n", status.runError.c_str(), status.writeResults.size());
    });
    const std::string reason = "The test file needs " + std::to_string(fileSize >> 20) +
                               " MB; the volume holding " + mountPoint + "/ has " +
                               std::to_string(everyone >> 20) + " MB free";
    EXPECT_EQ(report, reason + "\nwritten: 0\n");
    EXPECT_FALSE(benchmark_test::Exists(mountPoint + "/speed-test.bin"));

    // The kernel's own reserve raised so that the file fits in the free blocks but not beside that
    // reserve: root is refused too, with what it may fill.
    const uint64_t clusters =
        (static_cast<uint64_t>(volume.f_bfree) * volume.f_frsize - (fileSize - (1 << 20))) / volume.f_frsize;
    {
        std::ofstream raise(ReservedClustersFile(mountPoint));
        raise << clusters << std::flush;
        ASSERT_TRUE(raise) << "cannot raise " << ReservedClustersFile(mountPoint);
    }
    ASSERT_EQ(ReservedClusters(mountPoint), clusters);
    ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
    ASSERT_GT(static_cast<uint64_t>(volume.f_bfree) * volume.f_frsize, fileSize);
    const uint64_t rootNow = RootMayFill(mountPoint);
    ASSERT_LT(rootNow, fileSize);
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status.runError, "The test file needs " + std::to_string(fileSize >> 20) +
                                   " MB; the volume holding " + mountPoint + "/ has " +
                                   std::to_string(rootNow >> 20) + " MB free")
        << out;
    EXPECT_TRUE(status.writeResults.empty());
    EXPECT_FALSE(benchmark_test::Exists(mountPoint + "/speed-test.bin"));
}

// On btrfs the free blocks (f_bfree) count the free space of the metadata chunks too, which file data can
// never use; only f_bavail says what data may fill, for root as for anyone. A test file between the two
// is refused for root, with the space for data.
TEST(BenchmarkDiskFull, RootOnBtrfsHasOnlyTheSpaceForData) {
    if (!benchmark_test::KernelHasFileSystem("btrfs")) {
        GTEST_SKIP() << "the kernel has no btrfs";
    }
    ImageVolume image("bm-enospc-btrfs", 256 << 20, "btrfs");
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    struct statvfs volume {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
    const uint64_t data = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    const uint64_t free = static_cast<uint64_t>(volume.f_bfree) * volume.f_frsize;
    // A fresh btrfs keeps a metadata chunk (twice, as DUP) whose free space f_bfree counts.
    ASSERT_GT(free, data + (4 << 20)) << "f_bfree " << free << ", f_bavail " << data;
    const uint64_t fileSize = ((data + free) / 2) & ~uint64_t{(1 << 20) - 1};

    BenchmarkParameters request;
    request.benchmarkFolder = mountPoint + "/";
    request.fileSize = fileSize;
    request.buffSize = 1 << 20;
    request.iterations = 1;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status.runError, "The test file needs " + std::to_string(fileSize >> 20) +
                                   " MB; the volume holding " + mountPoint + "/ has " +
                                   std::to_string(data >> 20) + " MB free")
        << out;
    EXPECT_TRUE(status.writeResults.empty());
    EXPECT_FALSE(benchmark_test::Exists(mountPoint + "/speed-test.bin"));
}

// The screens check the free space on the thread that draws frames, which must not open a disk: with
// superblock reads skipped, root's figure on ext4 is learnt without opening the device (its cluster is
// the block size, without bigalloc), and it is the same figure the run's own check finds by reading the
// superblock, for a file that fits only with the reserve and for one that does not fit at all.
TEST(BenchmarkDiskFull, SpaceCheckWithoutSuperblockReadsOpensNoDevice) {
    ImageVolume image("bm-enospc-no-device", 32 << 20, "ext4", {"-m", "25"});
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    struct stat st {};
    ASSERT_EQ(stat(mountPoint.c_str(), &st), 0);
    // The check opens the device at /dev/block/MAJ:MIN, else at /dev/<kernel name>: both are watched.
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code failed;
    const std::string name = std::filesystem::read_symlink("/sys/dev/block/" + number, failed).filename();
    ASSERT_FALSE(failed) << "no block device " << number << " for " << mountPoint;
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_NE(watch, -1);
    int watched = 0;
    for (const std::string& node : {"/dev/block/" + number, "/dev/" + name}) {
        watched += inotify_add_watch(watch, node.c_str(), IN_OPEN) != -1 ? 1 : 0;
    }
    ASSERT_GT(watched, 0) << "no device node for " << number;
    // Whether the device node was opened since the last call; waits until no open has come for a while,
    // so that the attach's own late opens (udev's probe) are not taken for the check's.
    auto opened = [&] {
        bool seen = false;
        alignas(inotify_event) char events[4096];
        for (int quiet = 0; quiet < 10;) {
            if (read(watch, events, sizeof events) > 0) {
                seen = true;
                quiet = 0;
            } else {
                ++quiet;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return seen;
    };
    struct statvfs volume {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &volume), 0);
    const uint64_t everyone = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    const uint64_t root = RootMayFill(mountPoint);
    ASSERT_GT(root, everyone + (2 << 20));
    OwnedTestFile held;
    ASSERT_EQ(held.openFolder(mountPoint + "/speed-test.bin"), "");
    const std::string tooLarge = "The test file needs " + std::to_string((root + (2 << 20)) >> 20) +
                                 " MB; the volume holding " + mountPoint + "/ has " +
                                 std::to_string(root >> 20) + " MB free";
    const struct {
        uint64_t bytes;
        std::string refusal;
    } files[] = {{(everyone + root) / 2, ""}, {(root + (2 << 20)) & ~uint64_t{(1 << 20) - 1}, tooLarge}};
    const struct {
        SuperblockReads reads;
        bool opensDevice;
    } checks[] = {{SuperblockReads::Allowed, true}, {SuperblockReads::Skipped, false}};
    opened();
    for (const auto& check : checks) {
        // inotify does not tell who opened the node: another program may open it during a check (a disk
        // list, udev). The check that must not open it is made again until a round passes without any
        // open; the check that reads the superblock opens it in every round.
        bool seen = true;
        for (int round = 0; round < 5 && seen; ++round) {
            for (const auto& file : files) {
                EXPECT_EQ(held.checkSpace(file.bytes, check.reads), file.refusal) << file.bytes;
            }
            seen = opened();
            if (check.opensDevice) {
                break;
            }
        }
        EXPECT_EQ(seen, check.opensDevice) << (check.opensDevice ? "reads allowed" : "reads skipped");
    }
    close(watch);
}

namespace {

// The test file's size and allocated bytes, or nothing while it does not exist.
std::optional<std::pair<uint64_t, uint64_t>> FileRoom(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512);
}

// The lines a run printed before its first pass line ("WRITE type = ...").
std::string HeadBeforeFirstPass(const std::string& out) {
    return out.substr(0, std::min(out.find("WRITE type = "), out.size()));
}

} // namespace

// The first write pass overwrites a file that already has all its blocks, as the later passes do: the
// file reaches its full size (whole blocks of the request, not the asked size) with every byte allocated
// while nothing of the run has been written yet, and the run then writes it and removes it.
TEST(TestFileAllocation, FileHasAllItsBlocksBeforeTheFirstWritePass) {
    ImageVolume image("bm-allocate", 96 << 20);
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    const std::string path = mountPoint + "/speed-test.bin";
    BenchmarkParameters request;
    request.benchmarkFolder = mountPoint + "/";
    request.buffSize = 8 << 20; // a random source that takes a while to fill after the file is made
    request.fileSize = (32 << 20) + (3 << 20); // 4 whole blocks, and 3 MiB no pass writes
    request.iterations = 2;
    request.numThreads = 2;
    const uint64_t bytes = 32 << 20;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    bool allocated = false;
    uint64_t writtenThen = UINT64_MAX;
    size_t passesThen = SIZE_MAX;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!allocated && IsBenchmarkRunActive(status) && std::chrono::steady_clock::now() < until) {
        // (No assertion while the output is captured: its message would go into the capture.)
        std::optional<std::pair<uint64_t, uint64_t>> room = FileRoom(path);
        if (room && room->first == bytes && room->second >= bytes) {
            allocated = true;
            std::lock_guard<std::mutex> lock(status.mutex);
            writtenThen = progress.bytesWritten;
            passesThen = status.writeResults.size();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(allocated) << "the file never had its " << bytes << " bytes allocated during the run\n"
                           << out;
    EXPECT_EQ(writtenThen, 0u) << "bytes of the first write pass written when the file was first allocated";
    EXPECT_EQ(passesThen, 0u);
    EXPECT_EQ(status.runError, "") << out;
    ASSERT_EQ(status.writeResults.size(), 2u) << out;
    for (const Result& written : status.writeResults) {
        EXPECT_TRUE(written.success) << written.error;
        EXPECT_EQ(written.bytesWritten, bytes);
    }
    EXPECT_FALSE(benchmark_test::Exists(path));
}

// A file system that cannot allocate a file ahead (ext3: no extents) runs as it always has: the file is
// made empty and the first write pass grows it, the run says nothing before its first pass beyond its
// usual lines, its write passes succeed and the file is removed.
TEST(TestFileAllocation, FileSystemWithoutAllocationRunsAsBefore) {
    ImageVolume image("bm-allocate-ext3", 96 << 20, "ext3");
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    ASSERT_EQ(AllocationError(mountPoint), EOPNOTSUPP) << "ext3 files are not to be allocated ahead";
    const std::string path = mountPoint + "/speed-test.bin";
    BenchmarkParameters request;
    request.benchmarkFolder = mountPoint + "/";
    request.buffSize = 8 << 20;
    request.fileSize = 32 << 20;
    request.iterations = 2;
    request.numThreads = 2;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    // The file as first seen, before the first write pass has written a block: empty, nothing allocated.
    std::optional<std::pair<uint64_t, uint64_t>> first;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!first && IsBenchmarkRunActive(status) && std::chrono::steady_clock::now() < until) {
        std::optional<std::pair<uint64_t, uint64_t>> room = FileRoom(path);
        std::lock_guard<std::mutex> lock(status.mutex);
        if (room && progress.bytesWritten == 0 && status.writeResults.empty()) {
            first = room;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first.has_value()) << out;
    EXPECT_EQ(first->first, 0u);
    EXPECT_EQ(first->second, 0u);
    EXPECT_EQ(status.runError, "") << out;
    EXPECT_EQ(HeadBeforeFirstPass(out), "Test file: " + path + ", Size = 32 MB\n>>> InitRandomBuffer: " +
                                            std::to_string(2 * request.buffSize) + "\n");
    ASSERT_EQ(status.writeResults.size(), 2u) << out;
    for (const Result& written : status.writeResults) {
        EXPECT_TRUE(written.success) << written.error;
    }
    EXPECT_FALSE(benchmark_test::Exists(path));
}

// The space check passed, yet the volume has no room when the file is allocated: the leftover test file
// it counted as free is still held open by another program, so removing its name frees nothing. The run
// ends before its first pass with the words of the space check and the figure the volume has now, and
// its own file is gone: once the other program lets go, all the space is back.
TEST(TestFileAllocation, VolumeWithoutTheRoomAfterAllEndsTheRunWithTheSpaceText) {
    ImageVolume image("bm-allocate-full", 32 << 20);
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    const uint64_t freeBefore = RootMayFill(mountPoint);
    const uint64_t freeMB = freeBefore / 1048576;
    const std::string leftover = mountPoint + "/speed-test.bin";
    int held = open(leftover.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_NE(held, -1);
    ASSERT_EQ(fallocate(held, 0, 0, static_cast<off_t>(freeMB - 4) << 20), 0);

    BenchmarkParameters request;
    request.benchmarkFolder = mountPoint + "/";
    request.fileSize = (freeMB - 8) << 20;
    request.iterations = 1;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string reason = "The test file needs " + std::to_string(freeMB - 8) +
                               " MB; the volume holding " + mountPoint + "/ has " +
                               std::to_string(RootMayFill(mountPoint) / 1048576) + " MB free";
    EXPECT_EQ(status.runError, reason) << out;
    EXPECT_EQ(Count(out, "Eror! "), 1u) << out;
    EXPECT_NE(out.find("Eror! " + reason + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("WRITE type"), std::string::npos) << out;
    EXPECT_TRUE(status.writeResults.empty());
    EXPECT_FALSE(benchmark_test::Exists(leftover));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
        entries += entry.path().filename() == "lost+found" ? 0 : 1;
    }
    EXPECT_EQ(entries, 0u) << "a file of the run is left in " << mountPoint;
    close(held);
    EXPECT_GE(RootMayFill(mountPoint) + (64 << 10), freeBefore) << "the run's blocks were not all given back";
}

// FAT writes zeros over every cluster it allocates, so the file is allocated in slices of 64 MiB with a
// stop looked for before each: given its whole size the file has every byte allocated after one look per
// slice, and release removes it; a stop seen after the first slice ends the allocation there, without an
// error, and leaves the file at that one slice.
TEST(TestFileAllocation, FatFileIsAllocatedInSlicesThatAStopEnds) {
    ImageVolume image("bm-allocate-fat", 256 << 20, "vfat");
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    const std::string path = mountPoint + "/speed-test.bin";
    const uint64_t slice = 64 << 20;
    const uint64_t bytes = 2 * slice + (32 << 20);

    OwnedTestFile whole;
    ASSERT_EQ(whole.claim(path), "");
    int looks = 0;
    ASSERT_EQ(whole.allocate(bytes,
                             [&] {
                                 ++looks;
                                 return false;
                             }),
              "");
    std::optional<std::pair<uint64_t, uint64_t>> room = FileRoom(path);
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->first, bytes);
    EXPECT_GE(room->second, bytes);
    EXPECT_EQ(looks, 3) << "one look for a stop before each slice of 64 MiB";
    whole.release();
    EXPECT_FALSE(benchmark_test::Exists(path));

    OwnedTestFile stopped;
    ASSERT_EQ(stopped.claim(path), "");
    looks = 0;
    EXPECT_EQ(stopped.allocate(bytes, [&] { return ++looks > 1; }), "");
    room = FileRoom(path);
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(room->first, slice) << "the allocation goes on past the slice after which the stop was seen";
    EXPECT_EQ(looks, 2);
    stopped.release();
    EXPECT_FALSE(benchmark_test::Exists(path));
}

// Leaving while the test file is still being given its size (the disk holds the flush that makes the
// allocation durable, as a stalling disk or FAT's zeros do) removes its name at once, as leaving during a
// pass does: a program killed (SIGKILL) after leaving leaves no file once the disk answers. The run is a
// real process of its own, on an ext4 without a journal, whose allocation is flushed by the run's own
// thread, held by a blkio throttle.
TEST(TestFileAllocation, ProgramKilledAfterLeavingDuringTheAllocationLeavesNoFile) {
    ImageVolume image("bm-allocate-held", 256 << 20, "ext4", {"-O", "^has_journal"});
    if (!image.why.empty()) {
        GTEST_SKIP() << image.why;
    }
    const std::string& mountPoint = image.mountPoint;
    const std::string path = mountPoint + "/speed-test.bin";
    struct stat volume {};
    ASSERT_EQ(stat(mountPoint.c_str(), &volume), 0);
    vt_test_support::ThrottledWrites held(volume.st_dev, 64); // one 4 KiB block takes a minute
    if (!held.why.empty()) {
        GTEST_SKIP() << held.why;
    }

    int report[2];
    int start[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t run = fork();
    ASSERT_NE(run, -1);
    if (run == 0) {
        // The program: a run on the volume, left (its test file's removal begun) once the file is being
        // allocated, then waiting for the kill.
        close(report[0]);
        close(start[1]);
        if (freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(3);
        }
        char go = 0;
        if (read(start[0], &go, 1) != 1) {
            _exit(3); // the test ended before it was throttled
        }
        static BenchmarkParameters request;
        request.benchmarkFolder = mountPoint + "/";
        request.fileSize = 128 << 20;
        request.buffSize = 1 << 20;
        request.iterations = 1;
        static Result progress;
        RunWriteAndReadBenchmarks(request, progress);
        while (!FileRoom(path) || FileRoom(path)->first == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        BeginRunTestFileRemoval();
        const char leaving = 'L';
        [[maybe_unused]] ssize_t told = write(report[1], &leaving, 1);
        for (;;) {
            pause();
        }
    }
    close(report[1]);
    close(start[0]);
    const bool throttled = held.hold(run);
    const char go = 'G';
    if (throttled) {
        [[maybe_unused]] ssize_t told = write(start[1], &go, 1);
    }
    close(start[1]);
    // The program leaves once its file has its size and the flush waits on the disk; then, as a person who
    // kills a program that does not end, the test kills it once the removal is done or under way in the
    // kernel beside the held flush.
    char leaving = 0;
    const bool left = read(report[0], &leaving, 1) == 1;
    close(report[0]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto removing = [&] {
        return !benchmark_test::Exists(path) || vt_test_support::ThreadsWaitingOnTheDisk(run) >= 2;
    };
    while (left && !removing() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool removalUnderWay = removing();
    const int waiting = vt_test_support::ThreadsWaitingOnTheDisk(run);
    kill(run, SIGKILL);
    held.lift();
    int status = 0;
    while (waitpid(run, &status, 0) == -1 && errno == EINTR) {
    }
    ASSERT_TRUE(throttled) << "the program could not be put in the cgroup";
    ASSERT_TRUE(left) << "the program never had its test file allocated";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(removalUnderWay) << "leaving did not remove the file being allocated (" << waiting
                                 << " threads waited on the disk)";
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
        if (entry.path().filename() != "lost+found") {
            ++entries;
            ADD_FAILURE() << entry.path() << " is left";
        }
    }
    EXPECT_EQ(entries, 0u);
}
