#include "app/app_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "app/application.h"
#include "benchmark/benchmark_run.h"

std::string DiskCountLabel(size_t count) {
    char label[100];
    std::snprintf(label, sizeof label, "%lu Disk%s", static_cast<unsigned long>(count), count > 1 ? "s" : "");
    return label;
}

void ReplaceDiskList(DiskListState& list, std::vector<Disk> disks) {
    {
        std::lock_guard<std::mutex> lock(list.disksMutex);
        list.disks.swap(disks);
        list.selectedDisk = 0;
        list.disksLabel = DiskCountLabel(list.disks.size());
        list.labelFade = 2.0f;
        ++list.generation;
        // A shorter list must not leave the strip scrolled past its last cards: at most count - 3 cards
        // lie to the left of the first place.
        const size_t count = list.disks.size();
        const int32_t hidden = count > 3 ? int32_t(std::min<size_t>(count - 3, INT32_MAX)) : 0;
        list.cardScroll = std::clamp(list.cardScroll, -hidden, 0);
    }
    // `disks` now holds the old records; they are destroyed here, outside the lock.
}

std::array<int32_t, 2> InitialWindowSize(const AppState& state) {
    const float width = state.baseWidth * state.guiScale;
    const float height = state.baseHeight * state.guiScale;
    return {int32_t(width), int32_t(height)};
}

bool FitGuiScaleToScreen(AppState& state, int32_t screenWidth, int32_t screenHeight) {
    const auto fits = [&](float scale) {
        return int32_t(state.baseWidth * scale) <= screenWidth &&
               int32_t(state.baseHeight * scale) <= screenHeight;
    };
    state.guiScaleAsked = 0.0f;
    if (screenWidth <= 0 || screenHeight <= 0 || fits(state.guiScale)) {
        return false;
    }
    const double largest =
        std::min(double(screenWidth) / state.baseWidth, double(screenHeight) / state.baseHeight);
    int32_t hundredths = int32_t(std::floor(largest * 100.0));
    while (hundredths > 1 && !fits(float(hundredths) / 100.0f)) {
        --hundredths;
    }
    if (hundredths < 1) {
        return false; // a screen of a few pixels: no scale helps
    }
    const std::array<int32_t, 2> asked = InitialWindowSize(state);
    const float scale = float(hundredths) / 100.0f;
    std::printf("GUIScale %g gives a %d x %d window, larger than the %d x %d screen: using %g\n",
                double(state.guiScale), asked[0], asked[1], screenWidth, screenHeight, double(scale));
    std::fflush(stdout);
    state.guiScaleAsked = state.guiScale;
    state.guiScale = scale;
    return true;
}

void StopRunningBenchmark(AppState& state) {
    if (state.status == nullptr || !state.status->runFuture.valid()) {
        return;
    }
    if (IsBenchmarkRunActive(*state.status)) {
        // The workers read the flag before every block, so the run ends after the blocks in flight.
        state.request.stopRequested = true;
    }
    // The run writes into state.request and state.progress until its task ends: wait for that before
    // anything they live in is destroyed.
    state.status->runFuture.wait();
}
