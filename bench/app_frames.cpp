// Times the whole program's frames: the program itself (source/main.cpp, its main renamed) runs with a
// frame observer on the render thread, and its calls of bgfx::frame go through a wrapper (the linker's
// --wrap) that times the application thread's work between two frames. Reports the time from the start of
// main to the first frame that drew the interface, and, while idle, after a volume is mounted and after it
// is unmounted (each change makes the program rediscover the disks): the longest frame of the application
// thread (its work from one bgfx::frame to the next, without the wait for the render thread) and the
// longest gap between frames the renderer took (which also holds the main loop's pacing: an unchanged
// picture is looked at 20 times a second, costly drawing is spaced out).
//
// With --settings-click LOAD the volume phases give way to theme clicks while the disk that holds the
// settings file is busy (bench/app-frames.sh runs it with HOME on a loop device whose writes are
// throttled, the program in the throttling cgroup): the controller opens the settings window and clicks
// the next theme's arrow once with the disk idle, starts LOAD (a shell command that keeps writes to that
// volume queued, standing in for a run on it) beside the program, and clicks the arrow again several
// times, each once the previous click's save is in the file. For each click it reports the application
// thread's longest frame around it, and how long the settings file took to hold the new theme (the save
// waits behind the queued writes, the frames must not).
//
//   bench_app_frames [--settings-click LOAD] [program arguments...]
//                                        (as root for the mount; under X, e.g. bench/app-frames.sh)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "bgfx/frame_record.h"

int VeltrimMain(int argc, char** argv); // source/main.cpp's main, renamed by this bench's build

// bgfx::frame(bool), reached through the linker's --wrap of its mangled name.
extern "C" uint32_t __real__ZN4bgfx5frameEb(bool capture);

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point s_mainStart;
std::mutex s_framesMutex;                     // guards s_drawnFrames
std::vector<Clock::time_point> s_drawnFrames; // render thread appends, the controller reads
std::atomic<bool> s_firstDrawn{false};
// The application thread's frames: when each one's work ended and how long it took. Guarded by s_framesMutex.
std::vector<std::pair<Clock::time_point, double>> s_appFrames;
std::condition_variable s_appFrameEnded; // notified with each entry of s_appFrames

void OnFrame(const bgfx::Frame& frame, void*) {
    if (frame.draws.empty()) {
        return; // a cleared view only: no interface drawn
    }
    std::lock_guard<std::mutex> lock(s_framesMutex);
    s_drawnFrames.push_back(Clock::now());
    s_firstDrawn = true;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

// The application thread's work of a frame runs from the return of one bgfx::frame to the next call.
extern "C" uint32_t __wrap__ZN4bgfx5frameEb(bool capture) {
    static Clock::time_point previousReturn{};
    const Clock::time_point called = Clock::now();
    if (previousReturn != Clock::time_point{}) {
        std::lock_guard<std::mutex> lock(s_framesMutex);
        s_appFrames.emplace_back(called, Ms(called - previousReturn));
        s_appFrameEnded.notify_all();
    }
    const uint32_t number = __real__ZN4bgfx5frameEb(capture);
    previousReturn = Clock::now();
    return number;
}

namespace {

// Milliseconds the process had run before main started (10 ms resolution of the kernel's start time).
double ProcessAgeAtMainMs() {
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22) {
            startTicks = std::stoull(field);
        }
    }
    return (uptime - double(startTicks) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

struct Gaps {
    double longestWork = 0; // the application thread's longest frame
    size_t appFrames = 0;
    double longestGap = 0; // between frames the renderer took
    size_t renderedFrames = 0;
};

Gaps Measure(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> lock(s_framesMutex);
    Gaps gaps;
    for (size_t i = 1; i < s_drawnFrames.size(); ++i) {
        if (s_drawnFrames[i] > from && s_drawnFrames[i] <= to) {
            gaps.longestGap = std::max(gaps.longestGap, Ms(s_drawnFrames[i] - s_drawnFrames[i - 1]));
            ++gaps.renderedFrames;
        }
    }
    for (const auto& [end, ms] : s_appFrames) {
        if (end > from && end <= to) {
            gaps.longestWork = std::max(gaps.longestWork, ms);
            ++gaps.appFrames;
        }
    }
    return gaps;
}

void Report(const char* phase, const Gaps& gaps) {
    std::printf("%-16s longest frame %6.1f ms (%zu frames); longest gap between rendered frames %6.1f ms "
                "(%zu frames)\n",
                phase, gaps.longestWork, gaps.appFrames, gaps.longestGap, gaps.renderedFrames);
}

// Waits until the application thread has ended `count` more frames; false when it has not within 10 s.
bool WaitForAppFrames(size_t count) {
    std::unique_lock<std::mutex> lock(s_framesMutex);
    const size_t target = s_appFrames.size() + count;
    return s_appFrameEnded.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return s_appFrames.size() >= target; });
}

// Waits until the application thread has ended `count` frames after `since`: when the last of them ended,
// or nothing when they have not within 10 s.
std::optional<Clock::time_point> WaitForAppFramesAfter(Clock::time_point since, size_t count) {
    std::unique_lock<std::mutex> lock(s_framesMutex);
    const auto ended = [&] {
        const auto first = std::find_if(s_appFrames.begin(), s_appFrames.end(),
                                        [&](const auto& frame) { return frame.first > since; });
        return size_t(s_appFrames.end() - first) >= count;
    };
    if (!s_appFrameEnded.wait_for(lock, std::chrono::seconds(10), ended)) {
        return std::nullopt;
    }
    const auto first = std::find_if(s_appFrames.begin(), s_appFrames.end(),
                                    [&](const auto& frame) { return frame.first > since; });
    return (first + std::ptrdiff_t(count) - 1)->first;
}

// The volume phases: a tmpfs mounted, then unmounted, each change followed by a rediscovery.
void MeasureVolumeChanges(const Gaps& idle) {
    const auto phase = std::chrono::milliseconds(2000);
    const Clock::time_point mountAt = Clock::now();
    const std::filesystem::path point =
        std::filesystem::temp_directory_path() / ("veltrim-bench-mount-" + std::to_string(getpid()));
    std::filesystem::create_directories(point);
    const bool mounted = ::mount("veltrim-bench", point.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted) {
        std::printf("mount of a tmpfs at %s failed (%s): no volume change measured\n", point.c_str(),
                    std::strerror(errno));
    }
    std::this_thread::sleep_for(phase);
    const Clock::time_point unmountAt = Clock::now();
    if (mounted) {
        ::umount(point.c_str());
    }
    std::this_thread::sleep_for(phase);
    const Clock::time_point end = Clock::now();
    std::filesystem::remove(point);

    Report("idle:", idle);
    if (mounted) {
        Report("after mount:", Measure(mountAt, unmountAt));
        Report("after unmount:", Measure(unmountAt, end));
    }
}

// Runs xdotool with `words` on this process's display: its standard output, or nothing when it failed.
std::optional<std::string> Xdotool(const std::string& words) {
    FILE* out = ::popen(("xdotool " + words + " 2>/dev/null").c_str(), "r");
    if (out == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        text += buffer;
    }
    if (::pclose(out) != 0) {
        return std::nullopt;
    }
    return text;
}

// The program's main window, by this process's id (or, where the window manager's record of it is
// missing, by its title); empty when none is shown within 100 frames.
std::string FindWindow() {
    for (int attempt = 0; attempt < 100 && WaitForAppFrames(1); ++attempt) {
        std::optional<std::string> ids = Xdotool("search --onlyvisible --pid " + std::to_string(getpid()));
        if (!ids || ids->empty()) {
            ids = Xdotool("search --onlyvisible --name '^veltrim$'");
        }
        if (ids && !ids->empty()) {
            std::istringstream words(*ids);
            std::string id;
            std::string last;
            while (words >> id) {
                last = id;
            }
            return last;
        }
    }
    return {};
}

struct Click {
    Clock::time_point pointed;  // the pointer was moved onto the widget
    Clock::time_point pressed;  // the button was pressed (the theme's arrow acts on the press)
    Clock::time_point released; // the button was let go
};

// A person's click at (x, y) of the window, in interface units (scale 1): the pointer is moved there, then
// pressed and released, each once the program has drawn two frames since the step before, so that the
// toolkit sees the pointer over the widget, then the press, then the release, in frames of their own.
std::optional<Click> ClickAt(const std::string& window, int x, int y) {
    Click click;
    click.pointed = Clock::now();
    if (!Xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)) ||
        !WaitForAppFrames(2)) {
        return std::nullopt;
    }
    click.pressed = Clock::now();
    if (!Xdotool("mousedown 1") || !WaitForAppFrames(2) || !Xdotool("mouseup 1")) {
        return std::nullopt;
    }
    click.released = Clock::now();
    return click;
}

// The settings file's ColorThemeIndex; -1 when there is no file or no index in it. The program replaces
// the file whole (a rename), so a read never sees half of one.
int SettingsIndex(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t key = text.find("\"ColorThemeIndex\"");
    const size_t colon = key == std::string::npos ? key : text.find(':', key);
    return colon == std::string::npos ? -1 : std::atoi(text.c_str() + colon + 1);
}

// Waits for the settings file to hold a theme index other than `before`: woken by the changes in its
// folder (a save ends with a rename into it), or while the first save has not yet made the folder,
// every 5 ms. When it was seen; nothing when it was not within 60 s.
std::optional<Clock::time_point> WaitForSettingsChange(const std::string& path, int before) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    bool watching = false;
    std::optional<Clock::time_point> seen;
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
    while (!seen && Clock::now() < giveUp) {
        // The watch is in place before the file is read, so a change between the two still wakes the poll.
        if (!watching && changes >= 0) {
            watching =
                ::inotify_add_watch(changes, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE) >= 0;
        }
        if (SettingsIndex(path) != before) {
            seen = Clock::now();
        } else if (watching) {
            pollfd waiting{changes, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0) {
                char events[4096];
                while (::read(changes, events, sizeof events) > 0) {
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (changes >= 0) {
        ::close(changes);
    }
    return seen;
}

// Starts `command` with /bin/sh in a process group of its own (its pid is the group's id); -1 when it
// could not be started. Its standard streams are /dev/null: a load left running after the program ended
// must not hold the program's output open for a reader waiting for its end.
pid_t StartLoad(const std::string& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int nothing = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream <= 2 && nothing >= 0; ++stream) {
            ::dup2(nothing, stream);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) {
        ::setpgid(pid, pid);
    }
    return pid;
}

// Whether a process of the group `group` waits in the kernel (state D): a write held by the disk.
bool GroupWaitsOnTheDisk(pid_t group) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        long processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state == "D") {
            return true;
        }
    }
    return false;
}

// The settings window's gear in the main window, and its next theme's arrow (the settings window at
// (250, 120), the arrow at (299, 232) in it, 26 x 26), in interface units at scale 1.
constexpr int kSettingsButton[2] = {845, 365};
constexpr int kNextTheme[2] = {250 + 299 + 13, 120 + 232 + 13};
constexpr int kThemeClicks = 5;
// The frames after a click's release that count as the click's: the release's own, the redraw in the new
// theme, and the save's start, with the pacing's spacing between them.
constexpr size_t kFramesAfterClick = 20;
constexpr double kClickFrameGoalMs = 20;

struct ClickFigures {
    Gaps around;         // from the pointer's move to kFramesAfterClick frames after the release
    Gaps untilSaved;     // the frames from the press until the file held the new theme
    double savedAfterMs; // from the press until the file held the new theme
};

// One click of the next theme's arrow, and the wait for its save; nothing when a step did not happen.
std::optional<ClickFigures> ClickNextTheme(const std::string& window, const std::string& path) {
    const int before = SettingsIndex(path);
    const std::optional<Click> click = ClickAt(window, kNextTheme[0], kNextTheme[1]);
    if (!click) {
        return std::nullopt;
    }
    const std::optional<Clock::time_point> saved = WaitForSettingsChange(path, before);
    const std::optional<Clock::time_point> framesCounted =
        WaitForAppFramesAfter(click->released, kFramesAfterClick);
    if (!saved || !framesCounted) {
        return std::nullopt;
    }
    ClickFigures figures;
    figures.around = Measure(click->pointed, *framesCounted);
    figures.untilSaved = Measure(click->pressed, *saved);
    figures.savedAfterMs = Ms(*saved - click->pressed);
    return figures;
}

void ReportClick(const char* phase, const ClickFigures& figures) {
    std::printf("%-16s longest frame %6.1f ms (%zu frames, the pointer's move to %zu frames after the "
                "release); the settings file held the new theme %.0f ms after the press (longest frame "
                "meanwhile %.1f ms, %zu frames)\n",
                phase, figures.around.longestWork, figures.around.appFrames, kFramesAfterClick,
                figures.savedAfterMs, figures.untilSaved.longestWork, figures.untilSaved.appFrames);
}

// The theme clicks while writes to the settings file's volume are queued; see the comment at the top.
void MeasureSettingsClicks(const Gaps& idle, const std::string& load) {
    Report("idle:", idle);
    const std::string path = UserSettingsPath();
    const std::string window = FindWindow();
    if (path.empty() || window.empty()) {
        std::printf("settings click: %s: nothing measured\n",
                    path.empty() ? "no settings file path (neither XDG_CONFIG_HOME nor HOME)"
                                 : "no window of the program found");
        return;
    }
    std::printf("settings file: %s\n", path.c_str());
    // The first click, with no writes queued, also shows that the settings window opened and takes clicks.
    const std::optional<ClickFigures> first =
        ClickAt(window, kSettingsButton[0], kSettingsButton[1]) && WaitForAppFrames(4)
            ? ClickNextTheme(window, path)
            : std::nullopt;
    if (!first) {
        std::printf("settings click: the settings file did not change after the gear and the next theme's "
                    "arrow were clicked: nothing measured\n");
        return;
    }
    ReportClick("click, disk idle:", *first);

    const pid_t loadGroup = StartLoad(load);
    if (loadGroup < 0) {
        std::printf("settings click: the writes could not be started (%s)\n", std::strerror(errno));
        return;
    }
    // The load is under way once one of its writes is held by the disk.
    bool held = false;
    for (int frame = 0; frame < 200 && !held && WaitForAppFrames(1); ++frame) {
        held = GroupWaitsOnTheDisk(loadGroup);
    }
    if (!held) {
        std::printf("settings click: no write of the load waited on the disk within 200 frames\n");
    }
    const Clock::time_point loadFrom = Clock::now();
    WaitForAppFrames(40);
    const Gaps loaded = Measure(loadFrom, Clock::now());
    Report("writes queued:", loaded);

    double longest = 0;
    double savedMin = 0;
    double savedMax = 0;
    int measured = 0;
    for (int i = 1; i <= kThemeClicks; ++i) {
        const std::optional<ClickFigures> figures = ClickNextTheme(window, path);
        const std::string phase = "click " + std::to_string(i) + ":";
        if (!figures) {
            std::printf("%-16s the settings file did not change within 60 s\n", phase.c_str());
            continue;
        }
        ReportClick(phase.c_str(), *figures);
        longest = std::max({longest, figures->around.longestWork, figures->untilSaved.longestWork});
        savedMin = measured == 0 ? figures->savedAfterMs : std::min(savedMin, figures->savedAfterMs);
        savedMax = std::max(savedMax, figures->savedAfterMs);
        ++measured;
    }
    const bool stillHeld = GroupWaitsOnTheDisk(loadGroup);
    ::kill(-loadGroup, SIGTERM);
    ::waitpid(loadGroup, nullptr, 0);

    if (measured > 0) {
        std::printf("theme click with writes queued: longest frame %.1f ms over %d clicks (goal: under %.0f "
                    "ms; idle %.1f ms, writes queued %.1f ms); the settings file held the new theme %.0f to "
                    "%.0f ms after the press (%.0f ms with the disk idle)%s\n",
                    longest, measured, kClickFrameGoalMs, idle.longestWork, loaded.longestWork, savedMin,
                    savedMax, first->savedAfterMs,
                    stillHeld ? "" : "; the load's writes were no longer held by the disk at the end");
    }
}

void Controller(double ageAtMain, const std::string& settingsLoad) {
    while (!s_firstDrawn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clock::time_point first;
    {
        std::lock_guard<std::mutex> lock(s_framesMutex);
        first = s_drawnFrames.front();
    }
    std::printf("first drawn frame: %.1f ms after main (the process ran %.0f ms before main)\n",
                Ms(first - s_mainStart), ageAtMain);

    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const Gaps idle = Measure(first + std::chrono::milliseconds(500), Clock::now());
    if (settingsLoad.empty()) {
        MeasureVolumeChanges(idle);
    } else {
        MeasureSettingsClicks(idle, settingsLoad);
    }
    std::fflush(stdout);
    // The program ends the orderly way, as a window manager's close would end it.
    ::kill(getpid(), SIGTERM);
}

} // namespace

int main(int argc, char** argv) {
    s_mainStart = Clock::now();
    const double ageAtMain = ProcessAgeAtMainMs();
    bgfx::setFrameObserver(OnFrame, nullptr);
    // --settings-click LOAD is the bench's own; the arguments after it are the program's.
    std::string settingsLoad;
    if (argc >= 3 && std::strcmp(argv[1], "--settings-click") == 0) {
        settingsLoad = argv[2];
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    std::thread controller(Controller, ageAtMain, settingsLoad);
    controller.detach();
    const int status = VeltrimMain(argc, argv);
    std::printf("the program ended with status %d\n", status);
    return status;
}
