// The check that decides whether a folder can take the test file, on real file systems: an ext4 image that
// is good, full or mounted read-only, the same image through fuse2fs, a tmpfs, a folder that is missing
// and one this user may not write in. Made in a private mount namespace (root only). The run refuses with
// the check's own text before anything is written.
#include "benchmark/benchmark_run.h"
#include "benchmark/test_folder_check.h"

#include "benchmark_test_support.h"
#include "mounted_images.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using benchmark_test::InPrivateMounts;
using benchmark_test::KernelHasFileSystem;
using benchmark_test::MakeImage;
using benchmark_test::RunQuietly;
using benchmark_test::TempFolder;

namespace {

constexpr uint64_t kFileBytes = 1 << 20;

std::string MakeFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
    return path;
}

// A 16 MiB ext4 image without blocks reserved for root, mounted on `where` with `flags`.
bool MountExt4(const std::string& image, const std::string& where, unsigned long flags) {
    if (!MakeImage(image, 16 << 20) || RunQuietly({"mkfs.ext4", "-q", "-F", "-m", "0", image}) != 0) {
        return false;
    }
    int held = -1;
    std::string device = benchmark_test::AttachLoop(image, held);
    bool mounted = !device.empty() && mount(device.c_str(), where.c_str(), "ext4", flags, nullptr) == 0;
    if (held != -1) {
        close(held);
    }
    return mounted;
}

// Writes into the folder until the file system has no block left.
void Fill(const std::string& folder) {
    int fd = open((folder + "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> chunk(1 << 16, 'x');
    while (fd != -1 && write(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (fd != -1) {
        fsync(fd);
        close(fd);
    }
}

bool HaveFuse2fs() {
    return KernelHasFileSystem("fuse") && access("/dev/fuse", R_OK | W_OK) == 0 &&
           RunQuietly({"fuse2fs", "-V"}) == 0;
}

} // namespace

TEST(CheckTestFolder, EachKindOfFolderGetsItsReasonAndAGoodOneNone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace and loop devices";
    }
    if (RunQuietly({"mkfs.ext4", "-V"}) != 0) {
        GTEST_SKIP() << "mkfs.ext4 is not available";
    }
    const bool fuse = HaveFuse2fs();
    // Reachable by every user: part of the check runs as another one.
    TempFolder dir("folder-check", TempFolder::Reach::AllUsers);
    const std::string base = dir.path().string();
    // "<case>: <refusal or ok>", one line each, from the child that made the mounts.
    const std::string report = InPrivateMounts([&](FILE* out) {
        auto tell = [out](const char* name, const std::string& folder) {
            const std::string refusal = CheckTestFolder(folder, kFileBytes);
            fprintf(out, "%s: %s\n", name, refusal.empty() ? "ok" : refusal.c_str());
        };
        const std::string good = MakeFolder(base + "/good") + "/";
        const std::string full = MakeFolder(base + "/full") + "/";
        const std::string readOnly = MakeFolder(base + "/ro") + "/";
        const std::string ram = MakeFolder(base + "/ram") + "/";
        if (!MountExt4(base + "/good.img", good, 0) || !MountExt4(base + "/full.img", full, 0) ||
            !MountExt4(base + "/ro.img", readOnly, MS_RDONLY) ||
            mount("veltrim-test", ram.c_str(), "tmpfs", 0, "size=16m") != 0) {
            fprintf(out, "cannot mount the images: %s\n", strerror(errno));
            return;
        }
        Fill(full);
        tell("good", good);
        tell("full", full);
        tell("read-only", readOnly);
        tell("tmpfs", ram);
        tell("missing", base + "/missing/");
        tell("none", "");
        if (fuse) {
            const std::string overFuse = MakeFolder(base + "/fuse") + "/";
            const std::string image = base + "/fuse.img";
            if (MakeImage(image, 16 << 20) && RunQuietly({"mkfs.ext4", "-q", "-F", image}) == 0 &&
                RunQuietly({"fuse2fs", "-o", "fakeroot", image, overFuse}) == 0) {
                tell("fuse", overFuse);
                umount2(overFuse.c_str(), 0); // the daemon ends with its mount
            } else {
                fprintf(out, "fuse: cannot mount\n");
            }
            // A FUSE volume whose daemon died: the mount stays, and every request gets ENOTCONN.
            const std::string dead = MakeFolder(base + "/dead");
            const std::string deadImage = base + "/dead.img";
            if (MakeImage(deadImage, 16 << 20) && RunQuietly({"mkfs.ext4", "-q", "-F", deadImage}) == 0) {
                struct stat parent {};
                stat(base.c_str(), &parent);
                const pid_t daemon = fork();
                if (daemon == 0) {
                    execlp("fuse2fs", "fuse2fs", "-f", "-o", "fakeroot", deadImage.c_str(), dead.c_str(),
                           static_cast<char*>(nullptr));
                    _exit(127);
                }
                bool mounted = false;
                for (int i = 0; i < 1000 && !mounted && daemon > 0; ++i) {
                    struct stat now {};
                    mounted = stat(dead.c_str(), &now) == 0 && now.st_dev != parent.st_dev;
                    if (!mounted) {
                        usleep(10000);
                    }
                }
                if (daemon > 0) {
                    kill(daemon, SIGKILL);
                    waitpid(daemon, nullptr, 0);
                }
                if (mounted) {
                    tell("dead fuse", dead + "/");
                } else {
                    fprintf(out, "dead fuse: cannot mount\n");
                }
                umount2(dead.c_str(), MNT_DETACH);
            }
        }
        // A folder of root's, seen by another user.
        const std::string rootsOwn = MakeFolder(good + "roots") + "/";
        chmod(rootsOwn.c_str(), 0755);
        if (setegid(65534) == 0 && seteuid(65534) == 0) {
            tell("not yours", rootsOwn);
        } else {
            fprintf(out, "not yours: cannot become another user\n");
        }
    });
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"good: ", "ok\n"},
        {"full: ", "The test file needs 1 MB; the volume holding " + base + "/full/ has 0 MB free\n"},
        {"read-only: ", "The folder " + base +
                            "/ro/ is on a read-only file system: choose a folder on a "
                            "writable volume\n"},
        {"tmpfs: ", "The folder " + base + "/ram/ is on a RAM-backed file system (tmpfs)"},
        {"missing: ", "The folder " + base + "/missing/ does not exist\n"},
        {"none: ", "No test folder was given\n"},
        {"not yours: ", "You may not write in the folder " + base + "/good/roots/ (Permission denied)"},
    };
    for (const auto& [name, text] : expected) {
        EXPECT_NE(report.find(name + text), std::string::npos) << name << "\n" << report;
    }
    if (!fuse) {
        GTEST_SKIP() << "this kernel has no FUSE or fuse2fs is missing: the FUSE case was left out";
    }
    EXPECT_NE(report.find("fuse: The folder " + base + "/fuse/ is on a FUSE file system"), std::string::npos)
        << report;
    EXPECT_NE(report.find("dead fuse: The file system at " + base +
                          "/dead/ does not answer (Transport endpoint is not connected)\n"),
              std::string::npos)
        << report;
}

// The run asks the same check before it makes anything: a full volume is refused with its text, and no
// test file is left.
TEST(CheckTestFolder, TheRunRefusesAFullVolumeWithTheChecksText) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace and loop devices";
    }
    TempFolder dir("folder-check-run");
    const std::string base = dir.path().string();
    const std::string report = InPrivateMounts([&](FILE* out) {
        const std::string full = MakeFolder(base + "/full") + "/";
        if (!MountExt4(base + "/full.img", full, 0)) {
            fprintf(out, "cannot mount the image\n");
            return;
        }
        Fill(full);
        BenchmarkParameters request;
        request.benchmarkFolder = full;
        request.fileSize = 4 * kFileBytes;
        request.buffSize = kFileBytes;
        request.iterations = 1;
        BenchmarkInterface::Result progress;
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        status.runFuture.get();
        const std::string check = CheckTestFolder(full, request.fileSize);
        fprintf(out, "check: %s\n", check.c_str());
        fprintf(out, "run: %s\n", status.runError == check ? "the check's text" : status.runError.c_str());
        fprintf(out, "passes: %zu, file left: %s\n", status.writeResults.size(),
                benchmark_test::Exists(full + kBenchmarkFileName) ? "yes" : "no");
    });
    EXPECT_NE(report.find("check: The test file needs 4 MB"), std::string::npos) << report;
    EXPECT_NE(report.find("run: the check's text\npasses: 0, file left: no\n"), std::string::npos) << report;
}

// The size the screens and the run check: the file in whole blocks, the tail shorter than a block left out.
TEST(TestFileBytes, WholeBlocksOfTheFileSize) {
    struct Case {
        uint64_t fileSize, buffSize, bytes;
    };
    const Case cases[] = {
        {1 << 20, 256 << 10, 1 << 20},
        {(1 << 20) + 4095, 4096, 1 << 20},
        {4095, 4096, 0},
        {uint64_t(3) << 40, uint64_t(1) << 30, uint64_t(3) << 40},
        {12345, 0, 12345}, // a block size of 0: the run refuses it, the file size stays
    };
    for (const Case& c : cases) {
        BenchmarkParameters request;
        request.fileSize = c.fileSize;
        request.buffSize = c.buffSize;
        EXPECT_EQ(TestFileBytes(request), c.bytes) << c.fileSize << " in blocks of " << c.buffSize;
    }
}
