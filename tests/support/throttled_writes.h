#pragma once
// A stalling disk for one scope (root, cgroup v1 blkio): the writes of chosen processes to one device
// held to a few bytes a second, as a failing USB disk or a saturated one holds them; and how many threads
// of a process wait in the kernel meanwhile.

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vt_test_support {

// A blkio cgroup of the test's own whose writes to one device are held to `rate` bytes a second (cgroup v1
// throttling), as a stalling disk holds them; lifted and removed at the end. `why` says why it cannot be
// had here.
class ThrottledWrites {
public:
    ThrottledWrites(dev_t device, uint64_t rate) {
        const std::string root = "/sys/fs/cgroup/blkio";
        if (access((root + "/blkio.throttle.write_bps_device").c_str(), F_OK) != 0) {
            why = "no cgroup v1 blkio controller with throttling";
            return;
        }
        group_ = root + "/veltrim-allocation-" + std::to_string(getpid());
        if (mkdir(group_.c_str(), 0755) != 0 && errno != EEXIST) {
            why = "cannot make the cgroup " + group_ + ": " + strerror(errno);
            group_.clear();
            return;
        }
        rule_ = std::to_string(major(device)) + ":" + std::to_string(minor(device));
        if (!Write(group_ + "/blkio.throttle.write_bps_device", rule_ + " " + std::to_string(rate))) {
            why = "cannot throttle the writes to " + rule_;
        }
    }
    // Puts the process `pid` (all its threads) in the cgroup.
    bool hold(pid_t pid) {
        held_.push_back(pid);
        return Write(group_ + "/cgroup.procs", std::to_string(pid));
    }
    // The disk answers at full speed again.
    void lift() {
        if (!group_.empty()) {
            Write(group_ + "/blkio.throttle.write_bps_device", rule_ + " 0");
        }
    }
    ~ThrottledWrites() {
        if (group_.empty()) {
            return;
        }
        lift();
        for (const pid_t pid : held_) {
            if (kill(pid, 0) == 0) {
                Write("/sys/fs/cgroup/blkio/cgroup.procs", std::to_string(pid)); // back where it was
            }
        }
        for (int attempt = 0; attempt < 100 && rmdir(group_.c_str()) != 0 && errno == EBUSY; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a process still leaving it
        }
    }
    std::string why;

private:
    static bool Write(const std::string& path, const std::string& text) {
        std::ofstream out(path);
        out << text << std::flush;
        return static_cast<bool>(out);
    }
    std::string group_;
    std::string rule_;
    std::vector<pid_t> held_;
};

// How many threads of the process `pid` wait in the kernel (state D).
inline int ThreadsWaitingOnTheDisk(pid_t pid) {
    int waiting = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'D') {
            ++waiting;
        }
    }
    return waiting;
}

} // namespace vt_test_support
