// Folders whose data lives in memory, as the kernel tells: tmpfs itself, an overlay with its upper folder
// on tmpfs, a loop device whose backing file is on tmpfs. Made in a private mount namespace (root only), so
// that nothing of it is seen outside the test.
#include "benchmark/benchmark_run.h"
#include "benchmark/ram_folder.h"

#include "benchmark_test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using benchmark_test::TempFolder;

namespace {

int RunQuietly(std::vector<std::string> args) {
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

// Attaches the image to a free loop device that detaches itself once unmounted (or once its last
// descriptor closes while unmounted: `held` keeps one open until the mount); its name, or empty.
std::string AttachLoop(const std::string& image, int& held) {
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control == -1) {
        return {};
    }
    int imageFd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string attached;
    for (int attempt = 0; attempt < 20 && attached.empty() && imageFd != -1; ++attempt) {
        int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) {
            break;
        }
        std::string device = "/dev/loop" + std::to_string(n);
        struct stat st {};
        if (stat(device.c_str(), &st) != 0) {
            mknod(device.c_str(), S_IFBLK | 0600, makedev(7, n));
        }
        int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd == -1) {
            break;
        }
        if (ioctl(fd, LOOP_SET_FD, imageFd) == 0) {
            loop_info64 info{};
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            ioctl(fd, LOOP_SET_STATUS64, &info);
            attached = device;
            held = fd;
        } else {
            close(fd);
        }
    }
    close(control);
    if (imageFd != -1) {
        close(imageFd);
    }
    return attached;
}

// An ext4 image of 16 MiB at `image`, mounted through a loop device on `where`; the device name or empty.
std::string MountImage(const std::string& image, const std::string& where) {
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd == -1 || ftruncate(fd, 16 << 20) != 0) {
        return {};
    }
    close(fd);
    if (RunQuietly({"mkfs.ext4", "-q", "-F", image}) != 0) {
        return {};
    }
    int held = -1;
    std::string device = AttachLoop(image, held);
    bool mounted = !device.empty() && mount(device.c_str(), where.c_str(), "ext4", 0, nullptr) == 0;
    if (held != -1) {
        close(held);
    }
    return mounted ? device : std::string();
}

} // namespace

TEST(RamFolder, MountOptionValues) {
    struct Case {
        const char* options;
        const char* key;
        const char* value;
    } cases[] = {
        {"rw,lowerdir=/l,upperdir=/u,workdir=/w", "upperdir", "/u"},
        {"rw,lowerdir=/l,upperdir=/a\\054b\\040c,workdir=/w", "upperdir", "/a,b c"},
        {"upperdir=/first", "upperdir", "/first"},
        {"rw,lowerdir=/l", "upperdir", ""},
        {"rw,upperdirx=/no", "upperdir", ""},
        {"", "upperdir", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MountOptionValue(c.options, c.key), c.value) << c.options;
    }
}

TEST(RamFolder, LoopDevicesAndOverlaysOnMemoryAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace, tmpfs, overlay and loop devices";
    }
    if (RunQuietly({"mkfs.ext4", "-V"}) != 0) {
        GTEST_SKIP() << "mkfs.ext4 is not available";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder dir("ram-folder");
    const std::string base = dir.path().string();
    // Each line of the child's report: "<case>: <refusal or ok>", then "done".
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                fprintf(stderr, "no private mount namespace: %s\n", strerror(errno));
                exit(2);
            }
            auto folder = [&](const std::string& name) {
                std::string path = base + "/" + name;
                mkdir(path.c_str(), 0700);
                return path;
            };
            auto report = [](const char* name, const std::string& path) {
                std::string refusal = CheckBenchmarkFolder(path + "/");
                fprintf(stderr, "%s: %s\n", name, refusal.empty() ? "ok" : refusal.c_str());
            };
            std::string ram = folder("ram");
            if (mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=64m") != 0) {
                exit(3);
            }
            report("tmpfs", ram);

            // Overlays: upper folder on tmpfs, and on the disk.
            std::string lower = folder("lower");
            mkdir((ram + "/upper").c_str(), 0700);
            mkdir((ram + "/work").c_str(), 0700);
            std::string merged = folder("merged");
            std::string options =
                "lowerdir=" + lower + ",upperdir=" + ram + "/upper,workdir=" + ram + "/work";
            if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0) {
                report("overlay on tmpfs", merged);
            }
            std::string diskUpper = folder("disk-upper");
            std::string diskWork = folder("disk-work");
            std::string merged2 = folder("merged2");
            options = "lowerdir=" + lower + ",upperdir=" + diskUpper + ",workdir=" + diskWork;
            if (mount("overlay", merged2.c_str(), "overlay", 0, options.c_str()) == 0) {
                report("overlay on disk", merged2);
            }

            // Loop devices: backing file on tmpfs, and on the disk.
            std::string onRam = folder("loop-ram");
            std::string device = MountImage(ram + "/image", onRam);
            if (!device.empty()) {
                report("loop on tmpfs", onRam);
            }
            std::string onDisk = folder("loop-disk");
            if (!MountImage(base + "/image", onDisk).empty()) {
                report("loop on disk", onDisk);
            }
            fprintf(stderr, "done\n");
            exit(0); // the namespace goes with the process; autoclear then frees the loop devices
        },
        testing::ExitedWithCode(0),
        "tmpfs: The folder [^\n]*/ram/ is on a RAM-backed file system \\(tmpfs\\): it would measure memory "
        "speed, not disk speed\n"
        "overlay on tmpfs: The folder [^\n]*/merged/ is on a RAM-backed file system \\(an overlay whose "
        "upper "
        "folder [^\n]*/ram/upper is on tmpfs\\): it would measure memory speed, not disk speed\n"
        "overlay on disk: ok\n"
        "loop on tmpfs: The folder [^\n]*/loop-ram/ is on a RAM-backed file system \\(the loop device "
        "loop[0-9]+ "
        "whose file [^\n]*/ram/image is on tmpfs\\): it would measure memory speed, not disk speed\n"
        "loop on disk: ok\n"
        "done");
}
