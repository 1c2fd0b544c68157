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

ProgramRun RunProgram(const Command& command, double timeoutSeconds, bool noInput, bool noErrorOutput) {
    ProgramRun run;
    if (command.empty() || command[0].empty()) {
        run.startError = ENOENT;
        return run;
    }

    // Close-on-exec: a child started at the same moment by another thread never inherits this pipe
    // (which would keep it open and hold up our end-of-stream).
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.startError = errno;
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (noInput)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (noErrorOutput)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    // The child starts with default signal handling and an empty mask, whatever this process set. Under a
    // time limit it gets a process group of its own, so that a time-out ends it with anything it started;
    // without one it stays in ours (a terminal's Ctrl+C still reaches a file panel).
    const bool limited = timeoutSeconds > 0;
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
                                        (limited ? POSIX_SPAWN_SETPGROUP : 0));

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
        run.startError = rc;
        return run;
    }
    run.started = true;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limited ? timeoutSeconds : 0));
    char buffer[32000];
    for (;;) {
        int wait = -1;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                run.timedOut = true;
                break;
            }
            wait = static_cast<int>(std::min<long long>(left, 1000000));
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break; // end of stream or a read error
    }
    close(fds[0]);

    // The output has ended, but a program that closed it early may still be running: under a time limit it
    // gets what is left of the limit to exit.
    bool reaped = false;
    int status = 0;
    for (int delayMicros = 100; limited && !run.timedOut && !reaped;
         delayMicros = std::min(delayMicros * 2, 10000)) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            reaped = true;
        else if (Clock::now() >= deadline)
            run.timedOut = true;
        else if (r == 0)
            usleep(static_cast<useconds_t>(delayMicros));
    }

    if (run.timedOut) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (!reaped)
        status = WaitForChild(pid);
    if (!run.timedOut && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    return run;
}
