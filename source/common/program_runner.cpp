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

// The tools running (programs RunProgram runs under a time limit), by the id of their process group (the
// pid of the tool, which leads it). A pid is entered in the same locked step that starts the tool and taken
// out only after the tool has been reaped, so that EndRunningPrograms never signals a group that is gone
// (its number cannot have been given to another process while the tool is still unreaped).
struct RunningPrograms {
    std::mutex mutex;
    std::set<pid_t> groups; // guarded by mutex
    // Set once, by EndRunningPrograms, while it holds the mutex: a tool is started under the mutex too, so
    // it is either kept from starting or entered in `groups` before they are killed. Atomic, so that the
    // runners' loops read it without the mutex.
    std::atomic<bool> leaving{false};
    int wakeFd = -1; // eventfd, readable once the program is leaving; made on first use
};

// Never destroyed: a runner on a thread that outlives main may still be inside it at exit.
RunningPrograms& Running() {
    static RunningPrograms* running = new RunningPrograms;
    return *running;
}

// StartProgram, and with `tool` the program is entered among the running tools in the same locked step
// that starts it, so that leaving either finds it or keeps it from starting (startError ECANCELED). A tool
// is killed by its process group, so it is started with `ownGroup` too (RunProgram passes both).
StartedProgram Start(const Command& command, bool ownGroup, bool tool, bool noInput, bool noErrorOutput) {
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

    RunningPrograms& running = Running();
    std::unique_lock<std::mutex> registry(running.mutex, std::defer_lock);
    int rc = 0;
    pid_t pid = -1;
    if (tool) {
        registry.lock();
        if (running.wakeFd < 0)
            running.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        rc = running.leaving ? ECANCELED : 0;
    }
    if (rc == 0)
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    if (rc == 0 && tool)
        running.groups.insert(pid);
    if (registry.owns_lock())
        registry.unlock();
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
    started.tool = tool;
    return started;
}

} // namespace

void EndRunningPrograms() {
    RunningPrograms& running = Running();
    std::lock_guard<std::mutex> lock(running.mutex);
    running.leaving = true;
    for (const pid_t group : running.groups)
        kill(-group, SIGKILL);
    if (running.wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(running.wakeFd, &one, sizeof one);
    }
}

StartedProgram StartProgram(const Command& command, bool ownGroup, bool noInput, bool noErrorOutput) {
    return Start(command, ownGroup, /*tool=*/false, noInput, noErrorOutput);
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
    const bool tool = started.tool;
    started = StartedProgram{};

    // A tool's runner also wakes once the program is leaving (the wake fd was made when the tool started).
    RunningPrograms& running = Running();
    int wakeFd = -1;
    if (tool) {
        std::lock_guard<std::mutex> lock(running.mutex);
        wakeFd = running.wakeFd;
    }
    const auto leaving = [&] {
        if (tool && running.leaving) {
            run.ended = true;
            return true;
        }
        return false;
    };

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
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(p, wakeFd >= 0 ? 2 : 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (leaving())
            break;
        if (ready == 0 || p[0].revents == 0)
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
    // It is only looked at here, not reaped: a tool's number stays its own until it has left the running
    // ones.
    bool exited = false;
    for (int delayMicros = 100;
         (limited || keepWaiting) && !run.timedOut && !run.cancelled && !run.ended && !exited;
         delayMicros = std::min(delayMicros * 2, 10000)) {
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((r == 0 && info.si_pid == pid) || (r < 0 && errno != EINTR))
            exited = true;
        else if (leaving())
            break;
        else if (limited && Clock::now() >= deadline)
            run.timedOut = true;
        else if (!wanted())
            break;
        else if (r == 0)
            usleep(static_cast<useconds_t>(delayMicros));
    }

    if (run.timedOut || run.cancelled || run.ended) {
        if (ownGroup)
            kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (tool) {
        siginfo_t info{};
        while (!exited && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        std::lock_guard<std::mutex> lock(running.mutex);
        running.groups.erase(pid);
    }
    const int status = WaitForChild(pid);
    if (!run.timedOut && !run.cancelled && !run.ended && WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    return run;
}

ProgramRun RunProgram(const Command& command, double timeoutSeconds, bool noInput, bool noErrorOutput) {
    // Under a time limit the program is a tool: a process group of its own, so that a time-out or leaving
    // ends it with anything it started, entered among the running tools as it starts. Without one (the URL
    // opener) it stays in our process group and is waited for until it exits; leaving does not end it.
    const bool tool = timeoutSeconds > 0;
    StartedProgram started = Start(command, /*ownGroup=*/tool, /*tool=*/tool, noInput, noErrorOutput);
    return FinishProgram(started, timeoutSeconds);
}
