#include "common/program_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How often a caller that may give up on the program is asked whether it still wants it.
constexpr int kCheckMillis = 50;

// Reaps the child, retrying on signals; returns its wait status (0 when it could not be read).
int WaitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return status;
}

} // namespace

StartedProgram StartProgram(const Command& command, bool ownGroup, bool noInput, bool noErrorOutput) {
    StartedProgram started;
    if (command.empty() || command[0].empty()) {
        started.startError = ENOENT;
        return started;
    }

    // Close-on-exec: a child started at the same moment by another thread never inherits this pipe
    // (which would keep it open and hold up our end-of-stream).
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        started.startError = errno;
        return started;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (noInput)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (noErrorOutput)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    // The child starts with default signal handling and an empty mask, whatever this process set. In a
    // process group of its own it can be ended with anything it started.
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        (ownGroup ? POSIX_SPAWN_SETPGROUP : 0));

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        started.startError = rc;
        return started;
    }
    started.pid = pid;
    started.outputFd = fds[0];
    started.ownGroup = ownGroup;
    return started;
}

ProgramRun FinishProgram(StartedProgram& started, double timeoutSeconds,
                         const std::function<bool()>& keepWaiting) {
    ProgramRun run;
    run.startError = started.startError;
    if (started.pid <= 0) {
        if (started.outputFd >= 0)
            close(started.outputFd);
        started = StartedProgram{};
        return run;
    }
    run.started = true;
    const pid_t pid = started.pid;
    const int fd = started.outputFd;
    const bool ownGroup = started.ownGroup;
    started = StartedProgram{};

    const bool limited = timeoutSeconds > 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limited ? timeoutSeconds : 0));
    // Whether the caller still wants the program; asked between waits of at most kCheckMillis.
    const auto wanted = [&] {
        if (keepWaiting && !keepWaiting()) {
            run.cancelled = true;
            return false;
        }
        return true;
    };
    char buffer[32000];
    for (;;) {
        if (!wanted())
            break;
        int wait = keepWaiting ? kCheckMillis : -1;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                run.timedOut = true;
                break;
            }
            wait = static_cast<int>(std::min<long long>(left, wait < 0 ? 1000000 : wait));
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break; // end of stream or a read error
    }
    close(fd);

    // The output has ended, but a program that closed it early may still be running: under a time limit it
    // gets what is left of the limit to exit; a program the caller may give up on is watched as it ends.
    bool reaped = false;
    int status = 0;
    for (int delayMicros = 100; (limited || keepWaiting) && !run.timedOut && !run.cancelled && !reaped;
         delayMicros = std::min(delayMicros * 2, 10000)) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            reaped = true;
        else if (limited && Clock::now() >= deadline)
            run.timedOut = true;
        else if (!wanted())
            break;
        else if (r == 0)
            usleep(static_cast<useconds_t>(delayMicros));
    }

    if (run.timedOut || run.cancelled) {
        if (ownGroup)
            kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (!reaped)
        status = WaitForChild(pid);
    if (!run.timedOut && !run.cancelled && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    return run;
}

ProgramRun RunProgram(const Command& command, double timeoutSeconds, bool noInput, bool noErrorOutput) {
    // Under a time limit the program gets a process group of its own, so that a time-out ends it with
    // anything it started; without one it stays in ours.
    StartedProgram started = StartProgram(command, timeoutSeconds > 0, noInput, noErrorOutput);
    return FinishProgram(started, timeoutSeconds);
}
