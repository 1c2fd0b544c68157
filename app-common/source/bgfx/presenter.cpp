// Decides for each frame whether it needs drawing and measures the CPU time that drawing takes.
// When begin returns true, the caller draws, calls overlay and then end, which subtracts the clock
// readings begin stored; when it returns false, no readings were taken for end to use. The overlay
// is drawn before end updates the statistics, so its cost figures are those of the previous drawn
// frame.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "bgfx/presenter.h"

#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bgfx {

namespace {

double cpuMs(clockid_t clock) {
    timespec ts{};
    // A clock that cannot be read, such as that of a thread that has ended, counts as 0.
    if (clock_gettime(clock, &ts) != 0) {
        return 0;
    }
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The CPU-time clock of another thread of this process, by its thread id (Linux's encoding of a
// per-thread scheduler clock).
clockid_t threadClock(pid_t tid) {
    // The inverted id sits above three low bits, where 4 means per-thread and 2 the scheduler
    // clock. Thread id 1 gives 0xfffffff6, or -10.
    return clockid_t((~uint32_t(tid) << 3) | 6u);
}

// The driver's rasteriser threads (Mesa's software renderer names them "llvmpipe-N"): they do most of
// the drawing, so the drawing cost counts their CPU time.
std::vector<pid_t> rasteriserThreads() {
    std::vector<pid_t> tids;
    std::error_code ec;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("llvmpipe", 0) == 0) {
            tids.push_back(pid_t(std::atoi(entry.path().filename().c_str())));
        }
    }
    return tids;
}

} // namespace

bool Presenter::begin(const Frame& frame) {
    const auto now = std::chrono::steady_clock::now();
    if (m_lastFrame != std::chrono::steady_clock::time_point{}) {
        m_stats.frameMs = std::chrono::duration<double, std::milli>(now - m_lastFrame).count();
    }
    m_lastFrame = now;
    // Tested before glGetString below, since the graphics connection may already be dead.
    if (surfaceAbandoned()) {
        return false;
    }
    if (m_stats.renderer[0] == '\0') {
        const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::snprintf(m_stats.renderer, sizeof(m_stats.renderer), "OpenGL, %s", name != nullptr ? name : "?");
    }
    if (takeScreenInvalidation()) {
        m_filter.forget();
    }
    if (!m_filter.needsDrawing(frame)) {
        ++m_stats.framesUnchanged;
        ++m_stats.unchangedRun;
        publishRenderStats(m_stats);
        return false;
    }
    // Rasteriser threads start with the context and stay: looked for again now and then.
    if (m_stats.framesDrawn % 120 == 0) {
        // Happens at 0, 120, 240 drawn frames; skipped frames do not advance the count. It must
        // precede the start reading below, so that begin and end sum the same threads.
        m_rasterisers = rasteriserThreads();
    }
    m_threadCpuStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    m_rasteriserCpuStart = rasteriserCpuMs();
    return true;
}

void Presenter::overlay(const Frame& frame, uint32_t framebuffer, uint32_t width, uint32_t height) {
    if ((frame.debug & BGFX_DEBUG_STATS) == 0) {
        return;
    }
    if (m_text == nullptr) {
        m_text = std::make_unique<DebugTextGl>();
    }
    m_text->draw(statsLines(m_stats), framebuffer, width, height);
}

void Presenter::end(const Frame& frame, uint32_t width, uint32_t height) {
    m_stats.renderCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - m_threadCpuStart;
    // A rasteriser thread that ended since begin now reads 0, which could make the difference
    // negative, hence the clamp.
    m_stats.drawCpuMs = m_stats.renderCpuMs + std::max(0.0, rasteriserCpuMs() - m_rasteriserCpuStart);
    // The first drawn frame seeds the average, so this must run before framesDrawn is incremented.
    // Later frames weigh a fifth: an average of 10 ms and a new cost of 20 ms give 12 ms.
    m_stats.drawCpuAverageMs = m_stats.framesDrawn == 0
                                   ? m_stats.drawCpuMs
                                   : m_stats.drawCpuAverageMs * 0.8 + m_stats.drawCpuMs * 0.2;
    ++m_stats.framesDrawn;
    m_stats.unchangedRun = 0;
    uint32_t draws = 0;
    std::bitset<BGFX_CONFIG_MAX_VIEWS> views;
    for (const Draw& draw : frame.draws) {
        // A touch has no program: its view counts as used, but it is not a draw call.
        draws += draw.program != UINT16_MAX ? 1 : 0;
        views.set(draw.view);
    }
    m_stats.draws = draws;
    m_stats.views = uint32_t(views.count());
    m_stats.width = width;
    m_stats.height = height;
    publishRenderStats(m_stats);
}

void Presenter::destroyObjects() {
    m_text.reset();
}

double Presenter::rasteriserCpuMs() const {
    double sum = 0;
    for (const pid_t tid : m_rasterisers) {
        sum += cpuMs(threadClock(tid));
    }
    return sum;
}

} // namespace bgfx
