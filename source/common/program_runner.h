// Starts a program with an argument list (never through a shell) and reads its standard output to the end.
// The tool runners of discovery and the save and open panels both start their programs here.
#pragma once
#include <functional>
#include <string>
#include <vector>

// A program (looked up along PATH when it has no slash, else relative to the current directory)
// followed by its arguments; each argument reaches the program as one word, exactly as given.
using Command = std::vector<std::string>;

// What one run of a program gave.
struct ProgramRun {
    bool started = false;   // false: it could not be started; startError says why
    int startError = 0;     // errno of the failed start (ENOENT: no such program)
    bool timedOut = false;  // it ran past the time limit and was killed with everything it started
    bool cancelled = false; // the caller gave up on it and it was killed with everything it started
    bool ended = false;     // it was killed with everything it started because the program is leaving
    int exitStatus = -1;    // its exit status when it exited by itself, else -1
    std::string output;     // everything it wrote on standard output
};

// Runs the command with its standard output on a close-on-exec pipe and default signal handling. Standard
// input is inherited, or /dev/null with `noInput`; standard error is inherited, or /dev/null with
// `noErrorOutput` (a program started for the desktop, such as the URL opener, keeps off the terminal).
// Under a time limit the program runs in a process group of its own, killed whole at the limit. A limit
// of 0 or less means none: the program then stays in this program's process group and is waited for until
// it exits (the URL opener). A file panel is not run here: it is started by StartProgram in a group of its
// own and waited for by FinishProgram, which ends it once its caller gives up.
// Once EndRunningPrograms has been called, a command with a time limit is not started any more
// (startError ECANCELED).
ProgramRun RunProgram(const Command& command, double timeoutSeconds, bool noInput = false,
                      bool noErrorOutput = false);

// A program started by StartProgram and not yet waited for: FinishProgram takes it over (once).
struct StartedProgram {
    int pid = -1;          // the child's process id; -1 when it could not be started
    int outputFd = -1;     // read end of its standard output
    bool ownGroup = false; // it leads a process group of its own
    int startError = 0;    // errno of the failed start
    bool tool = false;     // started by RunProgram under a time limit: EndRunningPrograms ends it
};

// Starts the command as RunProgram does, without waiting: one thread may start a program and another
// wait for it. With `ownGroup` the program leads a process group of its own. A program started here is
// the caller's to end (a save panel): EndRunningPrograms leaves it alone.
StartedProgram StartProgram(const Command& command, bool ownGroup, bool noInput = false,
                            bool noErrorOutput = false);

// Reads the started program's output to the end and reaps it, under a time limit as RunProgram does.
// `keepWaiting`, when given, is asked about every 50 ms on the calling thread; once it answers false the
// program (with its process group) is killed at once and the run reports `cancelled`.
ProgramRun FinishProgram(StartedProgram& started, double timeoutSeconds,
                         const std::function<bool()>& keepWaiting = {});

// For leaving the program: kills every program RunProgram runs under a time limit, each with its whole
// process group, before it returns, and from then on starts none. Their runners stop reading at once and
// report `ended`, but each still reaps its tool before it returns: that is at once, unless the kernel holds
// the killed tool in an uninterruptible sleep (a read from a failing disk), which it leaves only when the
// kernel lets it. Programs RunProgram runs without a limit (the URL opener) and programs started by
// StartProgram (a file panel, which its own waiter ends) are left alone. Any thread.
void EndRunningPrograms();
