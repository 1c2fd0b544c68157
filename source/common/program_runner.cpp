#include "common/program_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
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

// The programs running under a time limit, by the id of their process group (the pid of the program, which
// leads it). A pid is entered in the same locked step that starts the program and taken out only after the
// program has been reaped, so that EndRunningPrograms never signals a group that is gone (its number
// cannot have been given to another process while the program is still unreaped).
struct RunningPrograms {
    std::mutex mutex;
    std::set<pid_t> groups;        // guarded by mutex
    bool leaving = false;          // guarded by mutex; set once, by EndRunningPrograms
    std::atomic<bool> left{false}; // the same, for the runners' loops
    int wakeFd = -1;               // eventfd, readable once the program is leaving; made on first use
};

// Never destroyed: a runner on a thread that outlives main may still be inside it at exit.
RunningPrograms& Running() {
    static RunningPrograms* running = new RunningPrograms;
    return *running;
}

} // namespace

void EndRunningPrograms() {
    RunningPrograms& running = Running();
    std::lock_guard<std::mutex> lock(running.mutex);
    running.leaving = true;
    running.left = true;
    for (const pid_t group : running.groups)
        kill(-group, SIGKILL);
    if (running.wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(running.wakeFd, &one, sizeof one);
    }
}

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

    // A program under a time limit is one of ours (a tool): it is started and entered among the running
    // ones in one step, so that leaving either finds it or keeps it from starting.
    RunningPrograms& running = Running();
    std::unique_lock<std::mutex> registry(running.mutex, std::defer_lock);
    int wakeFd = -1;
    int rc = 0;
    pid_t pid = -1;
    if (limited) {
        registry.lock();
        if (running.wakeFd < 0)
            running.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wakeFd = running.wakeFd;
        rc = running.leaving ? ECANCELED : 0;
    }
    if (rc == 0)
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    if (rc == 0 && limited)
        running.groups.insert(pid);
    if (registry.owns_lock())
        registry.unlock();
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
        pollfd p[2] = {{fds[0], POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(p, wakeFd >= 0 ? 2 : 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (limited && running.left) {
            run.ended = true;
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
    // gets what is left of the limit to exit. It is only looked at here, not reaped: its number stays its
    // own until it has left the running ones.
    bool exited = false;
    for (int delayMicros = 100; limited && !run.timedOut && !run.ended && !exited;
         delayMicros = std::min(delayMicros * 2, 10000)) {
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((r == 0 && info.si_pid == pid) || (r < 0 && errno != EINTR))
            exited = true;
        else if (running.left)
            run.ended = true;
        else if (Clock::now() >= deadline)
            run.timedOut = true;
        else if (r == 0)
            usleep(static_cast<useconds_t>(delayMicros));
    }

    if (run.timedOut || run.ended) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (limited) {
        siginfo_t info{};
        while (!exited && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(running.mutex);
        running.groups.erase(pid);
    }
    const int status = WaitForChild(pid);
    if (!run.timedOut && !run.ended && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    return run;
}
