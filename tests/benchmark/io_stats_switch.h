// Switches the queue statistics of disks off or on (queue/iostats) for a test, and puts back what each
// had, even when the test dies: the setting is machine-wide, and a disk left uncounted would make every
// later run on it unchecked.
#pragma once

#include "benchmark/device_counters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace benchmark_test {

// The devices whose counters a pass in `path` is judged by: none when they cannot be used, or when one
// of them does not count now.
inline std::vector<std::string> CountingDevices(const std::string& path) {
    CountedDevices counted = DevicesToCount(path);
    return counted.uncheckedWhy.empty() && CountersOffText(counted.devices).empty()
               ? counted.devices
               : std::vector<std::string>();
}

// For one scope: the devices' disks (a partition's in its whole disk) count or not, as `value` says.
//
// Before it switches anything, a guard process is started that waits on a pipe only the test holds the
// writing end of; when that end closes (the scope ends, or the test is killed, as ctest does on a time-out)
// the guard writes the old values back and exits. It leaves the test's process tree and session first, so
// that whatever kills the test and its children leaves the guard to do its work.
class IoStatsSwitch {
public:
    IoStatsSwitch(const std::vector<std::string>& devices, const char* value) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const std::string& device : devices) {
            std::string flag = device + "/queue/iostats";
            if (!std::filesystem::exists(flag)) {
                flag = device.substr(0, device.find_last_of('/')) + "/queue/iostats";
            }
            std::string was = ReadFirstLine(flag);
            if (!was.empty()) {
                found.emplace_back(flag, was + "\n");
            }
        }
        if (found.empty() || !startGuard(found)) {
            return;
        }
        for (const auto& [flag, was] : found) {
            if (Write(flag, value)) {
                m_switched = true;
            }
        }
    }
    ~IoStatsSwitch() {
        if (m_hold == -1) {
            return;
        }
        ::close(m_hold); // the guard puts the values back now
        WaitForTheEnd(m_done);
        ::close(m_done); // the end of the guard's pipe: it has written every value back
    }
    IoStatsSwitch(const IoStatsSwitch&) = delete;
    IoStatsSwitch& operator=(const IoStatsSwitch&) = delete;

    bool ok() const { return m_switched; }

private:
    // Reads `fd` until its end (or a failure other than an interruption).
    static void WaitForTheEnd(int fd) {
        char byte;
        for (;;) {
            ssize_t n = ::read(fd, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                return;
            }
        }
    }
    static bool Write(const std::string& file, const std::string& value) {
        std::ofstream out(file);
        out << value << std::flush;
        return static_cast<bool>(out);
    }

    // Starts the guard (a grandchild, so that it is nobody's child in the test's tree); false when it
    // cannot be had, and then nothing is switched.
    bool startGuard(const std::vector<std::pair<std::string, std::string>>& saved) {
        int hold[2];
        int done[2];
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            return false;
        }
        if (::pipe2(done, O_CLOEXEC) != 0) {
            ::close(hold[0]);
            ::close(hold[1]);
            return false;
        }
        // Only async-signal-safe calls after the fork (the test may have threads): everything is ready.
        std::vector<const char*> flags;
        std::vector<const char*> values;
        for (const auto& [flag, was] : saved) {
            flags.push_back(flag.c_str());
            values.push_back(was.c_str());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t middle = ::fork();
        if (middle == 0) {
            ::setsid();
            if (::fork() != 0) {
                ::_exit(0); // the guard is reparented away from the test
            }
            // Nothing of the test's kept open (its output, its files, mounts' devices), but the two pipes.
            ::dup2(hold[0], 3);
            ::dup2(done[1], 4);
            ::close_range(5, ~0U, 0);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGTERM, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
            WaitForTheEnd(3);
            for (size_t i = 0; i < flags.size(); ++i) {
                int fd = ::open(flags[i], O_WRONLY);
                if (fd != -1) {
                    ssize_t ignored = ::write(fd, values[i], std::strlen(values[i]));
                    (void)ignored;
                    ::close(fd);
                }
            }
            ::_exit(0);
        }
        ::close(hold[0]);
        ::close(done[1]);
        if (middle == -1) {
            ::close(hold[1]);
            ::close(done[0]);
            return false;
        }
        int status = 0;
        while (::waitpid(middle, &status, 0) == -1 && errno == EINTR) {
        }
        m_hold = hold[1];
        m_done = done[0];
        return true;
    }

    int m_hold = -1; // the writing end the guard waits on
    int m_done = -1; // reaches its end once the guard is done
    bool m_switched = false;
};

} // namespace benchmark_test
