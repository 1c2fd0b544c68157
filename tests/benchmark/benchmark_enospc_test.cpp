// A disk that fills up during the write pass: a small ext4 image mounted through a loop device (root only).
// The pass must fail with the system's reason, not report the part it wrote as a success.
#include "benchmark/benchmark.h"

#include "benchmark_test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

int RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An ext4 image attached to a free loop device (detached automatically once unmounted) and mounted on a
// folder; unmounted on every path out of the test.
class MountedImage {
public:
    bool mount(const std::string& image, const std::string& where, std::string& why) {
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control == -1) {
            why = std::string("no /dev/loop-control: ") + strerror(errno);
            return false;
        }
        int imageFd = open(image.c_str(), O_RDWR | O_CLOEXEC);
        for (int attempt = 0; attempt < 20 && loopFd_ == -1; ++attempt) {
            int n = ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) {
                why = std::string("no free loop device: ") + strerror(errno);
                break;
            }
            device_ = "/dev/loop" + std::to_string(n);
            struct stat st {};
            if (stat(device_.c_str(), &st) != 0) {
                mknod(device_.c_str(), S_IFBLK | 0600, makedev(7, n));
            }
            int fd = open(device_.c_str(), O_RDWR | O_CLOEXEC);
            if (fd == -1) {
                why = "cannot open " + device_ + ": " + strerror(errno);
                break;
            }
            if (ioctl(fd, LOOP_SET_FD, imageFd) == 0) {
                loopFd_ = fd;
            } else {
                close(fd); // taken by someone else meanwhile: ask again
            }
        }
        close(control);
        close(imageFd);
        if (loopFd_ == -1) {
            if (why.empty()) {
                why = "could not attach a loop device";
            }
            return false;
        }
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ioctl(loopFd_, LOOP_SET_STATUS64, &info);
        if (::mount(device_.c_str(), where.c_str(), "ext4", 0, nullptr) != 0) {
            why = "mount " + device_ + ": " + strerror(errno);
            ioctl(loopFd_, LOOP_CLR_FD, 0);
            close(loopFd_);
            loopFd_ = -1;
            return false;
        }
        where_ = where;
        close(loopFd_); // the mount holds the device now; autoclear frees it at unmount
        loopFd_ = -1;
        return true;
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
    int loopFd_ = -1;
    std::string device_;
    std::string where_;
};

} // namespace

TEST(BenchmarkDiskFull, WritePassThatRunsOutOfSpaceFails) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the full disk is an ext4 image mounted through a loop device";
    }
    TempFolder dir("bm-enospc");
    std::string image = (dir.path() / "small.ext4").string();
    std::string mountPoint = (dir.path() / "mnt").string();
    std::filesystem::create_directory(mountPoint);
    {
        int fd = open(image.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
        close(fd);
    }
    if (RunProgram({"mkfs.ext4", "-q", "-F", image}) != 0) {
        GTEST_SKIP() << "mkfs.ext4 is not available";
    }
    MountedImage mounted;
    std::string why;
    if (!mounted.mount(image, mountPoint, why)) {
        GTEST_SKIP() << "cannot mount an ext4 image here: " << why;
    }

    for (uint64_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        BenchmarkParameters request;
        request.benchmarkFolder = mountPoint + "/";
        request.fileSize = 16 << 20; // twice the whole image
        request.buffSize = 1 << 20;
        request.iterations = 1;
        request.numThreads = threads;
        Result progress;
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        status.runFuture.get();
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_NE(out.find("Write operation failed! Returned size: "), std::string::npos) << out;
        ASSERT_EQ(status.writeResults.size(), 1u);
        const Result& written = status.writeResults[0];
        EXPECT_FALSE(written.success);
        EXPECT_LT(written.bytesWritten, request.fileSize);
        EXPECT_TRUE(written.error.find("No space left on device") != std::string::npos ||
                    written.error.find("bytes were moved") != std::string::npos)
            << written.error;
        EXPECT_NE(out.find("WRITE type = Sequential, iteration = 0, threads = " + std::to_string(threads) +
                           ", buffSize = 1024 KBEror! Write failed at byte "),
                  std::string::npos)
            << out;
        ASSERT_EQ(status.readResults.size(), 1u);
        EXPECT_FALSE(status.readResults[0].success); // the blocks that never made it cannot be read
        EXPECT_FALSE(status.stopped);
        EXPECT_FALSE(benchmark_test::Exists(mountPoint + "/speed-test.bin"));
    }
}
