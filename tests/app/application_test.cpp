// The application object on the headless window layer with the Noop renderer: start-up, discovery on a
// volume change outside disksMutex, the frame's input wiring, the interface frame's scale and skipped
// frames, and teardown during a real benchmark run.
#include "app/application.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/assets.h"
#include "app/widgets/app_widgets.h"
#include "app/windows/windows.h"
#include "benchmark/benchmark_run.h"
#include "bgfx/frame_record.h"
#include "core_test_support.h"
#include "disks/disk_discovery.h"
#include "entry/entry_linux_mounts.h"
#include "entry/event.h"
#include "entry/input.h"
#include "entry/window_headless.h"
#include "nanovg/nanovg_bgfx.h"
#include "recording_nvg.h"
#include "test_mounts.h"
#include "toolkit/gui_context.h"
#include "toolkit/widgets_registry.h"

namespace {

using namespace std::chrono_literals;
using vt_test_support::TestMount;

std::vector<Disk> Disks(size_t count) {
    std::vector<Disk> disks(count);
    for (size_t i = 0; i < count; ++i) {
        disks[i].identifier = "disk" + std::to_string(i);
        disks[i].name = "Disk " + std::to_string(i);
    }
    return disks;
}

// A discovery that can be held inside the disk tool until released.
struct HeldDiscovery {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    int calls = 0;
    size_t disks = 1;

    std::vector<Disk> run() {
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        return Disks(disks);
    }
    bool waitForCalls(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

// A started application object: Noop renderer, assets from this build's resources, fixed disks.
class StartedApp : public ::testing::Test {
protected:
    void SetUp() override {
        entry::createInput();
        entry::headless::clearRecordedCalls();
        app.discoverDisks = [this] { return discovery.run(); };
        core_test::ScopedWorkingDirectory inResources(core_test::ResourcesDir());
        const char* argv[] = {"veltrim", "--noop"};
        // The first discovery is held in the disk tool: init must not wait for it.
        discovery.hold = true;
        std::future<void> init = std::async(std::launch::async, [&] { app.init(2, argv, 860, 620); });
        initReturnedWhileDiscoveryHeld = init.wait_for(10s) == std::future_status::ready;
        if (initReturnedWhileDiscoveryHeld) {
            std::lock_guard<std::mutex> lock(app.state.diskList.disksMutex);
            listBeforeFirstDiscovery = app.state.diskList.generation;
        }
        discovery.release();
        init.wait();
        // The tests below start from the first list.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::lock_guard<std::mutex> lock(app.state.diskList.disksMutex);
            if (app.state.diskList.generation >= 1) {
                break;
            }
        }
    }
    void TearDown() override {
        discovery.release();
        EXPECT_EQ(app.teardown(), 0);
        entry::destroyInput();
        entry::headless::setBackingScale(1.0f);
        entry::headless::setWindowUnseen(false);
        // Events this test posted and no frame took.
        while (const entry::QueuedEvent* e = entry::nextEvent()) {
            entry::freeEvent(e);
        }
    }

    HeldDiscovery discovery;
    Calvera app;
    bool initReturnedWhileDiscoveryHeld = false;
    uint64_t listBeforeFirstDiscovery = 99;
};

// Init loads the assets and returns without waiting for the disk tool; the first list arrives from
// the discovery worker.
TEST_F(StartedApp, InitLoadsTheAssetsAndTheWorkerTheDisks) {
    EXPECT_TRUE(initReturnedWhileDiscoveryHeld) << "init waited for the first discovery";
    EXPECT_EQ(listBeforeFirstDiscovery, 0u) << "no list before the first discovery ended";
    ASSERT_NE(app.nvg, nullptr);
    EXPECT_EQ(app.width, 860u);
    EXPECT_EQ(app.resetFlags, 0x80u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GT(app.state.assets.images[i], 0) << i;
    }
    EXPECT_GE(app.state.assets.sansFont, 0);
    std::lock_guard<std::mutex> lock(app.state.diskList.disksMutex);
    EXPECT_EQ(app.state.diskList.arrowImage, app.state.assets.images[kStripArrowImage]);
    EXPECT_EQ(app.state.diskList.disksLabel, "1 Disk");
    EXPECT_FLOAT_EQ(app.state.diskList.labelFade, 2.0f);
    EXPECT_EQ(discovery.calls, 1);
}

TEST_F(StartedApp, AVolumeChangeIsDiscoveredOutsideTheDiskLock) {
    discovery.hold = true;
    discovery.disks = 3;
    entry::notifyVolumesChanged(); // returns at once: the worker runs the disk tool
    ASSERT_TRUE(discovery.waitForCalls(2));
    // While the disk tool runs, the frames can take the lock and still see the old list.
    {
        std::unique_lock<std::mutex> lock(app.state.diskList.disksMutex, std::try_to_lock);
        ASSERT_TRUE(lock.owns_lock());
        EXPECT_EQ(app.state.diskList.disks.size(), 1u);
        app.state.diskList.selectedDisk = 0;
    }
    discovery.release();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::lock_guard<std::mutex> lock(app.state.diskList.disksMutex);
        if (app.state.diskList.generation >= 2 || std::chrono::steady_clock::now() > deadline) {
            EXPECT_EQ(app.state.diskList.disks.size(), 3u);
            EXPECT_EQ(app.state.diskList.disksLabel, "3 Disks");
            break;
        }
    }
}

TEST_F(StartedApp, NoNotificationReachesTheObjectAfterTeardown) {
    EXPECT_EQ(app.teardown(), 0);
    entry::notifyVolumesChanged();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(discovery.calls, 1);
    // TearDown's teardown runs once more on an ended object: nothing is left to free.
}

TEST_F(StartedApp, TheWheelReachesTheToolkitInOneFrameAndArrowsOncePerPress) {
    entry::postMouseMoveEvent(0, 100, 100, 0);
    entry::postMouseMoveEvent(0, 100, 100, 4);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(GetGuiContext().wheel, 4);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(GetGuiContext().wheel, 0);

    entry::postKeyEvent(0, entry::KeyCode::Up, 0, true);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(GetGuiContext().keyCode, 3);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(GetGuiContext().keyCode, -1);
    entry::postKeyEvent(0, entry::KeyCode::Up, 0, false);
    ASSERT_TRUE(app.update());
    entry::postKeyEvent(0, entry::KeyCode::Up, 0, true);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(GetGuiContext().keyCode, 3);
}

TEST_F(StartedApp, DraggingTheMainWindowMovesTheHostWindow) {
    // Press on the main window's title band, then move with the button held.
    entry::postMouseMoveEvent(0, 400, 12, 0);
    ASSERT_TRUE(app.update());
    entry::postMouseButtonEvent(0, 400, 12, 0, 1, 1);
    ASSERT_TRUE(app.update());
    ASSERT_TRUE(app.update());
    entry::postMouseMoveEvent(0, 430, 30, 0);
    ASSERT_TRUE(app.update());
    const auto calls = entry::headless::recordedCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "beginWindowDrag"), calls.end());
    // The toolkit kept the position of the press.
    EXPECT_EQ(GetGuiContext().mouseX, 400);
    EXPECT_EQ(app.state.lastMouseX, 400);
    entry::postMouseButtonEvent(0, 430, 30, 0, 1, 0);
    ASSERT_TRUE(app.update());
}

TEST_F(StartedApp, TheInterfaceIsLaidOutInInterfaceUnits) {
    // Scale 1.5 on a backing scale of 2: 3 pixels per unit, so 2580 x 1860 pixels hold 860 x 620 units.
    entry::headless::setBackingScale(2.0f);
    app.state.guiScale = 1.5f;
    app.state.mainWindow = MainWindowState{};
    DrawFrameUi(app.nvg, app.state, 2580, 1860, 1.0f);
    EXPECT_FLOAT_EQ(app.state.mainWindow.mainWindowRect[2], 860.0f);
    float x = 0, y = 0;
    nvgTransformPoint(&x, &y, app.state.inverseUiTransform.data(), 300, 600);
    EXPECT_FLOAT_EQ(x, 100.0f);
    EXPECT_FLOAT_EQ(y, 200.0f);
    // The next update, on a backbuffer of that size, maps the pointer through it: events come in points,
    // twice as many pixels.
    app.width = 2580;
    app.height = 1860;
    entry::postMouseMoveEvent(0, 150, 300, 0);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(GetGuiContext().mouseX, 100);
    EXPECT_EQ(GetGuiContext().mouseY, 200);
    EXPECT_FLOAT_EQ(GetGuiContext().pixelScale, 3.0f);
}

// In full screen the backbuffer is larger than the window: the interface keeps its size in interface
// units and stands centred on whole pixels; a window of its own size is filled from its corner. A window
// that a window manager made smaller in either direction shows the whole interface scaled down to fit,
// centred on whole pixels, never a cropped one.
TEST(PlaceInterface, TheInterfaceStandsWholeInAnyWindow) {
    struct Row {
        uint32_t width, height;
        float scale;
        InterfacePlacement expected;
    };
    AppState state;
    for (const Row& r : {
             Row{860, 620, 1.0f, {0, 0, 860, 620, 1.0f}}, Row{1920, 1080, 1.0f, {530, 230, 860, 620, 1.0f}},
             Row{1920, 1080, 1.5f, {315, 75, 860, 620, 1.5f}}, Row{1290, 930, 1.5f, {0, 0, 860, 620, 1.5f}},
             Row{645, 465, 0.75f, {0, 0, 860, 620, 0.75f}}, Row{1921, 620, 1.0f, {530, 0, 860, 620, 1.0f}},
             // The window of a scale whose size was truncated to whole pixels is the interface's own.
             Row{1143, 824, 1.33f, {0, 0, 1143 / 1.33f, 824 / 1.33f, 1.33f}},
             // Smaller than the interface, by a pixel or more: the scale that fits, the interface
             // centred in the other way.
             Row{859, 620, 1.0f, {0, 0, 860, 620, 859.0f / 860}},
             Row{700, 520, 1.0f, {0, 7, 860, 620, 700.0f / 860}},
             Row{1000, 700, 1.5f, {14, 0, 860, 620, 700.0f / 620}},
             Row{400, 300, 1.0f, {0, 5, 860, 620, 400.0f / 860}},
             Row{1600, 500, 1.0f, {453, 0, 860, 620, 500.0f / 620}}, // wider but too low
         }) {
        const InterfacePlacement p = PlaceInterface(state, r.width, r.height, r.scale);
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height) + " at " +
                     std::to_string(r.scale));
        EXPECT_FLOAT_EQ(p.x, r.expected.x);
        EXPECT_FLOAT_EQ(p.y, r.expected.y);
        EXPECT_FLOAT_EQ(p.uiWidth, r.expected.uiWidth);
        EXPECT_FLOAT_EQ(p.uiHeight, r.expected.uiHeight);
        EXPECT_FLOAT_EQ(p.scale, r.expected.scale);
        // Every corner of the interface lies in the window.
        EXPECT_LE(p.x + p.uiWidth * p.scale, float(r.width) + 0.5f);
        EXPECT_LE(p.y + p.uiHeight * p.scale, float(r.height) + 0.5f);
    }
}

// Drawn in a full-screen backbuffer, the main window keeps its size, and the pointer over the centred
// interface maps to the same units as in the window.
TEST_F(StartedApp, InFullScreenTheMainWindowStandsWholeInTheCentre) {
    app.state.mainWindow = MainWindowState{};
    DrawFrameUi(app.nvg, app.state, 1920, 1080, 1.0f);
    EXPECT_EQ(app.state.mainWindow.mainWindowRect, (std::array<float, 4>{0, 0, 860, 620}));
    float x = 0, y = 0;
    nvgTransformPoint(&x, &y, app.state.inverseUiTransform.data(), 530 + 100, 230 + 200);
    EXPECT_FLOAT_EQ(x, 100.0f);
    EXPECT_FLOAT_EQ(y, 200.0f);
}

// A window the window manager made 700 x 520: the main window is laid out whole, and a click on the
// scaled Start button (20, 560, 260, 40) reaches the toolkit at Start's place in interface units.
TEST_F(StartedApp, InASmallerWindowThePointerMapsIntoTheScaledInterface) {
    app.state.mainWindow = MainWindowState{};
    entry::postResizeEvent(0, 700, 520);
    ASSERT_TRUE(app.update());
    ASSERT_EQ(app.width, 700u);
    EXPECT_EQ(app.state.mainWindow.mainWindowRect, (std::array<float, 4>{0, 0, 860, 620}));
    const float scale = 700.0f / 860;
    const int32_t px = int32_t(std::lround(150 * scale));
    const int32_t py = int32_t(std::lround(7 + 580 * scale));
    entry::postMouseMoveEvent(0, px, py, 0);
    ASSERT_TRUE(app.update());
    EXPECT_NEAR(GetGuiContext().mouseX, 150, 1);
    EXPECT_NEAR(GetGuiContext().mouseY, 580, 1);
    // The toolkit's view is the whole interface in units.
    EXPECT_NEAR(GetGuiContext().viewWidth / GetGuiContext().pixelScale, 860, 1);
    EXPECT_NEAR(GetGuiContext().viewHeight / GetGuiContext().pixelScale, 620, 1);
}

// A minimised or hidden window gets no frame: each update takes the events and waits for the next one
// (up to 100 ms) instead of recording a frame; once the window is back the next update draws again,
// with what changed meanwhile.
TEST_F(StartedApp, AnUnseenWindowGetsNoFrameUntilItIsBack) {
    static std::atomic<int> frames{0};
    frames = 0;
    bgfx::setFrameObserver([](const bgfx::Frame&, void*) { ++frames; }, nullptr);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(frames, 1);

    entry::headless::setWindowUnseen(true);
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(app.update());
    }
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(frames, 1) << "a frame was recorded for an unseen window";
    // The updates waited instead of spinning (five waits of 100 ms, the first one ended by the wake-up).
    EXPECT_GE(took, 300ms);
    // The events are still taken, and an event ends the wait at once: five updates that each find one
    // take less time than four waits.
    const auto posted = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 5; ++i) {
        entry::postResizeEvent(0, 700 + i, 520);
        ASSERT_TRUE(app.update());
        EXPECT_EQ(app.width, 700u + i);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 400ms);
    EXPECT_EQ(frames, 1);

    entry::headless::setWindowUnseen(false);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(frames, 2) << "the window back in sight was not drawn";
    bgfx::setFrameObserver(nullptr, nullptr);
}

TEST_F(StartedApp, WithoutADrawingContextTheFramesGoOnWithoutDrawing) {
    // As when the renderer or the font atlas could not be made.
    FreeAssets(app.nvg, app.state.assets);
    deleteNanovgContext(app.nvg);
    app.nvg = nullptr;
    entry::postMouseMoveEvent(0, 100, 100, 0);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(app.update());
    }
    EXPECT_EQ(GetGuiContext().mouseX, 100); // the input still reaches the toolkit
}

TEST(DrawFrameUi, AfterAScaleChangeExactlyOneFrameShowsNoInterface) {
    RegisterStockWidgetTypes();
    RegisterAppWidgetTypes();
    RecordingNvg recording;
    ASSERT_TRUE(recording.loadFonts());
    NVGcontext* vg = recording.context();
    AppState state;
    state.skipFrames = 1;
    state.guiScale = 0.75f;
    std::vector<size_t> drawsPerFrame;
    for (int frame = 0; frame < 3; ++frame) {
        recording.draws.clear();
        nvgBeginFrame(vg, 645, 465, 1.0f);
        DrawFrameUi(vg, state, 645, 465, 0.5f + float(frame));
        nvgEndFrame(vg);
        drawsPerFrame.push_back(recording.draws.size());
        if (frame == 0) {
            // The skipped frame leaves the last transform (the identity) in place.
            EXPECT_EQ(state.inverseUiTransform, (std::array<float, 6>{1, 0, 0, 1, 0, 0}));
        }
    }
    EXPECT_EQ(drawsPerFrame[0], 0u);
    EXPECT_GT(drawsPerFrame[1], 0u);
    EXPECT_GT(drawsPerFrame[2], 0u);
    EXPECT_EQ(state.skipFrames, 0);
    EXPECT_FLOAT_EQ(state.inverseUiTransform[0], 1.0f / 0.75f);
}

TEST(DrawFrameUi, WithoutAContextNothingIsDrawn) {
    AppState state;
    state.skipFrames = 2;
    DrawFrameUi(nullptr, state, 860, 620, 0.0f);
    EXPECT_EQ(state.skipFrames, 2);
}

// The machine's own disk tool after real mounts elsewhere: a tmpfs and a loop image add no volume of a
// listed disk, so what the user sees and chose stays as it was (no second entry of the cards, no disk
// count again, no second SMART read, the volume dialog kept).
TEST(RealMounts, AMountThatAddsNoListedVolumeLeavesTheListAsItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    core_test::TempFolder dir;
    // The disk tool runs the SMART tool by its path in the resources folder, as the program does.
    core_test::ScopedWorkingDirectory inResources(core_test::ResourcesDir());
    entry::createInput();
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0; // discoveries that have returned their list
    Calvera app;
    app.discoverDisks = [&] {
        std::vector<Disk> disks = GetPhysicalDisks();
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        changed.notify_all();
        return disks;
    };
    const char* argv[] = {"veltrim", "--noop"};
    app.init(2, argv, 860, 620);
    // Waits for `count` discoveries to have ended, list replacement included: the worker starts a
    // discovery only after the one before it has ended, so one more is asked for and waited for.
    const auto discovered = [&](int count) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, 60s, [&] { return finished >= count; })) {
            return false;
        }
        lock.unlock();
        app.discovery.request();
        lock.lock();
        return changed.wait_for(lock, 60s, [&] { return finished >= count + 1; });
    };
    ASSERT_TRUE(discovered(1));
    uint64_t generation = 0;
    float enteredAt = 0;
    bool none = false;
    {
        std::lock_guard<std::mutex> lock(app.state.diskList.disksMutex);
        DiskListState& list = app.state.diskList;
        none = list.disks.empty();
        if (!none) {
            // As the user leaves it: the count has faded, the last disk is selected, its report was read.
            list.labelFade = -1;
            list.selectedDisk = list.disks.size() - 1;
            list.disks.back().smartReport = "the report as read";
            generation = list.generation;
            enteredAt = list.disks.back().discoveredAt;
        }
    }
    if (none) {
        // Outside the list's lock: leaving waits for a discovery under way, which takes it.
        app.teardown();
        entry::destroyInput();
        GTEST_SKIP() << "this machine lists no disk";
    }
    entry::MountWatcher watcher;
    ASSERT_TRUE(watcher.open());
    int seen = 0;
    for (const auto kind : {TestMount::Kind::Tmpfs, TestMount::Kind::LoopExt4}) {
        TestMount mounted(kind, dir.path());
        SCOPED_TRACE(kind == TestMount::Kind::Tmpfs ? "tmpfs" : "loop image");
        if (!mounted.ok()) {
            std::printf("no such mount here: %s\n", mounted.why().c_str());
            continue;
        }
        for (int step = 0; step < 2; ++step) { // mounted, then unmounted
            if (step == 1) {
                mounted.unmount();
            }
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!watcher.changed()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the mount table did not change";
                std::this_thread::sleep_for(5ms);
            }
            entry::notifyVolumesChanged(); // as the window layer's main loop does
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen = finished;
            }
            ASSERT_TRUE(discovered(seen + 1));
            std::lock_guard<std::mutex> lock(app.state.diskList.disksMutex);
            const DiskListState& list = app.state.diskList;
            ASSERT_FALSE(list.disks.empty());
            EXPECT_EQ(list.generation, generation) << "the same list: the volume dialog stays";
            EXPECT_LT(list.labelFade, 0.0f) << "the disk count does not show again";
            EXPECT_EQ(list.selectedDisk, list.disks.size() - 1);
            EXPECT_EQ(list.disks.back().smartReport, "the report as read");
            EXPECT_FLOAT_EQ(list.disks.back().discoveredAt, enteredAt) << "the card does not rise again";
        }
    }
    EXPECT_EQ(app.teardown(), 0);
    entry::destroyInput();
}

// Quitting while a run writes into the application's records: teardown stops the run and returns only
// after it has ended, so the records can be destroyed right after it.
TEST(CalveraTeardown, DuringARunWaitsForIt) {
    core_test::TempFolder dir("teardown-run");
    auto app = std::make_unique<Calvera>();
    app->state.request.benchmarkFolder = dir.path().string() + "/";
    app->state.request.fileSize = 64u << 20;
    app->state.request.buffSize = 64u << 10;
    app->state.request.iterations = 1000;
    testing::internal::CaptureStdout();
    app->state.status = &RunWriteAndReadBenchmarks(app->state.request, app->state.progress);
    BenchmarkStatus* status = app->state.status;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (SnapshotBenchmark(*status, app->state.progress, false).progress.bytesWritten == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(IsBenchmarkRunActive(*status));
    EXPECT_EQ(app->teardown(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(IsBenchmarkRunActive(*status));
    {
        std::lock_guard<std::mutex> lock(status->mutex);
        EXPECT_TRUE(status->stopped);
    }
    app.reset();
    // The test file is gone with the run.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kBenchmarkFileName));
}

} // namespace
