#include "measurement/exec_tools.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "measurement/plist_reader.h"

extern char** environ;

namespace {

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& LogHandler() {
    static std::function<void(std::string_view)> handler;
    return handler;
}

// Reaps the child, retrying on signals.
void WaitForChild(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts the program with its standard output on a fresh pipe and reads the pipe to its end. The
// child gets its own process group so that a time-out can end it together with anything it started.
// Returns false when the program could not be started or did not finish within the time limit.
bool RunAndRead(const Command& command, double timeoutSeconds, std::string& out) {
    if (command.empty() || command[0].empty())
        return false;

    // Close-on-exec: a child started at the same moment by another thread never inherits this pipe
    // (which would keep it open and hold up our end-of-stream).
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    // The child starts with default signal handling and an empty mask, whatever this process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    bool timedOut = false;
    char buffer[32000];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break; // end of stream or a read error
    }
    close(fds[0]);

    // The output has ended, but a program that closed it early may still be running: it gets what
    // is left of the time limit to exit.
    bool reaped = false;
    for (int delayMicros = 100; !timedOut && !reaped; delayMicros = std::min(delayMicros * 2, 10000)) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            reaped = true;
        else if (Clock::now() >= deadline)
            timedOut = true;
        else if (r == 0)
            usleep(static_cast<useconds_t>(delayMicros));
    }

    if (timedOut) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (!reaped)
        WaitForChild(pid);
    return !timedOut;
}

} // namespace

void PlatformLog(std::string_view text) {
    std::lock_guard<std::mutex> lock(LogMutex());
    if (LogHandler()) {
        LogHandler()(text);
        return;
    }
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void SetPlatformLogHandler(std::function<void(std::string_view)> handler) {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogHandler() = std::move(handler);
}

std::string ExecAndCapture(const Command& command, char dropChar, double timeoutSeconds) {
    std::string text;
    if (!RunAndRead(command, timeoutSeconds, text) || text.empty())
        text = noOutputText;
    if (dropChar != '\0')
        std::erase(text, dropChar);
    return text;
}

nlohmann::json ExecAndParse(const Command& command, double timeoutSeconds) {
    std::string text;
    if (!RunAndRead(command, timeoutSeconds, text) || text.empty())
        text = noOutputText;
    nlohmann::json dict = ParsePropertyList(text);
    if (dict.is_object() && dict.contains("ErrorMessage"))
        PlatformLog("\n\nExecAndParse failed! ErrorMessage: " + PlistValue(dict)["ErrorMessage"].describe() +
                    "\n\n");
    return dict;
}

// Captured once before main, while no other thread exists; only read afterwards.
const std::string utcOffset = ExecAndCapture({"date", "+%z"}, '\n');
