/*
 * Starts and ends the child processes the window tests need and looks at them from outside. A
 * virtual X server comes first and reports its display number, which the X helpers take as a
 * string and a probe gets through its environment. A probe writes its log and both output streams
 * into a directory of its own, and progress is learned by reading those files again until a text
 * appears or a time limit passes. Most X helpers run a command line tool and parse what it prints;
 * two open a short Xlib connection instead. A process id becomes -1 once its child is reaped or
 * failed to start, so ending it again does nothing.
 */
#include "linux_window_harness.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace probe {

namespace fs = std::filesystem;

namespace {

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged until
// the spawn call has returned. The closing null pointer is how the spawn functions find the end of
// the list.
std::vector<char*> cstrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Starts from this process's own environment and lays the overrides on top. An empty value removes
// the variable: {"DISPLAY", ""} gives a child with no DISPLAY at all, not one set to nothing.
std::vector<std::string> environment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Only the first '=' separates, since a value may hold more of them: "A=b=c" is the name
        // "A" with the value "b=c".
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : overrides) {
        if (v.empty()) {
            env.erase(k);
        } else {
            env[k] = v;
        }
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) {
        out.push_back(k + "=" + v);
    }
    return out;
}

// A file that does not exist yet reads as an empty string, so a log can be polled before the child
// has created it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ends a child that is still running and reaps it.
void endChild(pid_t& pid, int signal, std::chrono::milliseconds grace) {
    // Needed before the kill: a pid of 0 would signal this process's own group, and -1 every
    // process it may signal.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, signal);
    const auto end = std::chrono::steady_clock::now() + grace;
    int status = 0;
    // waitpid gives 0 only while the child still runs. The child's pid (now reaped) and -1 (no
    // such child) both end the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The caller's own variable is reset through the reference, because the system may give a
    // reaped pid to another process.
    pid = -1;
}

} // namespace

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one program apart: "probe-4711-0", then "probe-4711-1". The counter is shared by all
// tags.
std::string uniqueDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const char* bin = std::getenv("VELTRIM_BINARY_DIR");
    const fs::path dir = fs::path(bin != nullptr ? bin : "/tmp") / "test-tmp" /
                         (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // An earlier run may have had the same process id and left its files here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// --- Xvfb ---

Xvfb::~Xvfb() {
    // SIGTERM lets the server remove its lock file and socket; SIGKILL follows only after two
    // seconds.
    endChild(m_pid, SIGTERM, 2000ms);
}

void Xvfb::kill() {
    // The server gets no chance to clean up, so its clients simply lose their connection. The
    // destructor then finds no child to end.
    endChild(m_pid, SIGKILL, 2000ms);
}

// The server picks a free display number itself and reports it through a pipe, so tests running at
// the same time need not agree on numbers. On failure no child is left behind.
bool Xvfb::start(int width, int height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    // Xvfb writes its display number to the write end, which it must inherit without O_CLOEXEC.
    const int writeFd = ::fcntl(fds[1], F_DUPFD, 10);
    ::close(fds[1]);
    // Without -noreset the server would reset whenever its last client leaves, and the tools run
    // here connect and leave all the time; a key mapping added by addKeysym would be lost.
    std::vector<std::string> args = {
        "Xvfb",      "-displayfd", std::to_string(writeFd),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto argv = cstrings(args);
    const int rc = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeFd);
    if (rc != 0) {
        ::close(fds[0]);
        m_pid = -1;
        return false;
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + kHung;
    // The number may arrive in pieces, and only the newline shows that it is complete: "1" could
    // be the start of "12".
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        // The short poll brings the loop back to its time limit even when the server writes
        // nothing.
        if (::poll(&p, 1, 100) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            // End of file means the server ended without reporting. It can be seen only because
            // this process has closed its own copy of the write end.
            if (n <= 0) {
                break;
            }
            number.append(buf, size_t(n));
        }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        endChild(m_pid, SIGKILL, 1000ms);
        return false;
    }
    // "99\n" becomes ":99", the form DISPLAY takes.
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
}

// --- Tools ---

RunResult run(const std::vector<std::string>& argvIn, const std::string& display) {
    RunResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as descriptor 1 stays open in the tool, while both original pipe ends close on
    // exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = argvIn;
    auto argv = cstrings(args);
    std::map<std::string, std::string> overrides;
    // With no display given, the tool keeps the DISPLAY of the tests themselves; an empty override
    // would remove it.
    if (!display.empty()) {
        overrides["DISPLAY"] = display;
    }
    std::vector<std::string> envStrings = environment(overrides);
    auto envp = cstrings(envStrings);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    char buf[4096];
    ssize_t n;
    // The output is read to its end before the wait: a tool that fills the pipe blocks until
    // someone reads, and would never exit. There is no time limit here, so a tool that hangs holds
    // the test.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        result.out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit codes run from 0 to 255, so -1 stands apart for a tool ended by a signal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// --- Probe ---

// Asked to end first: a script run as the child (the run command) then ends its own children too.
Probe::~Probe() {
    endChild(m_pid, SIGTERM, 3000ms);
}

// True means only that the process was spawned; waitFor tells when it has got somewhere. The files
// stay in m_dir after the process has ended, so the log and the output can still be read then.
bool Probe::start(const std::map<std::string, std::string>& env, const std::vector<std::string>& extraArgs,
                  const std::string& program) {
    m_dir = uniqueDir("probe");
    std::map<std::string, std::string> overrides = env;
    // Set after the caller's values, so the log is where log() looks for it. A script run as the
    // child passes the variable on to the program it starts.
    overrides["VELTRIM_PROBE_LOG"] = m_dir + "/probe.log";
    // Under LeakSanitizer, the system libraries' own leaks (D-Bus, X11, Mesa) are not the program's.
    if (std::getenv("LSAN_OPTIONS") == nullptr && overrides.count("LSAN_OPTIONS") == 0) {
        overrides["LSAN_OPTIONS"] = "suppressions=" VELTRIM_LSAN_SUPPRESSIONS;
    }
    std::vector<std::string> envStrings = environment(overrides);
    auto envp = cstrings(envStrings);
    std::vector<std::string> args = {program.empty() ? std::string(VELTRIM_PROBE_APP) : program};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto argv = cstrings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (m_dir + "/stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (m_dir + "/stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The probe starts with the ending signals' defaults, as from a terminal, however the tests were run
    // (a program started with SIGHUP ignored, under nohup, keeps it ignored).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of signals above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // No search through PATH here, unlike for the tools: the program must be given as a path, such
    // as "/bin/bash".
    const int rc = ::posix_spawn(&m_pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::string Probe::log() const {
    return readFile(m_dir + "/probe.log");
}

std::vector<std::string> Probe::logLines() const {
    std::vector<std::string> lines;
    std::stringstream s(log());
    std::string line;
    while (std::getline(s, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string Probe::stderrText() const {
    return readFile(m_dir + "/stderr.txt");
}

std::string Probe::stdoutText() const {
    return readFile(m_dir + "/stdout.txt");
}

// Counts the lines that contain the needle, not its occurrences, over the whole log from its
// start, so lines written before the call count too. The needle may match more than meant: "frames
// 30" is also found in "frames 300".
bool Probe::waitFor(const std::string& needle, std::chrono::milliseconds limit, int count) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int seen = 0;
        for (const std::string& line : logLines()) {
            if (line.find(needle) != std::string::npos) {
                ++seen;
            }
        }
        if (seen >= count) {
            return true;
        }
        // The time is checked after the log, so even a limit of zero reads it once.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// An empty result has several meanings: no child, a child ended by a signal, or one still running
// at the limit. In the last case m_pid is kept, so the caller can wait again and the destructor
// can still end it.
std::optional<int> Probe::waitExit(std::chrono::milliseconds limit) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// User and kernel time of the process so far, or -1 if its stat file cannot be read, as after
// waitExit has reaped it.
double Probe::cpuSeconds() const {
    const std::string stat = readFile("/proc/" + std::to_string(m_pid) + "/stat");
    // The program's name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Skips the parenthesis and the space after it, so the first field read is the state.
    std::stringstream s(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && (s >> field); ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    // Both times are in clock ticks: 150 ticks at 100 per second make 1.5 seconds.
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// --- X helpers ---

std::optional<std::string> findWindow(const std::string& display, const std::string& name,
                                      std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The anchors make the name match the whole title, not a part of it. xdotool reads it as a
        // regular expression, so special characters in it keep their meaning.
        const RunResult r = run({"xdotool", "search", "--name", "^" + name + "$"}, display);
        if (r.status == 0 && !r.out.empty()) {
            // If several windows match, the first id printed is taken.
            return r.out.substr(0, r.out.find('\n'));
        }
        if (std::chrono::steady_clock::now() > end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<Geometry> geometry(const std::string& display, const std::string& window) {
    const RunResult r = run({"xwininfo", "-id", window}, display);
    if (r.status != 0) {
        return std::nullopt;
    }
    Geometry g;
    int found = 0;
    std::stringstream s(r.out);
    std::string line;
    // Takes the number after the colon: "  Width: 800" gives 800.
    const auto value = [](const std::string& l) { return std::atoi(l.substr(l.find(':') + 1).c_str()); };
    while (std::getline(s, line)) {
        if (line.find("Absolute upper-left X:") != std::string::npos) {
            g.x = value(line);
            ++found;
        } else if (line.find("Absolute upper-left Y:") != std::string::npos) {
            g.y = value(line);
            ++found;
        } else if (line.find("  Width:") != std::string::npos) {
            g.width = value(line);
            ++found;
        } else if (line.find("  Height:") != std::string::npos) {
            g.height = value(line);
            ++found;
        }
    }
    // A partly parsed answer counts as none, so no field is left at a default unnoticed.
    return found == 4 ? std::optional<Geometry>(g) : std::nullopt;
}

// Gives back the last reading even when it is not the wanted one, so a failing test can show where
// the window really was. The caller still has to compare.
std::optional<Geometry> waitGeometry(const std::string& display, const std::string& window,
                                     const Geometry& want, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::optional<Geometry> g;
    for (;;) {
        g = geometry(display, window);
        if ((g && *g == want) || std::chrono::steady_clock::now() > end) {
            return g;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// The text is xprop's own output, with the property's name in it, and the exit status is dropped;
// search it for a value rather than compare it whole.
std::string property(const std::string& display, const std::string& window, const std::string& name) {
    return run({"xprop", "-id", window, name}, display).out;
}

// True means that xdotool exited with 0; the program may handle the resulting events later.
bool xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, display).status == 0;
}

// Puts the named symbol on a key code that has none, so that it can be typed. The mapping belongs
// to the server and holds for all its clients. False means no connection, an unknown name or no
// free key code.
bool addKeysym(const std::string& display, const std::string& name) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    KeySym sym = XStringToKeysym(name.c_str());
    bool ok = false;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (sym != NoSymbol && map != nullptr) {
        // The highest key code without any symbol gets the new one.
        for (int code = maxCode; code >= minCode && !ok; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i) {
                // The table is flat, with perCode entries for each key code starting at minCode.
                // With minCode 8 and perCode 7, code 10 has the entries 14 to 20.
                empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
            }
            if (empty) {
                // The first symbol is for the plain key, the second for Shift, so the key gives
                // the same one either way.
                KeySym syms[2] = {sym, sym};
                XChangeKeyboardMapping(dpy, code, 2, syms, 1);
                ok = true;
            }
        }
    }
    if (map != nullptr) {
        XFree(map);
    }
    // Waits until the server has handled the change, so the mapping is in force on return.
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return ok;
}

// Sends the message a window manager sends for its close button, straight to the window, so no
// window manager has to run. The program itself decides whether to close.
bool requestClose(const std::string& display, const std::string& window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    // Base 0 takes both the decimal ids that xdotool prints and hexadecimal ones with 0x.
    ev.xclient.window = ::Window(std::strtoul(window.c_str(), nullptr, 0));
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. The result
    // says only that the event could be encoded, not that it arrived.
    const Status ok = XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return ok != 0;
}

std::optional<Image> screenshot(const std::string& display, const std::string& window,
                                const std::string& path) {
    if (run({"import", "-window", window, "-depth", "8", "ppm:" + path}, display).status != 0) {
        return std::nullopt;
    }
    const std::string data = readFile(path);
    // Binary PPM: "P6", width, height, maximum, each separated by white space (comments allowed), then
    // one white-space byte and the pixels.
    size_t pos = 0;
    std::vector<int> header;
    if (data.compare(0, 2, "P6") != 0) {
        return std::nullopt;
    }
    pos = 2;
    // "P6\n800 600\n255\n" gives 800, 600 and 255. A byte that fits none of the cases adds a 0
    // without moving on, so the loop still ends after three entries and the check for 255 refuses
    // the file.
    while (header.size() < 3 && pos < data.size()) {
        if (std::isspace(static_cast<unsigned char>(data[pos]))) {
            ++pos;
        } else if (data[pos] == '#') {
            pos = data.find('\n', pos);
        } else {
            size_t next = pos;
            while (next < data.size() && std::isdigit(static_cast<unsigned char>(data[next]))) {
                ++next;
            }
            header.push_back(std::atoi(data.substr(pos, next - pos).c_str()));
            pos = next;
        }
    }
    // Exactly one byte: pixels may look like white space. The probe's background starts with 0x20,
    // a space, and skipping it too would shift every colour.
    ++pos;
    if (header.size() != 3 || header[2] != 255) {
        return std::nullopt;
    }
    Image img;
    img.width = header[0];
    img.height = header[1];
    const size_t bytes = size_t(img.width) * size_t(img.height) * 3;
    // A file cut short is refused; bytes after the last pixel are ignored. A window of 800 by 600
    // needs 1440000 bytes.
    if (data.size() < pos + bytes) {
        return std::nullopt;
    }
    img.rgb.assign(data.begin() + long(pos), data.begin() + long(pos + bytes));
    return img;
}

} // namespace probe
