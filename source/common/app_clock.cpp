#include "common/app_clock.h"

#include "bx/timer.h"

#include <atomic>

namespace {

// Written by the application thread before any reader can observe them; read on any thread.
std::atomic<const void*> activeApp{nullptr};
std::atomic<int64_t> startCounter{0};
std::atomic<bool> startMarked{false};

} // namespace

void SetActiveApplication(const void* app) { activeApp.store(app, std::memory_order_release); }

const void* ActiveApplication() { return activeApp.load(std::memory_order_acquire); }

void SetApplicationStartMark(int64_t hpCounter) {
    startCounter.store(hpCounter, std::memory_order_relaxed);
    startMarked.store(true, std::memory_order_release);
}

float SecondsSinceStart() {
    if (activeApp.load(std::memory_order_acquire) == nullptr || !startMarked.load(std::memory_order_acquire)) {
        return 0.0f;
    }
    const double ticks = double(bx::getHPCounter() - startCounter.load(std::memory_order_relaxed));
    return float(ticks / double(bx::getHPFrequency()));
}

const char* GetVersionText() { return "Brennova Veltrim v1.0.8"; }

const char* GetEditionText() { return "Linux Edition"; }
