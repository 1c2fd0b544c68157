// Times the whole program's frames: the program itself (source/main.cpp, its main renamed) runs with a
// frame observer on the render thread, and its calls of bgfx::frame go through a wrapper (the linker's
// --wrap) that times the application thread's work between two frames. Reports the time from the start of
// main to the first frame that drew the interface, and, while idle, after a volume is mounted and after it
// is unmounted (each change makes the program rediscover the disks): the longest frame of the application
// thread (its work from one bgfx::frame to the next, without the wait for the render thread) and the
// longest gap between frames the renderer took (which also holds the main loop's pacing: an unchanged
// picture is looked at 20 times a second, costly drawing is spaced out).
//
//   bench_app_frames [program arguments...]     (as root for the mount; under X, e.g. bench/app-frames.sh)
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

void Controller(double ageAtMain) {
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

    const auto phase = std::chrono::milliseconds(2000);
    std::this_thread::sleep_for(phase);
    const Clock::time_point mountAt = Clock::now();
    const Gaps idle = Measure(first + std::chrono::milliseconds(500), mountAt);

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
    std::fflush(stdout);
    // The program ends the orderly way, as a window manager's close would end it.
    ::kill(getpid(), SIGTERM);
}

} // namespace

int main(int argc, char** argv) {
    s_mainStart = Clock::now();
    const double ageAtMain = ProcessAgeAtMainMs();
    bgfx::setFrameObserver(OnFrame, nullptr);
    std::thread controller(Controller, ageAtMain);
    controller.detach();
    const int status = VeltrimMain(argc, argv);
    std::printf("the program ended with status %d\n", status);
    return status;
}
