/*
 * Turns high-resolution counter readings into seconds since a recorded start mark, with the mark
 * and the active application held in atomics so readers take no lock.
 */
#include "common/app_clock.h"

#include "bx/timer.h"

#include <atomic>

namespace {

// Written by the application thread before any reader can observe them; read on any thread.
std::atomic<const void*> s_activeApp{nullptr};
std::atomic<int64_t> s_startCounter{0};
std::atomic<bool> s_startMarked{false};

} // namespace

void SetActiveApplication(const void* app) {
    s_activeApp.store(app, std::memory_order_release);
}

const void* ActiveApplication() {
    return s_activeApp.load(std::memory_order_acquire);
}

void SetApplicationStartMark(int64_t hpCounter) {
    s_startCounter.store(hpCounter, std::memory_order_relaxed);
    // Stored last, with release order: a reader that sees true also sees the counter above, so
    // that store can be relaxed.
    s_startMarked.store(true, std::memory_order_release);
}

float SecondsSinceStart() {
    return SecondsSinceStartAt(bx::getHPCounter());
}

float SecondsSinceStartAt(int64_t hpCounter) {
    if (s_activeApp.load(std::memory_order_acquire) == nullptr ||
        !s_startMarked.load(std::memory_order_acquire)) {
        return 0.0f;
    }
    // Subtracted as integers, so no precision is lost on large counters; a reading from before the
    // mark gives negative seconds.
    const double ticks = double(hpCounter - s_startCounter.load(std::memory_order_relaxed));
    return float(ticks / double(bx::getHPFrequency()));
}

const char* GetVersionText() {
    // The literals join at compile time, so VELTRIM_VERSION must expand to a string literal.
    return "Brennova Veltrim v" VELTRIM_VERSION;
}

const char* GetEditionText() {
    return "Linux Edition";
}
