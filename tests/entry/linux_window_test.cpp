// The whole window layer under a private Xvfb: the probe application is started as a real process,
// driven with xdotool and looked at with xwininfo, xprop and import. Xvfb has no window manager, so
// geometry is exactly what the program asked for.
#include "linux_window_harness.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using probe::Geometry;

constexpr int kScreenW = 1280;
constexpr int kScreenH = 1024;
// Window 0 starts at 800 by 600, centred.
const Geometry kStart{(kScreenW - 800) / 2, (kScreenH - 600) / 2, 800, 600};

class LinuxWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.start(kScreenW, kScreenH)) << "Xvfb did not start"; }

    // Starts the probe on this display and waits for its window and its first frames.
    void startProbe(std::map<std::string, std::string> env = {}, const std::vector<std::string>& args = {}) {
        env["DISPLAY"] = x.display();
        env["SDL_VIDEODRIVER"] = "x11";
        ASSERT_TRUE(app.start(env, args));
        const auto w = probe::findWindow(x.display(), "linux_probe_app");
        ASSERT_TRUE(w.has_value()) << "no window appeared\n" << app.stderrText();
        window = *w;
        ASSERT_TRUE(app.waitFor("frames 30")) << app.log();
    }

    // Puts the pointer on the window, so that keys reach it (no window manager gives it focus).
    void pointAt(int x0 = 100, int y0 = 100) {
        ASSERT_TRUE(probe::xdotool(
            x.display(), {"mousemove", "--window", window, std::to_string(x0), std::to_string(y0)}));
    }

    void key(const std::string& keys) { ASSERT_TRUE(probe::xdotool(x.display(), {"key", keys})); }

    probe::Xvfb x;
    probe::Probe app;
    std::string window;
};

TEST_F(LinuxWindow, OpensCentredAndDeliversTheFirstEventsInOrder) {
    startProbe({{"VELTRIM_PROBE_MODE", "raw"}});
    EXPECT_EQ(probe::geometry(x.display(), window), kStart);
    EXPECT_NE(probe::property(x.display(), window, "WM_NAME").find("\"linux_probe_app\""), std::string::npos);

    std::vector<std::string> events;
    for (const std::string& line : app.logLines()) {
        if (line.rfind("event ", 0) == 0) {
            events.push_back(line);
        }
    }
    ASSERT_GE(events.size(), 3u) << app.log();
    EXPECT_EQ(events[0], "event resize 800 600 window 0");
    EXPECT_EQ(events[1], "event native set window 0");
    EXPECT_EQ(events[2], "event resize 800 600 window 0");
    EXPECT_TRUE(app.waitFor("screen 1280 1024 scale 1.00"));
}

TEST_F(LinuxWindow, ResizeThenMoveAreAppliedInOrder) {
    startProbe();
    pointAt();
    key("r");
    ASSERT_TRUE(app.waitFor("did resize-move"));
    EXPECT_EQ(probe::waitGeometry(x.display(), window, {30, 40, 640, 480}), (Geometry{30, 40, 640, 480}));
}

TEST_F(LinuxWindow, BorderlessThenFullScreenAndBackRestoresTheWindowedSize) {
    startProbe();
    pointAt();
    key("b");
    ASSERT_TRUE(app.waitFor("did borderless"));
    // Motif hints: flags 0x2 (decorations given), decorations 0.
    const auto borderless = [&] {
        return probe::property(x.display(), window, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0") !=
               std::string::npos;
    };
    for (int i = 0; i < 100 && !borderless(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(borderless()) << probe::property(x.display(), window, "_MOTIF_WM_HINTS");

    // Control+F is the framework's own "graphics fullscreen" binding.
    key("ctrl+f");
    EXPECT_EQ(probe::waitGeometry(x.display(), window, {0, 0, kScreenW, kScreenH}),
              (Geometry{0, 0, kScreenW, kScreenH}));
    pointAt();
    key("ctrl+f");
    EXPECT_EQ(probe::waitGeometry(x.display(), window, kStart), kStart);
}

TEST_F(LinuxWindow, ResizeAndMoveDuringFullScreenTakeEffectWhenItEnds) {
    startProbe();
    pointAt();
    key("ctrl+f");
    const Geometry full{0, 0, kScreenW, kScreenH};
    EXPECT_EQ(probe::waitGeometry(x.display(), window, full), full);
    // The full-screen window keeps covering the screen; the new size and place are the windowed ones.
    pointAt();
    key("r");
    ASSERT_TRUE(app.waitFor("did resize-move"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(probe::geometry(x.display(), window), full);
    pointAt();
    key("ctrl+f");
    EXPECT_EQ(probe::waitGeometry(x.display(), window, {30, 40, 640, 480}), (Geometry{30, 40, 640, 480}));
}

TEST_F(LinuxWindow, HeldF1TogglesOnceWhileItsRepeatsStillType) {
    startProbe();
    pointAt();
    // Backspace and F1 held together past the X server's auto-repeat delay.
    ASSERT_TRUE(probe::xdotool(x.display(), {"keydown", "F1"}));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(probe::xdotool(x.display(), {"keyup", "F1"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"keydown", "BackSpace"}));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(probe::xdotool(x.display(), {"keyup", "BackSpace"}));
    key("ctrl+q");
    ASSERT_EQ(app.waitExit(), 0);

    int toggles = 0, backspaces = 0;
    for (const std::string& line : app.logLines()) {
        toggles += line.rfind("debug ", 0) == 0;
        backspaces += line == "char 7f000000";
    }
    EXPECT_EQ(toggles, 1) << app.log();
    EXPECT_GE(backspaces, 3) << "auto-repeat must still type characters\n" << app.log();
}

TEST_F(LinuxWindow, TypedTextAndModifiersArriveWhole) {
    ASSERT_TRUE(probe::addKeysym(x.display(), "eacute"));
    startProbe({{"VELTRIM_PROBE_MODE", "raw"}});
    pointAt(120, 80);
    key("eacute");
    key("shift+a");
    ASSERT_TRUE(probe::xdotool(x.display(), {"keydown", "super"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"click", "1"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"keyup", "super"}));
    ASSERT_TRUE(app.waitFor("event button 2 up"));
    const std::string log = app.log();
    EXPECT_NE(log.find("event move 120 80 0"), std::string::npos) << log;
    EXPECT_NE(log.find("event char 2 c3a90000"), std::string::npos) << log;
    EXPECT_NE(log.find("event key KeyA 10 down\nevent char 1 41000000"), std::string::npos) << log;
    EXPECT_NE(log.find("event button 2 down\nevent button 1 up\nevent button 2 up"), std::string::npos)
        << log;
}

// Two clicks made close together stay close together for the application when the main thread reads
// the second one late, after a render slower than a double-click's time: a press carries the time the
// X server stamped it with, not the time it was read.
TEST_F(LinuxWindow, APressReadLateKeepsTheTimeItWasMade) {
    const std::string fifo = probe::uniqueDir("hold") + "/hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    startProbe({{"VELTRIM_PROBE_MODE", "raw"}, {"VELTRIM_PROBE_HOLD_FIFO", fifo}});
    pointAt();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe::xdotool(x.display(), {"click", "1"}));
    ASSERT_TRUE(app.waitFor("main thread held")) << app.log();
    ASSERT_TRUE(probe::xdotool(x.display(), {"click", "1"}));
    const auto span = std::chrono::steady_clock::now() - start;
    // The hold is the behaviour: it outlasts the clicks by more than a double-click's time.
    std::this_thread::sleep_for(span + 1s);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ::close(writer);
    ASSERT_TRUE(app.waitFor("press 1 at", probe::kHung, 2)) << app.log();

    std::vector<long long> times;
    for (const std::string& line : app.logLines()) {
        long long us = 0;
        if (std::sscanf(line.c_str(), "press 1 at %lld us", &us) == 1) {
            times.push_back(us);
        }
    }
    ASSERT_EQ(times.size(), 2u) << app.log();
    const long long spanUs = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    // The server counts whole milliseconds.
    EXPECT_LE(times[1] - times[0], spanUs + 1000) << app.log();
    EXPECT_GE(times[1], times[0]) << app.log();
}

TEST_F(LinuxWindow, LockedMouseReportsMovementsAndUnlockedPositions) {
    startProbe({{"VELTRIM_PROBE_MODE", "raw"}});
    pointAt();
    key("l");
    ASSERT_TRUE(app.waitFor("did lock"));
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove_relative", "10", "5"}));
    ASSERT_TRUE(app.waitFor("event move 10 5 0")) << app.log();
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove_relative", "--", "-7", "3"}));
    ASSERT_TRUE(app.waitFor("event move -7 3 0")) << app.log();
    key("l");
    ASSERT_TRUE(app.waitFor("did unlock"));
    ASSERT_TRUE(probe::xdotool(x.display(),
                               {"mousemove", std::to_string(kStart.x + 60), std::to_string(kStart.y + 88)}));
    EXPECT_TRUE(app.waitFor("event move 60 88 0")) << app.log();
}

TEST_F(LinuxWindow, DragMovesTheWindowWhileTheButtonIsHeld) {
    startProbe();
    pointAt(50, 50);
    const int startX = kStart.x + 50, startY = kStart.y + 50;
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousedown", "1"}));
    ASSERT_TRUE(app.waitFor("drag requested"));
    for (int step = 1; step <= 5; ++step) {
        ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove", std::to_string(startX + 20 * step),
                                                 std::to_string(startY + 12 * step)}));
        std::this_thread::sleep_for(20ms);
    }
    const Geometry moved{kStart.x + 100, kStart.y + 60, 800, 600};
    EXPECT_EQ(probe::waitGeometry(x.display(), window, moved), moved);
    ASSERT_TRUE(probe::xdotool(x.display(), {"mouseup", "1"}));
    ASSERT_TRUE(app.waitFor("left up"));
    // Released: the pointer moves alone.
    ASSERT_TRUE(
        probe::xdotool(x.display(), {"mousemove", std::to_string(startX + 300), std::to_string(startY)}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(probe::geometry(x.display(), window), moved);
}

// How the program is asked to end, and whether the application may still hand work to the main thread
// synchronously in its teardown (only when it ended by itself, before the main loop began to end).
struct EndCase {
    const char* name;
    const char* mode;
    bool teardownSyncRuns;
};

class LinuxWindowEnd : public LinuxWindow, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LinuxWindowEnd, ExitsWithZeroAfterAnOrderlyTeardown) {
    const EndCase& c = GetParam();
    startProbe({{"VELTRIM_PROBE_MODE", c.mode}, {"VELTRIM_PROBE_TEARDOWN_SYNC", "1"}});
    const std::string how = c.name;
    if (how == "ctrl+q") {
        pointAt();
        key("ctrl+q");
    } else if (how == "rightsuper+q") {
        pointAt();
        key("Super_R+q");
    } else if (how == "sigterm") {
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    } else if (how == "sigint") {
        ASSERT_EQ(::kill(app.pid(), SIGINT), 0);
    } else if (how == "sighup") {
        // A closed terminal or an ended session.
        ASSERT_EQ(::kill(app.pid(), SIGHUP), 0);
    } else if (how == "sigquit") {
        // Ctrl+\\ in a terminal, or a SIGQUIT sent to end it: ended in order, not killed with a core.
        ASSERT_EQ(::kill(app.pid(), SIGQUIT), 0);
    } else {
        ASSERT_TRUE(probe::requestClose(x.display(), window));
    }
    const auto status = app.waitExit();
    ASSERT_TRUE(status.has_value()) << "did not end\n" << app.log();
    // teardown returns 3; the process still exits with 0.
    EXPECT_EQ(*status, 0) << app.stderrText();
    const std::string log = app.log();
    EXPECT_NE(log.find("\nteardown\n"), std::string::npos) << log;
    EXPECT_NE(log.find("teardown async ran"), std::string::npos) << log;
    EXPECT_NE(log.find(c.teardownSyncRuns ? "teardown sync true ran 1" : "teardown sync false ran 0"),
              std::string::npos)
        << log;
    if (how == "close") {
        // The window is gone for the application before it is told to quit.
        const size_t gone = log.find("event native null window 0");
        ASSERT_NE(gone, std::string::npos) << log;
        EXPECT_LT(gone, log.find("event quit"));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, LinuxWindowEnd,
                         ::testing::Values(EndCase{"ctrl+q", "poll", true},
                                           EndCase{"rightsuper+q", "poll", true},
                                           EndCase{"sigterm", "poll", false},
                                           EndCase{"sigint", "poll", false}, EndCase{"sighup", "poll", false},
                                           EndCase{"sigquit", "poll", false}, EndCase{"close", "raw", false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             std::string n = info.param.name;
                             n.erase(std::remove(n.begin(), n.end(), '+'), n.end());
                             return n;
                         });

// A teardown that waits long after its renderer has ended (for a transfer the kernel holds) does not keep
// the window: it is gone within 2 s of the request to leave, however that came, while the process still
// waits; the process then ends with 0.
TEST_F(LinuxWindow, TheWindowGoesOnceTheRendererEndsWhileTeardownStillWaits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr auto kGoneBound = 4s; // the renderer's end is slower under the sanitizers
#else
    constexpr auto kGoneBound = 2s;
#endif
    for (const char* how : {"ctrl+q", "sigterm", "sighup"}) {
        SCOPED_TRACE(how);
        startProbe({{"VELTRIM_PROBE_TEARDOWN_HOLD_MS", "6000"}});
        const auto asked = std::chrono::steady_clock::now();
        if (std::string(how) == "ctrl+q") {
            pointAt();
            key("ctrl+q");
        } else {
            ASSERT_EQ(::kill(app.pid(), std::string(how) == "sigterm" ? SIGTERM : SIGHUP), 0);
        }
        while (probe::geometry(x.display(), window).has_value() &&
               std::chrono::steady_clock::now() - asked < 5s) {
            std::this_thread::sleep_for(20ms);
        }
        const auto gone = std::chrono::steady_clock::now() - asked;
        EXPECT_LT(gone, kGoneBound) << std::chrono::duration_cast<std::chrono::milliseconds>(gone).count()
                                    << " ms";
        // The window may go before the application thread has written its line (it ends the renderer
        // first): the line is waited for, well within the hold.
        EXPECT_TRUE(app.waitFor("teardown holds")) << app.log();
        EXPECT_FALSE(app.waitExit(0ms).has_value()) << "teardown still waits";
        const auto status = app.waitExit();
        ASSERT_TRUE(status.has_value()) << "did not end\n" << app.log();
        EXPECT_EQ(*status, 0) << app.stderrText();
    }
}

// Frames per second and CPU share of the probe over `span`, from its "frames N" log lines.
struct Pace {
    double fps = 0, cpu = 0;
};

int lastFrameCount(const probe::Probe& app) {
    int frames = 0;
    for (const std::string& line : app.logLines()) {
        if (line.rfind("frames ", 0) == 0) {
            frames = std::atoi(line.c_str() + 7);
        }
    }
    return frames;
}

Pace measurePace(const probe::Probe& app, std::chrono::milliseconds span) {
    const double cpu0 = app.cpuSeconds();
    const int frames0 = lastFrameCount(app);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return Pace{(lastFrameCount(app) - frames0) / wall, (app.cpuSeconds() - cpu0) / wall};
}

// A picture that changes every frame is drawn at about 60 frames per second, never faster; one that stays
// the same is looked at less often and costs next to nothing, since nothing is drawn.
TEST_F(LinuxWindow, FrameRateFollowsChange) {
    struct Case {
        const char* animate;
        double minFps, maxFps, maxCpu;
    };
    for (const Case& c : {Case{"1", 40.0, 75.0, 1.5}, Case{"0", 10.0, 30.0, 0.1}}) {
        SCOPED_TRACE(std::string("animate ") + c.animate);
        probe::Probe one;
        std::map<std::string, std::string> env = {
            {"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}, {"VELTRIM_PROBE_ANIMATE", c.animate}};
        ASSERT_TRUE(one.start(env, {"--gl"}));
        ASSERT_TRUE(one.waitFor("frames 30")) << one.log() << one.stderrText();
        std::this_thread::sleep_for(500ms);
        const Pace pace = measurePace(one, 2s);
        RecordProperty(std::string("fps_animate_") + c.animate, std::to_string(pace.fps));
        RecordProperty(std::string("cpu_animate_") + c.animate, std::to_string(pace.cpu));
        EXPECT_GT(pace.fps, c.minFps);
        EXPECT_LT(pace.fps, c.maxFps);
        EXPECT_LT(pace.cpu, c.maxCpu);
        ::kill(one.pid(), SIGTERM);
        // Ends; its status is not looked at (under LeakSanitizer, Mesa's driver leaves what it keeps).
        EXPECT_TRUE(one.waitExit().has_value());
    }
}

// What happens to the display or the window under the running program, and what the program must say.
struct LossCase {
    const char* name;
    const char* message; // the display's name follows it in quotes when `namesDisplay`
    bool namesDisplay;
};

class LinuxWindowLoss : public LinuxWindow, public ::testing::WithParamInterface<LossCase> {};

// Xlib's own answer would be exit(1) while the application thread waits for a frame, which hangs the
// process for ever. The program must end within 2 seconds, in order, saying what happened.
TEST_P(LinuxWindowLoss, EndsInOrderWithinTwoSecondsAndSaysWhy) {
    const LossCase& c = GetParam();
    startProbe({}, {"--gl"});
    const std::string how = c.name;
    const auto t0 = std::chrono::steady_clock::now();
    if (how == "ServerEnds") {
        x.kill();
    } else if (how == "ConnectionKilled") {
        ASSERT_TRUE(probe::xdotool(x.display(), {"windowkill", window}));
    } else {
        ASSERT_TRUE(probe::xdotool(x.display(), {"windowclose", window}));
    }
    const auto status = app.waitExit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << app.stderrText();
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's own exit (its leak scan of the whole heap) comes on top of the program's ending.
    constexpr double kBound = 4.0;
#else
    constexpr double kBound = 2.0;
#endif
    EXPECT_LT(seconds, kBound);
    EXPECT_EQ(*status, 1) << app.stderrText();
    const std::string err = app.stderrText();
    const std::string want = std::string(c.message) + (c.namesDisplay ? " \"" + x.display() + "\"" : "");
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_EQ(err.find("X connection to"), std::string::npos) << "Xlib's own message: " << err;
    EXPECT_NE(app.log().find("quit seen"), std::string::npos) << app.log();
    EXPECT_NE(app.log().find("\nteardown\n"), std::string::npos) << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LinuxWindowLoss,
    ::testing::Values(LossCase{"ServerEnds", "Veltrim lost its connection to the X display", true},
                      LossCase{"ConnectionKilled", "Veltrim lost its connection to the X display", true},
                      LossCase{"WindowDestroyed", "Another program destroyed the Veltrim window", false}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST_F(LinuxWindow, MountingATmpfsReachesTheVolumesCallback) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    startProbe();
    const std::string dir = probe::uniqueDir("mount-point");
    if (::mount("veltrim-test", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "tmpfs mount refused here: " << std::strerror(errno);
    }
    const bool mounted = app.waitFor("volumes changed");
    ::umount(dir.c_str());
    EXPECT_TRUE(mounted) << app.log();
    EXPECT_TRUE(app.waitFor("volumes changed", probe::kHung, 2)) << "the unmount must be reported too\n"
                                                                 << app.log();
}

TEST_F(LinuxWindow, ScreenshotShowsWhatTheApplicationDrew) {
    startProbe({}, {"--gl"});
    ASSERT_TRUE(app.waitFor("nanovg ok")) << app.log();
    ASSERT_NE(app.log().find("renderer 9 ok"), std::string::npos)
        << "the OpenGL renderer did not start on the window\n"
        << app.log() << app.stderrText();
    std::this_thread::sleep_for(200ms);
    const auto img = probe::screenshot(x.display(), window, probe::uniqueDir("shot") + "/window.ppm");
    ASSERT_TRUE(img.has_value());
    ASSERT_EQ(img->width, 800);
    ASSERT_EQ(img->height, 600);
    // The probe clears the window to 0x2040c0 and a rectangle at (100, 50), 200 by 100, to 0xe02010
    // (points below it catch an upside-down picture), and fills a green star with nanovg around
    // (550, 350): a point in a notch between two tips must stay background, which needs the stencil
    // buffer the window was created with.
    struct Spot {
        int x, y;
        unsigned r, g, b;
    };
    for (const Spot& p :
         {Spot{5, 5, 0x20, 0x40, 0xc0}, Spot{400, 300, 0x20, 0x40, 0xc0}, Spot{794, 594, 0x20, 0x40, 0xc0},
          Spot{150, 520, 0x20, 0x40, 0xc0}, Spot{101, 51, 0xe0, 0x20, 0x10}, Spot{298, 148, 0xe0, 0x20, 0x10},
          Spot{200, 100, 0xe0, 0x20, 0x10}, Spot{302, 100, 0x20, 0x40, 0xc0},
          Spot{550, 350, 0x30, 0xd0, 0x40}, Spot{550, 272, 0x30, 0xd0, 0x40},
          Spot{591, 293, 0x20, 0x40, 0xc0}, Spot{550, 425, 0x20, 0x40, 0xc0}}) {
        const unsigned char* px = img->at(p.x, p.y);
        EXPECT_NEAR(px[0], p.r, 2) << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.g, 2) << p.x << "," << p.y;
        EXPECT_NEAR(px[2], p.b, 2) << p.x << "," << p.y;
    }
}

// How far a pixel is from a colour, the largest of its three differences.
int distance(const unsigned char* px, unsigned r, unsigned g, unsigned b) {
    return std::max(
        {std::abs(int(px[0]) - int(r)), std::abs(int(px[1]) - int(g)), std::abs(int(px[2]) - int(b))});
}

// Pixels of the top-left corner (where the statistics go) that are near white, and that are the
// background darkened by the overlay's band.
struct CornerCount {
    int white = 0, band = 0, background = 0;
};

CornerCount countCorner(const probe::Image& img) {
    CornerCount n;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 300; ++x) {
            const unsigned char* px = img.at(x, y);
            n.white += distance(px, 0xf2, 0xf2, 0xe5) < 20 ? 1 : 0;
            n.band += distance(px, 0x0a, 0x13, 0x3a) < 8 ? 1 : 0;
            n.background += distance(px, 0x20, 0x40, 0xc0) < 3 ? 1 : 0;
        }
    }
    return n;
}

// F1 shows the renderer's statistics as text over the top-left corner and hides them again; F3 (wireframe)
// still works beside it: the star's inside shows the background while wireframe is on.
TEST_F(LinuxWindow, F1ShowsTheStatisticsAndF3TheWireframe) {
    startProbe({}, {"--gl"});
    pointAt();
    const std::string dir = probe::uniqueDir("overlay");
    // Screenshots until the picture passes `check`, for at most 5 seconds (a loaded machine draws late);
    // the last one is returned either way.
    int shots = 0;
    const auto shotUntil = [&](const std::function<bool(const probe::Image&)>& check) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        std::optional<probe::Image> img;
        do {
            std::this_thread::sleep_for(100ms);
            img = probe::screenshot(x.display(), window, dir + "/" + std::to_string(shots++) + ".ppm");
        } while ((!img || !check(*img)) && std::chrono::steady_clock::now() < end);
        return img;
    };
    const auto plain = [](const probe::Image& i) {
        const CornerCount n = countCorner(i);
        return n.white == 0 && n.background == 300 * 40;
    };
    const auto withStats = [](const probe::Image& i) {
        const CornerCount n = countCorner(i);
        return n.white > 300 && n.band > 3000;
    };
    const auto starFilled = [](const probe::Image& i) {
        return distance(i.at(550, 350), 0x30, 0xd0, 0x40) <= 2;
    };

    auto img = shotUntil(plain);
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(plain(*img));

    key("F1");
    ASSERT_TRUE(app.waitFor("debug 4")) << app.log();
    img = shotUntil(withStats);
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(withStats(*img)) << "no text on a band in the corner: " << countCorner(*img).white
                                 << " white, " << countCorner(*img).band << " band";
    EXPECT_TRUE(starFilled(*img)) << "the picture under the overlay stays";

    key("F1");
    ASSERT_TRUE(app.waitFor("debug 0")) << app.log();
    img = shotUntil(plain);
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(plain(*img));

    key("F3");
    ASSERT_TRUE(app.waitFor("debug 1")) << app.log();
    img = shotUntil([&](const probe::Image& i) { return !starFilled(i); });
    ASSERT_TRUE(img.has_value());
    EXPECT_NEAR(distance(img->at(550, 350), 0x20, 0x40, 0xc0), 0, 2) << "the star is drawn as lines";
    key("F3");
    ASSERT_TRUE(app.waitFor("debug 0", probe::kHung, 2)) << app.log();
    img = shotUntil(starFilled);
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(starFilled(*img));
}

// The picture stays on screen while nothing changes (unchanged frames are not drawn again), and comes
// back when another window has covered it and gone away.
TEST_F(LinuxWindow, UnchangedPictureIsRedrawnWhenUncovered) {
    startProbe({}, {"--gl"});
    std::this_thread::sleep_for(1s);
    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    const Geometry g = *probe::geometry(x.display(), window);
    const ::Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), g.x, g.y, unsigned(g.width),
                                               unsigned(g.height), 0, 0, 0x000000);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    XChangeWindowAttributes(dpy, cover, CWOverrideRedirect, &attributes);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    std::this_thread::sleep_for(300ms);
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    // Looked at until the picture is back, for at most 5 seconds.
    const std::string dir = probe::uniqueDir("uncovered");
    const auto whole = [](const probe::Image& i) {
        return distance(i.at(5, 5), 0x20, 0x40, 0xc0) <= 2 &&
               distance(i.at(150, 100), 0xe0, 0x20, 0x10) <= 2 &&
               distance(i.at(550, 350), 0x30, 0xd0, 0x40) <= 2;
    };
    std::optional<probe::Image> img;
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (int n = 0; (!img || !whole(*img)) && std::chrono::steady_clock::now() < end; ++n) {
        std::this_thread::sleep_for(100ms);
        img = probe::screenshot(x.display(), window, dir + "/" + std::to_string(n) + ".ppm");
    }
    ASSERT_TRUE(img.has_value());
    EXPECT_TRUE(whole(*img)) << "the uncovered window was not drawn again";
}

} // namespace
