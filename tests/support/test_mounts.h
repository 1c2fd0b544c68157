#pragma once
// A file system mounted for one scope, for tests of what the program does when something is mounted or
// unmounted (root only): a small tmpfs, or an ext4 image on a loop device of its own (`losetup -f`).
// Unmounted (and the loop device detached) at the latest when the scope ends.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vt_test_support {

class TestMount {
public:
    enum class Kind { Tmpfs, LoopExt4 };

    // Mounts at folder/<tmpfs|loop>; ok() is false, with the reason in why(), when the machine refuses.
    TestMount(Kind kind, const std::filesystem::path& folder)
        : m_dir(folder / (kind == Kind::Tmpfs ? "tmpfs" : "loop")) {
        std::filesystem::create_directories(m_dir);
        if (kind == Kind::Tmpfs) {
            m_mounted = ::mount("veltrim-test", m_dir.c_str(), "tmpfs", 0, "size=1m") == 0;
            m_why = m_mounted ? "" : std::string("tmpfs: ") + std::strerror(errno);
            return;
        }
        const std::string image = (folder / "loop.img").string();
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 8u << 20);
        std::string ignored;
        if (Run({"mkfs.ext4", "-q", "-F", image}, ignored) != 0) {
            m_why = "mkfs.ext4 failed (e2fsprogs)";
            return;
        }
        std::string device;
        if (Run({"losetup", "-f", "--show", image}, device) != 0 || device.find('\n') == std::string::npos) {
            m_why = "no free loop device";
            return;
        }
        m_loop = device.substr(0, device.find('\n'));
        m_mounted = ::mount(m_loop.c_str(), m_dir.c_str(), "ext4", 0, nullptr) == 0;
        m_why = m_mounted ? "" : "ext4 on " + m_loop + ": " + std::strerror(errno);
    }
    ~TestMount() { unmount(); }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    void unmount() {
        if (m_mounted) {
            ::umount2(m_dir.c_str(), MNT_DETACH);
            m_mounted = false;
        }
        if (!m_loop.empty()) {
            std::string ignored;
            Run({"losetup", "-d", m_loop}, ignored);
            m_loop.clear();
        }
    }
    bool ok() const { return m_mounted; }
    const std::string& why() const { return m_why; }

    // Runs a program (looked up on PATH, no shell) to its end; its exit status (-1 when it could not run)
    // and its standard output.
    static int Run(const std::vector<std::string>& args, std::string& output) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return -1;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        output.clear();
        char buffer[4096];
        for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            output.append(buffer, size_t(n));
        }
        ::close(pipeFds[0]);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::filesystem::path m_dir;
    std::string m_loop;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace vt_test_support
