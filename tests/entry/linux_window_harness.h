// Test harness for the whole window layer: a private Xvfb server per test (started with -displayfd),
// the probe application as a real child process with its log, and the X tools that look at its window
// from outside (xdotool, xwininfo, xprop, import).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace probe {

using namespace std::chrono_literals;

// How long a wait for an event (a log line, a window, a geometry, an exit) may take before the test counts
// the program as hung. It bounds no behaviour: a busy machine, or the sanitizers, may take many seconds
// for what takes milliseconds on a quiet one, and only a program that never answers waits this long.
constexpr std::chrono::milliseconds kHung = 60s;

// A fresh folder under $VELTRIM_BINARY_DIR/test-tmp, unique per process and call.
std::string uniqueDir(const std::string& tag);

// An Xvfb server of its own, on a display number it picks itself.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool start(int width = 1280, int height = 1024);
    const std::string& display() const { return m_display; } // ":N"
    // Ends the server at once (SIGKILL), as a crashing display server would end, and reaps it.
    void kill();

private:
    pid_t m_pid = -1;
    std::string m_display;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

struct RunResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
};

// Runs a tool to its end with DISPLAY set (when not empty) and returns its status and standard output.
RunResult run(const std::vector<std::string>& argv, const std::string& display);

// The probe application (VELTRIM_PROBE_APP) as a child process.
class Probe {
public:
    Probe() = default;
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // `env` entries are added to (or replace those of) the test's own environment; an empty value
    // removes the variable. `program` overrides the probe's path (a copy elsewhere).
    bool start(const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {},
               const std::string& program = {});

    pid_t pid() const { return m_pid; }
    std::string log() const;
    std::vector<std::string> logLines() const;
    std::string stderrText() const;
    std::string stdoutText() const;
    // Waits until the log holds a line containing `needle` (`count` times); false at the time-out.
    bool waitFor(const std::string& needle, std::chrono::milliseconds limit = kHung, int count = 1) const;
    // Waits for the process to end; the exit status, or nullopt at the time-out (or when killed).
    std::optional<int> waitExit(std::chrono::milliseconds limit = kHung);
    // CPU time (user + system) the process has used so far.
    double cpuSeconds() const;

private:
    pid_t m_pid = -1;
    std::string m_dir;
};

// X helpers, each on the given display.
std::optional<std::string> findWindow(const std::string& display, const std::string& name,
                                      std::chrono::milliseconds limit = kHung);
std::optional<Geometry> geometry(const std::string& display, const std::string& window);
// Polls until the window's geometry equals `want`; returns the last geometry seen.
std::optional<Geometry> waitGeometry(const std::string& display, const std::string& window,
                                     const Geometry& want, std::chrono::milliseconds limit = kHung);
std::string property(const std::string& display, const std::string& window, const std::string& name);
bool xdotool(const std::string& display, const std::vector<std::string>& args);
// Gives an unused key code the key symbol `name` ("eacute"), so xdotool can press it without
// changing the keyboard mapping at the moment of the press.
bool addKeysym(const std::string& display, const std::string& name);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool requestClose(const std::string& display, const std::string& window);

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[size_t((y * width + x) * 3)]; }
};
// Grabs the window's pixels with ImageMagick's import.
std::optional<Image> screenshot(const std::string& display, const std::string& window,
                                const std::string& path);

} // namespace probe
