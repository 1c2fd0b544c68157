// The application state's start values, the disk list's replacement, the window size for a scale, and
// stopping a real benchmark run before the state it writes into is gone.
#include "app/app_state.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/application.h"
#include "benchmark/benchmark_run.h"
#include "core_test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(AppState, StartValues) {
    AppState state;
    EXPECT_FLOAT_EQ(state.guiScale, 1.0f);
    EXPECT_TRUE(state.colorThemes.empty());
    EXPECT_EQ(state.colorThemeIndex, -1);
    EXPECT_EQ(state.request.iterations, 5u);
    EXPECT_EQ(state.request.fileSize, 536870912u);
    EXPECT_EQ(state.request.buffSize, 1048576u);
    EXPECT_EQ(state.request.numThreads, 1u);
    EXPECT_FALSE(state.request.randomAccess);
    EXPECT_EQ(state.inverseUiTransform, (std::array<float, 6>{1, 0, 0, 1, 0, 0}));
    // Before the first discovery the strip shows no label.
    EXPECT_EQ(state.diskList.disksLabel, "");
    EXPECT_FLOAT_EQ(state.diskList.labelFade, 0.0f);
    EXPECT_FLOAT_EQ(state.diskList.arrowSize, 40.0f);
    EXPECT_EQ(state.writeGauge.label, "Write");
    EXPECT_EQ(state.readGauge.unit, "MBps");
    EXPECT_FLOAT_EQ(state.readGauge.maximum, 5000.0f);
    EXPECT_EQ(state.status, nullptr);
    EXPECT_TRUE(state.settingsJson.is_null());
}

TEST(DiskCountLabel, CountsDisks) {
    const std::pair<size_t, const char*> rows[] = {
        {0, "0 Disk"}, {1, "1 Disk"}, {2, "2 Disks"}, {3, "3 Disks"}, {12, "12 Disks"}};
    for (const auto& [count, label] : rows) {
        EXPECT_EQ(DiskCountLabel(count), label);
    }
}

std::vector<Disk> Disks(size_t count) {
    std::vector<Disk> disks(count);
    for (size_t i = 0; i < count; ++i) {
        disks[i].identifier = "disk" + std::to_string(i);
    }
    return disks;
}

TEST(ReplaceDiskList, SwapsInTheNewListAndLimitsTheScroll) {
    struct Row {
        size_t before, after;
        int32_t scroll, wantScroll;
        const char* label;
    };
    const Row rows[] = {
        {5, 3, -2, 0, "3 Disks"},  // three cards fit: nothing stays out of view
        {6, 6, -2, -2, "6 Disks"}, // the scroll survives a discovery that keeps enough cards
        {6, 5, -3, -2, "5 Disks"}, // at most count - 3 cards to the left
        {2, 1, 0, 0, "1 Disk"},    {1, 0, 0, 0, "0 Disk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DiskListState list;
        list.disks = Disks(row.before);
        list.selectedDisk = row.before - 1;
        list.cardScroll = row.scroll;
        list.labelFade = 0.3f;
        list.generation = 7;
        ReplaceDiskList(list, Disks(row.after));
        EXPECT_EQ(list.disks.size(), row.after);
        EXPECT_EQ(list.selectedDisk, 0u);
        EXPECT_EQ(list.cardScroll, row.wantScroll);
        EXPECT_EQ(list.disksLabel, row.label);
        EXPECT_FLOAT_EQ(list.labelFade, 2.0f);
        EXPECT_EQ(list.generation, 8u);
        // The lock is free again.
        EXPECT_TRUE(list.disksMutex.try_lock());
        list.disksMutex.unlock();
    }
}

TEST(InitialWindowSize, BaseSizeTimesTheScaleTruncated) {
    const std::tuple<float, int32_t, int32_t> rows[] = {
        {1.0f, 860, 620}, {0.75f, 645, 465}, {1.5f, 1290, 930}, {0.5f, 430, 310}, {1.1f, 946, 682}};
    for (const auto& [scale, width, height] : rows) {
        SCOPED_TRACE(scale);
        AppState state;
        state.guiScale = scale;
        EXPECT_EQ(InitialWindowSize(state), (std::array<int32_t, 2>{width, height}));
    }
}

TEST(FitGuiScaleToScreen, AWindowLargerThanTheScreenTakesTheLargestScaleThatFits) {
    struct Row {
        float scale;
        int32_t screenWidth, screenHeight;
        float fitted;
        const char* message; // empty: the scale fits as it is
    };
    const Row rows[] = {
        {3.0f, 1024, 768, 1.19f,
         "GUIScale 3 gives a 2580 x 1860 window, larger than the 1024 x 768 screen: using 1.19"},
        {1.5f, 1024, 768, 1.19f,
         "GUIScale 1.5 gives a 1290 x 930 window, larger than the 1024 x 768 screen: using 1.19"},
        {1.5f, 1280, 800, 1.29f,
         "GUIScale 1.5 gives a 1290 x 930 window, larger than the 1280 x 800 screen: using 1.29"},
        {1.0f, 800, 600, 0.93f,
         "GUIScale 1 gives a 860 x 620 window, larger than the 800 x 600 screen: using 0.93"},
        {1.0f, 1024, 768, 1.0f, ""},
        {1.5f, 1920, 1080, 1.5f, ""},
        {1.5f, 1290, 930, 1.5f, ""}, // exactly the screen
        {3.0f, 2580, 1860, 3.0f, ""},
        {3.0f, 0, 0, 3.0f, ""}, // screen size unknown
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        AppState state;
        state.guiScale = row.scale;
        testing::internal::CaptureStdout();
        EXPECT_EQ(FitGuiScaleToScreen(state, row.screenWidth, row.screenHeight), row.message[0] != '\0');
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, row.message[0] != '\0' ? std::string(row.message) + "\n" : "");
        EXPECT_FLOAT_EQ(state.guiScale, row.fitted);
        EXPECT_FLOAT_EQ(state.guiScaleAsked, row.fitted != row.scale ? row.scale : 0.0f);
        if (row.screenWidth > 0) {
            const std::array<int32_t, 2> size = InitialWindowSize(state);
            EXPECT_LE(size[0], row.screenWidth);
            EXPECT_LE(size[1], row.screenHeight);
        }
    }
}

TEST(StopRunningBenchmark, WithoutARunReturnsAtOnce) {
    AppState state;
    StopRunningBenchmark(state);
    EXPECT_FALSE(state.request.stopRequested);
}

// A long run on a real folder: the stop reaches the workers, and the call returns only once the run has
// stopped writing into the state's request and progress records.
TEST(StopRunningBenchmark, StopsARunAndWaitsForItsEnd) {
    core_test::TempFolder dir("stop-run");
    auto state = std::make_unique<AppState>();
    state->request.benchmarkFolder = dir.path().string() + "/";
    state->request.fileSize = 64u << 20;
    state->request.buffSize = 64u << 10;
    state->request.iterations = 1000;
    testing::internal::CaptureStdout();
    state->status = &RunWriteAndReadBenchmarks(state->request, state->progress);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (SnapshotBenchmark(*state->status, state->progress, false).progress.bytesWritten == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(IsBenchmarkRunActive(*state->status)) << "the run ended before it could be stopped";
    StopRunningBenchmark(*state);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(state->request.stopRequested);
    EXPECT_FALSE(IsBenchmarkRunActive(*state->status));
    {
        std::lock_guard<std::mutex> lock(state->status->mutex);
        EXPECT_TRUE(state->status->stopped);
        EXPECT_LT(state->status->writeResults.size(), 1000u);
    }
    // The records the run wrote into can go now (AddressSanitizer would see a late write).
    state.reset();
    std::this_thread::sleep_for(20ms);
}

} // namespace
