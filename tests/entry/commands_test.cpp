/*
 * Exercises the framework's built-in commands by their text: graphics, exit, mouselock and app
 * restart, and then the table of default key bindings. Each test sets the state a command starts
 * from, executes the text, and reads back the flags, the mouse capture, the restart request or the
 * recorded window calls. A command that refuses its arguments shows up as an "err: 1." trace, so
 * failure is checked through the captured traces. Flags, current application and restart request
 * are shared framework state, so the table tests set them anew before each case.
 */
#include "framework_fixture.h"

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"

#include <ctime>
#include <memory>
#include <string>

namespace {

using vt_test::FrameworkTest;

class FrameworkCommandTest : public FrameworkTest {};

TEST_F(FrameworkCommandTest, GraphicsFlagOptions) {
    // With a value the named bit is set or cleared, without one it is toggled: plain vsync turns 0
    // into 0x80 and 0x80 into 0. Other bits stay, so 0x80 | 0x40 with "no" leaves 0x40. Option
    // names are case-sensitive and words after the value are ignored.
    const struct {
        const char* text;
        uint32_t resetBefore, resetAfter;
        uint32_t debugBefore, debugAfter;
        bool fails;
    } cases[] = {
        {"graphics vsync 1", 0, 0x80, 0, 0, false},
        {"graphics vsync true", 0, 0x80, 0, 0, false},
        {"graphics vsync 0", 0x80, 0, 0, 0, false},
        {"graphics vsync no", 0x80 | 0x40, 0x40, 0, 0, false},
        {"graphics vsync", 0, 0x80, 0, 0, false},
        {"graphics vsync", 0x80, 0, 0, 0, false},
        {"graphics Vsync", 0, 0, 0, 0, true},
        {"graphics", 0, 0, 0, 0, true},
        {"graphics bogus", 0, 0, 0, 0, true},
        {"graphics maxaniso", 0, 0x100, 0, 0, false},
        {"graphics msaa", 0, 0x40, 0, 0, false},
        {"graphics flush", 0, 0x2000, 0, 0, false},
        {"graphics flip", 0, 0x4000, 0, 0, false},
        {"graphics hidpi", 0, 0x20000, 0, 0, false},
        {"graphics depthclamp", 0, 0x40000, 0, 0, false},
        {"graphics stats", 0, 0, 0, 0x4, false},
        {"graphics ifh", 0, 0, 0, 0x2, false},
        {"graphics text", 0, 0, 0x8, 0, false},
        {"graphics wireframe", 0, 0, 0, 0x1, false},
        {"graphics profiler 1 extra", 0, 0, 0, 0x10, false},
    };
    for (const auto& c : cases) {
        entry::frameworkResetFlags() = c.resetBefore;
        entry::frameworkDebugFlags() = c.debugBefore;
        traces.clear();
        entry::executeCommandText(c.text);
        EXPECT_EQ(entry::frameworkResetFlags(), c.resetAfter) << c.text;
        EXPECT_EQ(entry::frameworkDebugFlags(), c.debugAfter) << c.text;
        // Compared as a bool with c.fails, so a command that fails unexpectedly is caught as well
        // as one that wrongly succeeds.
        EXPECT_EQ(traces.contains("Failed '" + std::string(c.text) + "' err: 1."), c.fails) << c.text;
    }
}

TEST_F(FrameworkCommandTest, DebugFlagsReachTheRendererAndScreenshotsAreRequested) {
    bgfx::Init init;
    // The Noop renderer draws nothing, so frames can be submitted and inspected without a graphics
    // device.
    init.type = bgfx::RendererType::Noop;
    ASSERT_TRUE(bgfx::init(init));

    entry::executeCommandText("graphics stats");
    entry::executeCommandText("graphics screenshot");
    const long now = long(std::time(nullptr));
    // Flags and screenshot requests are read back from the recorded frame, so a frame has to be
    // submitted after the commands.
    bgfx::frame(false);
    auto f = bgfx::getLastRecordedFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->debug, 0x4u);
    const std::string prefix = "temp/screenshot-";
    ASSERT_EQ(f->screenShotPath.rfind(prefix, 0), 0u) << f->screenShotPath;
    // Without a path argument the name ends in the time in seconds. A difference of 2 is allowed
    // because the clock may tick between the command and the reading above.
    const long stamp = std::stol(f->screenShotPath.substr(prefix.size()));
    EXPECT_LE(std::labs(stamp - now), 2);

    entry::executeCommandText("graphics screenshot temp/mine");
    bgfx::frame(false);
    EXPECT_EQ(bgfx::getLastRecordedFrame()->screenShotPath, "temp/mine");

    // A path the command cannot hold whole is refused, not shortened.
    traces.clear();
    entry::executeCommandText(("graphics screenshot temp/" + std::string(300, 'p')).c_str());
    EXPECT_TRUE(traces.contains("Screenshot path too long"));
    EXPECT_TRUE(traces.contains("err: 1."));
    bgfx::shutdown();
}

TEST_F(FrameworkCommandTest, FullscreenAndExit) {
    entry::executeCommandText("graphics fullscreen");
    EXPECT_TRUE(recorded("toggleWindowFullscreen 0"));
    // Both key chords are pressed with the right-hand modifier and must each toggle once, which
    // with the typed command makes three.
    press(entry::KeyCode::KeyF, entry::KeyModifiers::RightCtrl);
    press(entry::KeyCode::Return, entry::KeyModifiers::RightAlt);
    EXPECT_EQ(countRecorded("toggleWindowFullscreen 0"), 3u);

    // Polling has to answer false first, otherwise the true after the exit command would prove
    // nothing.
    EXPECT_FALSE(poll());
    entry::executeCommandText("exit now please");
    EXPECT_TRUE(entry::exitRequested());
    EXPECT_TRUE(poll());
}

TEST_F(FrameworkCommandTest, Mouselock) {
    // The number of words decides the meaning. One word after the command toggles, so "mouselock
    // off" would capture a free mouse; with two or more the first is read as the value, so
    // "mouselock 1 x" leaves a captured mouse captured.
    const struct {
        const char* text;
        bool before, after, fails;
    } cases[] = {
        {"mouselock", false, false, true},
        {"mouselock on", false, true, false}, // one word toggles, whatever it says
        {"mouselock off", true, false, false},
        {"mouselock 1 x", false, true, false},
        {"mouselock 1 x", true, true, false},
        {"mouselock 0 x", true, false, false},
        {"mouselock true y z", false, true, false},
    };
    for (const auto& c : cases) {
        entry::captureMouse(c.before);
        traces.clear();
        entry::executeCommandText(c.text);
        EXPECT_EQ(entry::isMouseCaptured(), c.after) << c.text;
        EXPECT_EQ(traces.contains("err: 1."), c.fails) << c.text;
    }
}

// Exists only to be registered under a name; these tests never run it, so its methods do nothing.
struct NamedApp : entry::AppI {
    explicit NamedApp(const char* name) : entry::AppI(name, "", "") {}
    void init(int32_t, const char* const*, uint32_t, uint32_t) override {}
    int32_t teardown() override { return 0; }
    bool update() override { return false; }
};

TEST_F(FrameworkCommandTest, AppRestartChoosesTheNextApplication) {
    // Registry order is newest first: gamma, beta, alpha.
    NamedApp alpha("alpha"), beta("beta"), gamma("gamma");
    ASSERT_EQ(entry::firstApp(), &gamma);

    // With no current application a plain restart takes the first in the registry, gamma, and
    // "next" gives beta, just as if gamma were current.
    const struct {
        entry::AppI* current;
        const char* text;
        const char* request; // null: fails
    } cases[] = {
        {nullptr, "app restart", "gamma"},
        {&beta, "app restart", "beta"},
        {&gamma, "app restart next", "beta"},
        {&alpha, "app restart next", "gamma"}, // wraps after the last
        {&gamma, "app restart prev", "alpha"}, // wraps before the first
        {&alpha, "app restart prev", "beta"},
        {nullptr, "app restart next", "beta"},
        {&gamma, "app restart alpha", "alpha"},
        {&gamma, "app restart Alpha", nullptr}, // names compare exactly
        {&gamma, "app restart nosuch", nullptr},
        {&gamma, "app", nullptr},
        {&gamma, "app start", nullptr},
    };
    for (const auto& c : cases) {
        entry::setCurrentApp(c.current);
        // Emptying the buffer first lets a failing case show that the command wrote nothing to it.
        entry::restartRequest()[0] = '\0';
        traces.clear();
        entry::executeCommandText(c.text);
        if (c.request != nullptr) {
            EXPECT_STREQ(entry::restartRequest(), c.request) << c.text;
            EXPECT_FALSE(traces.contains("err:")) << c.text;
        } else {
            EXPECT_STREQ(entry::restartRequest(), "") << c.text;
            EXPECT_TRUE(traces.contains("Failed '" + std::string(c.text) + "' err: 1.")) << c.text;
        }
    }
}

TEST_F(FrameworkCommandTest, AppRestartNeverNamesADestroyedApplication) {
    auto doomed = std::make_unique<NamedApp>("doomed");
    NamedApp survivor("survivor");
    entry::setCurrentApp(doomed.get());
    // Destroying the current application also clears the current pointer, so the restart below
    // falls back to the first one still registered and does not read a name that is gone.
    doomed.reset();
    EXPECT_EQ(entry::currentApp(), nullptr);
    entry::executeCommandText("app restart");
    EXPECT_STREQ(entry::restartRequest(), "survivor");
}

TEST_F(FrameworkCommandTest, AppRestartWithNoApplicationFails) {
    // An application left registered by another test would make both commands succeed, so the
    // empty registry is asserted first.
    ASSERT_EQ(entry::appCount(), 0u);
    entry::executeCommandText("app restart");
    entry::executeCommandText("app restart next");
    EXPECT_STREQ(entry::restartRequest(), "");
    EXPECT_TRUE(traces.contains("Failed 'app restart' err: 1."));
    EXPECT_TRUE(traces.contains("Failed 'app restart next' err: 1."));
}

TEST(DefaultBindings, SeventeenRowsEndedByNone) {
    const entry::KeyBinding* rows = entry::frameworkBindings();
    int count = 0;
    // The table carries no length; the row with key None is its only end, and a reader without
    // that row would run past it.
    while (rows[count].key != entry::KeyCode::None) {
        EXPECT_EQ(rows[count].flags, entry::kBindingOncePerPress);
        // No row has a callback. For row 8 userData is a command text, here two commands separated
        // by a newline.
        EXPECT_EQ(rows[count].callback, nullptr);
        ++count;
    }
    EXPECT_EQ(count, 17);
    EXPECT_STREQ(static_cast<const char*>(rows[8].userData), "graphics stats 0\ngraphics text 0");
    EXPECT_EQ(rows[8].modifiers, entry::KeyModifiers::LeftShift);
}

} // namespace
