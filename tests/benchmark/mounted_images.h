// Helpers of the benchmark tests that build real file systems (root only): programs run quietly, image
// files, loop devices that detach themselves once unmounted, zram devices of their own.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace benchmark_test {

// Runs a program with its output thrown away; its exit code, or -1 when it could not run.
inline int RunQuietly(std::vector<std::string> args) {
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

// Whether the running kernel knows the file system type ("btrfs", "fuse"), from /proc/filesystems.
inline bool KernelHasFileSystem(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos && line.substr(tab + 1) == type) {
            return true;
        }
    }
    return false;
}

// A sparse image file of `bytes`; false when it cannot be made.
inline bool MakeImage(const std::string& image, off_t bytes) {
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
        return false;
    }
    bool made = ftruncate(fd, bytes) == 0;
    close(fd);
    return made;
}

// Attaches the image to a free loop device that detaches itself once unmounted (or once its last
// descriptor closes while unmounted: `held` keeps one open until the mount); its name, or empty. The
// device reads and writes through the image's page cache (no direct I/O), as losetup does by default.
inline std::string AttachLoop(const std::string& image, int& held) {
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
            close(fd); // taken by someone else meanwhile: ask again
        }
    }
    close(control);
    if (imageFd != -1) {
        close(imageFd);
    }
    return attached;
}

// Mounts `devices` (the first names the file system; a btrfs on several is scanned with all of them as
// device= options) on `where` after making the file system `type` on them; false on any failure.
inline bool MakeAndMount(const std::string& type, const std::vector<std::string>& devices,
                         const std::string& where) {
    std::vector<std::string> mkfs = {"mkfs." + type};
    if (type == "btrfs" || type == "f2fs") {
        mkfs.push_back("-q");
        mkfs.push_back("-f");
    } else {
        mkfs.push_back("-q");
        mkfs.push_back("-F");
    }
    mkfs.insert(mkfs.end(), devices.begin(), devices.end());
    if (RunQuietly(mkfs) != 0) {
        return false;
    }
    std::string options;
    for (size_t i = 1; i < devices.size(); ++i) {
        options += (options.empty() ? "device=" : ",device=") + devices[i];
    }
    return mount(devices[0].c_str(), where.c_str(), type.c_str(), 0,
                 options.empty() ? nullptr : options.c_str()) == 0;
}

// An image attached to a loop device, given the file system `type` and mounted on `where`; the device
// name or empty.
inline std::string MountImage(const std::string& type, const std::string& image, off_t bytes,
                              const std::string& where) {
    if (!MakeImage(image, bytes)) {
        return {};
    }
    int held = -1;
    std::string device = AttachLoop(image, held);
    bool mounted = !device.empty() && MakeAndMount(type, {device}, where);
    if (held != -1) {
        close(held);
    }
    return mounted ? device : std::string();
}

// Runs `body` in a child process once `enter` has made the child what the body needs (empty text) and
// returns what the body wrote to its report, or why the child could not start (`enter`'s text).
inline std::string InChild(const std::function<std::string()>& enter,
                           const std::function<void(FILE* report)>& body) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::string("no pipe: ") + strerror(errno);
    }
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        FILE* report = fdopen(pipeFds[1], "w");
        const std::string failure = enter();
        if (!failure.empty()) {
            fprintf(report, "%s\n", failure.c_str());
        } else {
            body(report);
        }
        fclose(report);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0) {
            text.append(chunk, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    if (child == -1) {
        return std::string("no child process: ") + strerror(errno);
    }
    int status = 0;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return text;
}

// Runs `body` in a child process with a private mount namespace, so that its mounts go with it, and
// returns what the body wrote to its report (or why the child could not start). The test's own folders and
// devices stay with the caller, which removes them once the child has ended.
inline std::string InPrivateMounts(const std::function<void(FILE* report)>& body) {
    return InChild(
        [] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return std::string("no private mount namespace: ") + strerror(errno);
            }
            return std::string();
        },
        body);
}

// Runs `body` in a child process as the user nobody and returns what it wrote to its report, or why it
// could not run.
inline std::string AsNobody(const std::function<void(FILE* report)>& body) {
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        return "no user nobody";
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    return InChild(
        [&] {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                return std::string("cannot become nobody: ") + strerror(errno);
            }
            return std::string();
        },
        body);
}

// A zram device of the test's own, of `bytes`: one made through zram-control and removed again at the
// end; where zram-control refuses that (a container may), an unused device the machine already has (disk
// size 0), taken under a lock file so that tests beside each other never share it, and reset at the end.
class ZramDevice {
public:
    explicit ZramDevice(uint64_t bytes) {
        std::ifstream add("/sys/class/zram-control/hot_add");
        int n = -1;
        if (add >> n && n >= 0) {
            number_ = n;
            if (setSize(n, bytes)) {
                device_ = "/dev/zram" + std::to_string(n);
            }
            return;
        }
        for (n = 0; n < 64 && device_.empty(); ++n) {
            takeExisting(n, bytes);
        }
    }
    ~ZramDevice() {
        if (number_ < 0) {
            return;
        }
        // A mount that went with a finished process's namespace may let go of the device a moment later.
        const std::string number = std::to_string(number_);
        const std::string control =
            lock_ >= 0 ? "/sys/block/zram" + number + "/reset" : "/sys/class/zram-control/hot_remove";
        const std::string value = lock_ >= 0 ? "1" : number;
        bool done = false;
        for (int attempt = 0; attempt < 100 && !done; ++attempt) {
            int fd = open(control.c_str(), O_WRONLY | O_CLOEXEC);
            done = fd != -1 && write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
            int err = errno;
            if (fd != -1) {
                close(fd);
            }
            if (done || err == ENODEV || err == ENOENT) {
                done = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!done) {
            fprintf(stderr, "zram%d could not be %s: %s\n", number_, lock_ >= 0 ? "reset" : "removed",
                    strerror(errno));
        }
        if (lock_ >= 0) {
            Held().erase(number_);
            close(lock_); // lets the next test take the device
        }
    }
    ZramDevice(const ZramDevice&) = delete;
    ZramDevice& operator=(const ZramDevice&) = delete;

    // "/dev/zramN", or empty when none could be made.
    const std::string& device() const { return device_; }

private:
    static bool setSize(int n, uint64_t bytes) {
        std::ofstream size("/sys/block/zram" + std::to_string(n) + "/disksize");
        size << bytes << std::flush;
        return static_cast<bool>(size);
    }
    static uint64_t sizeOf(int n) {
        std::ifstream size("/sys/block/zram" + std::to_string(n) + "/disksize");
        uint64_t bytes = 0;
        return size >> bytes ? bytes : UINT64_MAX;
    }
    // The devices this process holds: a second lock on one of them would wait for itself.
    static std::set<int>& Held() {
        static std::set<int> held;
        return held;
    }
    void takeExisting(int n, uint64_t bytes) {
        if (Held().count(n) != 0 || sizeOf(n) == UINT64_MAX) {
            return;
        }
        const std::string path = "/tmp/veltrim-test-zram" + std::to_string(n) + ".lock";
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd == -1) {
            return;
        }
        // Another test that holds the device ends within its own time limit; the lock goes with its process.
        if (flock(fd, LOCK_EX) != 0 || sizeOf(n) != 0 || !setSize(n, bytes)) {
            close(fd);
            return;
        }
        number_ = n;
        lock_ = fd;
        Held().insert(n);
        device_ = "/dev/zram" + std::to_string(n);
    }

    int number_ = -1;
    int lock_ = -1; // the lock file of a device taken from the machine's; -1 for one made here
    std::string device_;
};

} // namespace benchmark_test
