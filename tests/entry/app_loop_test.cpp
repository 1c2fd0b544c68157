/*
 * Runs scripted applications through the framework's main loop and checks the order of init,
 * update and teardown, the exit code, selection by name, restarts, window placement and what is
 * cleaned up afterwards. Constructing a TestApp registers it, so a test only declares its
 * applications and calls run(); their calls land in g_log, while window operations are read back
 * from the headless recorder. These logs and the framework's globals are shared by the whole
 * process, so the fixture resets them around its tests. When no application is registered the
 * framework calls AppMain at the bottom, which forwards to the function a test put in g_appMain.
 */
#include "framework_fixture.h"

#include "entry/file_loading.h"
#include "entry/window.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using entry::KeyCode;

// What every test application did, in order: "<name>.init 800x600", "<name>.update", ...
std::vector<std::string> g_log;

// Asks for another update until done reaches updates: with a limit of 3 the third call answers
// false, so there are three updates and not four.
struct TestApp : entry::AppI {
    TestApp(const char* name, int updates, int32_t exitCode)
        : entry::AppI(name, "", ""), updates(updates), exitCode(exitCode) {}

    void init(int32_t, const char* const*, uint32_t width, uint32_t height) override {
        g_log.push_back(std::string(appName()) + ".init " + std::to_string(width) + "x" +
                        std::to_string(height));
        if (onInit) {
            onInit();
        }
    }
    bool update() override {
        g_log.push_back(std::string(appName()) + ".update");
        ++done;
        // The hook runs before the limit is compared, so it can end the loop from inside by
        // lowering updates.
        if (onUpdate) {
            onUpdate(done);
        }
        return done < updates;
    }
    int32_t teardown() override {
        g_log.push_back(std::string(appName()) + ".teardown");
        return exitCode;
    }

    int updates;
    int32_t exitCode;
    // Not reset by init, so an object that is run a second time goes on counting from where it
    // stopped.
    int done = 0;
    std::function<void()> onInit;
    std::function<void(int)> onUpdate;
};

// The program's own application entry, used when no application is registered.
int g_appMainRuns = 0;
// Usually captures locals of the test by reference, so TearDown has to empty it before another
// test can reach AppMain.
std::function<int32_t(int32_t, char**)> g_appMain;

class AppLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        vt_test::drainEvents();
        vt_test::resetFrameworkGlobals();
        g_log.clear();
        g_appMainRuns = 0;
        g_appMain = nullptr;
    }
    void TearDown() override {
        vt_test::drainEvents();
        vt_test::resetFrameworkGlobals();
        g_appMain = nullptr;
    }
    // The argument array has no terminating null pointer, unlike the argv of main, so the count
    // alone bounds it.
    int32_t run(std::vector<const char*> args) {
        return entry::frameworkMain(int32_t(args.size()), args.data());
    }
    // Compares the whole recorded text, so the window number and each argument must match exactly.
    static bool recorded(const std::string& call) {
        const auto calls = entry::headless::recordedCalls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    vt_test::TraceCapture traces;
};

TEST_F(AppLoopTest, InitUpdatesTeardownAndItsExitCode) {
    TestApp app("solo", 3, 7);
    EXPECT_EQ(run({"veltrim"}), 7);
    EXPECT_EQ(g_log, (std::vector<std::string>{"solo.init 800x600", "solo.update", "solo.update",
                                               "solo.update", "solo.teardown"}));
    EXPECT_EQ(entry::currentApp(), &app);
}

TEST_F(AppLoopTest, FirstUpdateFalseGivesOneUpdate) {
    TestApp app("once", 1, 0);
    EXPECT_EQ(run({"veltrim"}), 0);
    EXPECT_EQ(app.done, 1);
}

TEST_F(AppLoopTest, RegistrySortedAndSearchedByName) {
    // Distinct exit codes tell which application ran. Registered as zeta, alpha, mid, they are
    // sorted by run(), so 2 means alpha.
    TestApp zeta("zeta", 1, 1), alpha("alpha", 1, 2), mid("mid", 1, 3);
    // No search text: the first after sorting.
    EXPECT_EQ(run({"veltrim"}), 2);
    ASSERT_EQ(entry::firstApp(), &alpha);
    EXPECT_EQ(alpha.nextApp(), &mid);
    EXPECT_EQ(mid.nextApp(), &zeta);
    EXPECT_EQ(zeta.nextApp(), nullptr);

    // The last argument selects by a part of the name, ignoring case.
    g_log.clear();
    // "ET" is found only in "zeta", and the --noop before it plays no part in the selection.
    EXPECT_EQ(run({"veltrim", "--noop", "ET"}), 1);
    EXPECT_EQ(g_log.front(), "zeta.init 800x600");
    // No match keeps the current application.
    g_log.clear();
    // Falling back to the first application would log alpha here; zeta shows that the choice of
    // the previous run is kept.
    EXPECT_EQ(run({"veltrim", "nothing-matches"}), 1);
    EXPECT_EQ(g_log.front(), "zeta.init 800x600");
}

TEST_F(AppLoopTest, RestartByNameEndsTheRunAfterThatUpdate) {
    // The limit of 100 is never reached: the request made in update 2 ends the loop although that
    // update answers true. The first application is still torn down, but its exit code 1 gives way
    // to the 5 of the second.
    TestApp first("first", 100, 1), second("second", 2, 5);
    first.onUpdate = [](int n) {
        if (n == 2) {
            entry::executeCommandText("app restart second");
        }
    };
    EXPECT_EQ(run({"veltrim", "first"}), 5);
    EXPECT_EQ(g_log, (std::vector<std::string>{"first.init 800x600", "first.update", "first.update",
                                               "first.teardown", "second.init 800x600", "second.update",
                                               "second.update", "second.teardown"}));
}

TEST_F(AppLoopTest, ExitBindingEndsTheLoop) {
    TestApp app("keys", 1000, 0);
    uint32_t w = 0, h = 0, d = 0, r = 0;
    app.onUpdate = [&](int n) {
        if (n == 3) {
            // Posted and polled within the same update, so the binding's exit is seen at once and
            // the count stops at 3.
            entry::postKeyEvent(0, KeyCode::KeyQ, entry::KeyModifiers::LeftCtrl, true);
        }
        if (entry::pollEvents(w, h, d, r)) {
            app.updates = 0; // the application's update answers false once polling says so
        }
    };
    EXPECT_EQ(run({"veltrim"}), 0);
    EXPECT_EQ(app.done, 3);
}

TEST_F(AppLoopTest, WindowCaptionSizeAndCentre) {
    TestApp app("win", 1, 0);
    // The caption is the file name without its directories and cut at the first dot, so
    // veltrim.app.bin becomes veltrim.
    run({"/opt/tools/veltrim.app.bin", "win"});
    EXPECT_TRUE(recorded("setWindowCaption 0 veltrim"));
    EXPECT_TRUE(recorded("resizeWindow 0 800 600"));
    // 0 by 0 keeps 800 by 600 and still centres on the 1920 by 1080 screen.
    EXPECT_TRUE(recorded("moveWindowTo 0 560 240"));
    EXPECT_FALSE(recorded("makeWindowBorderless 0"));
}

TEST_F(AppLoopTest, RunApplicationSizesScalesAndCentres) {
    // runApplication is called without frameworkMain here, so the test has to create the command
    // registry itself and destroy it at the end.
    entry::createCommandRegistry();
    TestApp app("sized", 1, 4);
    EXPECT_EQ(entry::runApplication(&app, 0, nullptr, 860, 620, true), 4);
    EXPECT_EQ(g_log.front(), "sized.init 860x620");
    const auto calls = entry::headless::recordedCalls();
    // The whole list is compared, so order and absence of further calls count too. Centring gives
    // (1920 - 860) / 2 = 530 and (1080 - 620) / 2 = 230.
    const std::vector<std::string> expected = {"makeWindowBorderless 0", "resizeWindow 0 860 620",
                                               "moveWindowTo 0 530 230"};
    EXPECT_EQ(calls, expected);

    entry::headless::clearRecordedCalls();
    // A width of 0 keeps the current 860. The new top is (1080 - 465) / 2 = 307.5, cut to 307.
    entry::resizeAndCenterWindow(0, 465);
    EXPECT_EQ(entry::headless::recordedCalls(),
              (std::vector<std::string>{"resizeWindow 0 860 465", "moveWindowTo 0 530 307"}));
    entry::destroyCommandRegistry();
}

TEST_F(AppLoopTest, WithoutApplicationsAppMainRunsAndRestartsFresh) {
    std::vector<const void*> seen;
    g_appMain = [&](int32_t argc, char** argv) {
        // Local to this function, so each run builds a new application and destroys it on return;
        // the restart cannot reuse the old object.
        TestApp app("Veltrim", 2, 0);
        seen.push_back(&app);
        app.onUpdate = [&](int n) {
            if (n == 1 && g_appMainRuns == 1) {
                entry::executeCommandText("app restart");
            }
        };
        const int32_t r = entry::runApplication(&app, uint32_t(argc), argv, 860, 620, true);
        EXPECT_EQ(entry::appCount(), 1u);
        // The factor makes the runs distinguishable: the first returns 10 and the second 20, so a
        // result of 20 is that of the second.
        return r + 10 * g_appMainRuns;
    };
    EXPECT_EQ(run({"veltrim"}), 20);
    EXPECT_EQ(g_appMainRuns, 2);
    // After the restart nothing points at the application objects that are gone.
    EXPECT_EQ(entry::currentApp(), nullptr);
    EXPECT_EQ(entry::appCount(), 0u);
    EXPECT_EQ(entry::firstApp(), nullptr);
}

TEST_F(AppLoopTest, SharedReaderAndWriterLiveForTheRun) {
    vt_test::TempDir dir;
    const std::string path = (dir.path() / "asset.txt").string();
    std::ofstream(path) << "contents";
    TestApp app("files", 1, 0);
    std::string loaded;
    // The checks sit in init because the shared reader and writer exist only while the run lasts.
    // A failed ASSERT leaves just this lambda, and the comparison of loaded after the run still
    // notices it.
    app.onInit = [&] {
        ASSERT_NE(entry::sharedFileReader(), nullptr);
        ASSERT_NE(entry::sharedFileWriter(), nullptr);
        uint32_t size = 0;
        char* block = static_cast<char*>(loadFileToMemory(path.c_str(), &size));
        ASSERT_NE(block, nullptr);
        loaded.assign(block, size);
        // The block holds one zero byte past the reported size, so text can be used as a C string.
        EXPECT_EQ(block[size], '\0');
        freeFileMemory(block);
    };
    run({"veltrim"});
    EXPECT_EQ(loaded, "contents");
    EXPECT_EQ(entry::sharedFileReader(), nullptr);
    EXPECT_EQ(entry::sharedFileWriter(), nullptr);
    EXPECT_EQ(loadFileToMemory(path.c_str()), nullptr); // no reader after the clean-up
}

TEST(VolumesChangedCallback, NotifyBeforeSetDoesNothingAndRunsClearIt) {
    entry::notifyVolumesChanged();
    int calls = 0;
    entry::setVolumesChangedCallback([&] { ++calls; });
    // join() orders the increment in the other thread before the read below, which is why a plain
    // int is enough.
    std::thread([] { entry::notifyVolumesChanged(); }).join();
    EXPECT_EQ(calls, 1);

    // The end of a run clears the callback: it may refer to the application object.
    entry::createCommandRegistry();
    TestApp app("vol", 1, 0);
    // Adds 100 rather than 1, so a call that slips through after the run would show as 101.
    app.onInit = [&] { entry::setVolumesChangedCallback([&] { calls += 100; }); };
    entry::runApplication(&app, 0, nullptr, 0, 0, false);
    entry::notifyVolumesChanged();
    EXPECT_EQ(calls, 1);
    entry::destroyCommandRegistry();
}

TEST(VolumesChangedCallback, ReplacementWaitsForARunningCall) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    entry::setVolumesChangedCallback([&] {
        started = true;
        // Keeps the callback running while the main thread replaces it. If the replacement did not
        // wait, finished would still be false at the check below.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        finished = true;
    });
    std::thread notifier([] { entry::notifyVolumesChanged(); });
    while (!started) {
        std::this_thread::yield();
    }
    entry::setVolumesChangedCallback(nullptr);
    // Once replaced, the old function has returned and can never run again.
    EXPECT_TRUE(finished);
    notifier.join();
    finished = false;
    entry::notifyVolumesChanged();
    EXPECT_FALSE(finished);
}

} // namespace

// Defined outside the unnamed namespace so that the framework can link to it. The count rises
// before the forward, so the function in g_appMain sees 1 on its first run.
int32_t AppMain(int32_t argc, char** argv) {
    ++g_appMainRuns;
    return g_appMain ? g_appMain(argc, argv) : 1;
}
