// Times the whole program's frames: the program itself (source/main.cpp, its main renamed) runs with a
// frame observer on the render thread. Reports the time from the start of main to the first frame that
// drew the interface, and the longest gap between drawn frames while idle, after a volume is mounted
// and after it is unmounted (each change makes the program rediscover the disks).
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

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point s_mainStart;
std::mutex s_framesMutex;                     // guards s_drawnFrames
std::vector<Clock::time_point> s_drawnFrames; // render thread appends, the controller reads
std::atomic<bool> s_firstDrawn{false};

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
    double longest = 0;
    size_t frames = 0;
};

Gaps LongestGap(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> lock(s_framesMutex);
    Gaps gaps;
    for (size_t i = 1; i < s_drawnFrames.size(); ++i) {
        if (s_drawnFrames[i] > from && s_drawnFrames[i] <= to) {
            gaps.longest = std::max(gaps.longest, Ms(s_drawnFrames[i] - s_drawnFrames[i - 1]));
            ++gaps.frames;
        }
    }
    return gaps;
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
    const Gaps idle = LongestGap(first + std::chrono::milliseconds(500), mountAt);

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

    const Gaps afterMount = LongestGap(mountAt, unmountAt);
    const Gaps afterUnmount = LongestGap(unmountAt, end);
    std::printf("longest gap between drawn frames: idle %.1f ms (%zu frames)\n", idle.longest, idle.frames);
    if (mounted) {
        std::printf(
            "longest gap between drawn frames: after the mount %.1f ms (%zu frames), after the unmount "
            "%.1f ms (%zu frames)\n",
            afterMount.longest, afterMount.frames, afterUnmount.longest, afterUnmount.frames);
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
