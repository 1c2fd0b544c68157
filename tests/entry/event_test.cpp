#include "framework_fixture.h"

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/timer.h"

#include <cstring>
#include <thread>
#include <vector>

namespace {

using entry::KeyCode;
using vt_test::FrameworkTest;

TEST(EventQueue, TwoThreadsKeepOrderAndLoseNothing) {
    vt_test::drainEvents();
    constexpr int kCount = 50000;
    std::thread producer([] {
        for (int i = 0; i < kCount; ++i) {
            if (i % 2 == 0) {
                entry::postMouseMoveEvent(0, i, -i, 0);
            } else {
                entry::postResizeEvent(1, uint32_t(i), uint32_t(i) + 1);
            }
        }
    });
    int next = 0;
    while (next < kCount) {
        const entry::QueuedEvent* e = entry::nextEvent();
        if (e == nullptr) {
            std::this_thread::yield();
            continue;
        }
        if (next % 2 == 0) {
            ASSERT_EQ(e->kind, entry::EventKind::MouseInput);
            const auto* m = static_cast<const entry::MouseInputEvent*>(e);
            ASSERT_EQ(m->x, next);
            ASSERT_EQ(m->y, -next);
            ASSERT_EQ(m->move, 1);
            ASSERT_EQ(m->window, 0);
        } else {
            ASSERT_EQ(e->kind, entry::EventKind::Resize);
            const auto* r = static_cast<const entry::ResizeEvent*>(e);
            ASSERT_EQ(r->width, uint32_t(next));
            ASSERT_EQ(r->window, 1);
        }
        entry::freeEvent(e);
        ++next;
    }
    producer.join();
    EXPECT_EQ(entry::nextEvent(), nullptr);
}

TEST(EventQueue, NextEventForWindowLeavesOtherWindowsEventsQueued) {
    vt_test::drainEvents();
    entry::postResizeEvent(1, 10, 20);
    EXPECT_EQ(entry::nextEventForWindow(0), nullptr);
    const entry::QueuedEvent* e = entry::nextEventForWindow(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, entry::EventKind::Resize);
    entry::freeEvent(e);
    entry::postQuitEvent();
    e = entry::nextEventForWindow(entry::kNoWindow);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->window, entry::kNoWindow);
    entry::freeEvent(e);
    entry::freeEvent(nullptr);
}

class PollTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        init.resolution.width = 800;
        init.resolution.height = 600;
        ASSERT_TRUE(bgfx::init(init));
    }
    void TearDown() override {
        bgfx::shutdown();
        FrameworkTest::TearDown();
    }
    // What the renderer was last told, as the next rendered frame carries it.
    std::shared_ptr<const bgfx::FrameRecord> renderedFrame() {
        bgfx::frame(false);
        return bgfx::getLastRecordedFrame();
    }
};

TEST_F(PollTest, QuitReturnsAtOnceAndLeavesTheRestQueued) {
    entry::postMouseMoveEvent(0, 5, 6, 0);
    entry::postQuitEvent();
    entry::postResizeEvent(0, 1000, 700);
    entry::postMouseMoveEvent(0, 7, 8, 0);
    reset = 0x80;
    debug = 0x4;
    EXPECT_TRUE(poll());
    EXPECT_EQ(mouse.x, 5);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    EXPECT_EQ(debug, 0x4u);
    EXPECT_EQ(reset, 0x80u);

    EXPECT_FALSE(poll());
    EXPECT_EQ(mouse.x, 7);
    EXPECT_EQ(width, 1000u);
    EXPECT_EQ(height, 700u);
}

TEST_F(PollTest, ResizeOfWindowZeroResetsTheRenderer) {
    entry::postResizeEvent(0, 860, 620);
    EXPECT_FALSE(poll());
    EXPECT_EQ(width, 860u);
    EXPECT_EQ(height, 620u);
    EXPECT_EQ(entry::windowWidth(), 860u);
    EXPECT_EQ(entry::windowHeight(), 620u);
    EXPECT_EQ(entry::windowStates()[0].width, 860u);
    auto f = renderedFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 860u);
    EXPECT_EQ(f->height, 620u);

    // The mouse range follows the back buffer: the middle reads as 0.5.
    entry::recordMousePosition(430, 310, 0);
    float xyz[3];
    entry::queryMouse(xyz);
    EXPECT_FLOAT_EQ(xyz[0], 0.5f);
    EXPECT_FLOAT_EQ(xyz[1], 0.5f);
}

TEST_F(PollTest, BackingScaleTurnsPointsIntoPixels) {
    entry::headless::setBackingScale(2.0f);
    entry::postResizeEvent(0, 860, 620);
    entry::postMouseMoveEvent(0, 100, 50, 3);
    poll();
    EXPECT_EQ(width, 1720u);
    EXPECT_EQ(height, 1240u);
    EXPECT_EQ(mouse.x, 200);
    EXPECT_EQ(mouse.y, 100);
    EXPECT_EQ(mouse.z, 6);
    auto f = renderedFrame();
    EXPECT_EQ(f->width, 1720u);
    EXPECT_EQ(f->height, 1240u);
    // The input state keeps points.
    entry::recordMousePosition(860, 620, 0);
    float xyz[3];
    entry::queryMouse(xyz);
    EXPECT_FLOAT_EQ(xyz[0], 0.5f);
}

TEST_F(PollTest, ResizeOfAnotherWindowLeavesTheRendererAlone) {
    entry::postResizeEvent(1, 300, 200);
    poll();
    auto f = renderedFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 800u);
}

TEST_F(PollTest, ResetFlagsFromABindingApplyInTheSamePoll) {
    key(KeyCode::F7, 0, true); // "graphics vsync"
    EXPECT_EQ(reset, 0x80u);
    auto f = renderedFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->resetFlags, 0x80u);
    key(KeyCode::F7, 0, false);

    // A change by the caller alone waits for an event of window 0.
    reset = 0x40;
    poll();
    EXPECT_EQ(renderedFrame()->resetFlags, 0x80u);
    entry::postMouseMoveEvent(0, 1, 1, 0);
    reset = 0x40 | 0x80;
    poll();
    EXPECT_EQ(renderedFrame()->resetFlags, 0xc0u);
}

TEST_F(PollTest, SnapshotTakesButtonsOneToThreeOnlyAndNeverWritesPastThem) {
    struct Guarded {
        entry::MouseSnapshot snapshot;
        uint8_t guard[16];
    } g;
    std::memset(g.guard, 0xa5, sizeof(g.guard));
    for (int32_t button : {1, 3, 4, 5, 200, -3, 1 << 24}) {
        entry::postMouseButtonEvent(0, 10, 20, 0, button, 1);
    }
    entry::pollEvents(width, height, debug, reset, &g.snapshot);
    EXPECT_EQ(g.snapshot.buttons[1], 1);
    EXPECT_EQ(g.snapshot.buttons[2], 0);
    EXPECT_EQ(g.snapshot.buttons[3], 1);
    for (uint8_t b : g.guard) {
        ASSERT_EQ(b, 0xa5);
    }
    EXPECT_FALSE(entry::queryMouseButton(4));

    entry::postMouseButtonEvent(0, 10, 20, 0, 1, 0);
    entry::pollEvents(width, height, debug, reset, &g.snapshot);
    EXPECT_EQ(g.snapshot.buttons[1], 0);
}

// A click whose press and release both arrive between two frames is seen down in one poll and up in
// the next, so the toolkit sees it; a release of a button pressed in an earlier poll is taken at once.
// The motion after a press or a release comes with the next poll: each is seen where it was made.
TEST_F(PollTest, PressAndReleaseBeforeOnePollReachTwoPolls) {
    entry::postMouseButtonEvent(0, 10, 20, 0, 1, 1);
    entry::postMouseButtonEvent(0, 10, 20, 0, 1, 0);
    entry::postMouseMoveEvent(0, 30, 40, 0);
    EXPECT_FALSE(poll());
    EXPECT_EQ(mouse.buttons[1], 1);
    EXPECT_EQ(mouse.x, 10);
    EXPECT_FALSE(poll());
    EXPECT_EQ(mouse.buttons[1], 0);
    EXPECT_EQ(mouse.x, 10);
    EXPECT_FALSE(poll());
    EXPECT_EQ(mouse.x, 30);

    // A drag that came whole before one poll (a slow frame): the press where it was made, then the motion
    // up to the release and the release where it was made, then the motion after it.
    entry::postMouseMoveEvent(0, 50, 50, 0);
    entry::postMouseButtonEvent(0, 60, 50, 0, 1, 1);
    entry::postMouseMoveEvent(0, 55, 50, 0);
    entry::postMouseMoveEvent(0, 20, 50, 0);
    entry::postMouseButtonEvent(0, 20, 50, 0, 1, 0);
    entry::postMouseMoveEvent(0, 90, 50, 0);
    const std::vector<std::pair<int, int>> drag = {{60, 1}, {20, 0}, {90, 0}};
    for (const auto& [x, down] : drag) {
        EXPECT_FALSE(poll());
        EXPECT_EQ(mouse.x, x);
        EXPECT_EQ(mouse.buttons[1], down) << "at " << x;
    }

    entry::postMouseButtonEvent(0, 1, 1, 0, 3, 1);
    EXPECT_FALSE(poll());
    entry::postMouseButtonEvent(0, 1, 1, 0, 3, 0);
    entry::postMouseButtonEvent(0, 2, 2, 0, 1, 1);
    EXPECT_FALSE(poll()); // the release of button 3 and the next press in one poll
    EXPECT_EQ(mouse.buttons[3], 0);
    EXPECT_EQ(mouse.buttons[1], 1);

    // Two quick clicks: four polls, down, up, down, up.
    entry::postMouseButtonEvent(0, 2, 2, 0, 1, 0);
    EXPECT_FALSE(poll());
    for (int i = 0; i < 2; ++i) {
        entry::postMouseButtonEvent(0, 5, 5, 0, 1, 1);
        entry::postMouseButtonEvent(0, 5, 5, 0, 1, 0);
    }
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(poll());
        seen.push_back(mouse.buttons[1]);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0}));
}

// Each press keeps the time it was posted at, not the poll's: a double-click whose second click reaches a
// slow frame is still told apart by the user's own time between the clicks.
TEST_F(PollTest, APressKeepsTheTimeItWasPostedAt) {
    const int64_t before = bx::getHPCounter();
    entry::postMouseButtonEvent(0, 5, 5, 0, 1, 1);
    const int64_t between = bx::getHPCounter();
    entry::postMouseMoveEvent(0, 6, 6, 0);
    entry::postMouseButtonEvent(0, 6, 6, 0, 3, 1);
    entry::postMouseButtonEvent(0, 6, 6, 0, 1, 0);
    const int64_t after = bx::getHPCounter();
    // The polls come after the posts, as a late frame does: they must not stamp the presses themselves.
    const int64_t spin = after + bx::getHPFrequency() / 100;
    while (bx::getHPCounter() < spin) {
    }
    EXPECT_FALSE(poll());
    EXPECT_GE(mouse.pressedAt[1], before);
    EXPECT_LE(mouse.pressedAt[1], between) << "the press is stamped when it was posted";
    EXPECT_EQ(mouse.pressedAt[2], 0) << "a button never pressed has no time";
    const int64_t pressedAt = mouse.pressedAt[1];
    EXPECT_FALSE(poll());
    EXPECT_GE(mouse.pressedAt[3], between);
    EXPECT_LE(mouse.pressedAt[3], after);
    EXPECT_EQ(mouse.buttons[1], 0);
    EXPECT_EQ(mouse.pressedAt[1], pressedAt) << "a release keeps the time of its press";
}

TEST_F(PollTest, ScrollThenMoveLeavesZeroWheel) {
    entry::postMouseMoveEvent(0, 3, 4, 2);
    poll();
    EXPECT_EQ(mouse.z, 2);
    entry::postMouseMoveEvent(0, 3, 4, 5);
    entry::postMouseMoveEvent(0, 6, 7, 0);
    poll();
    EXPECT_EQ(mouse.x, 6);
    EXPECT_EQ(mouse.y, 7);
    EXPECT_EQ(mouse.z, 0);
}

TEST_F(PollTest, CapturedMouseOrNoSnapshotKeepsTheSnapshot) {
    mouse.x = 11;
    entry::captureMouse(true);
    entry::postMouseMoveEvent(0, 99, 98, 0);
    entry::postMouseButtonEvent(0, 99, 98, 0, 2, 1);
    poll();
    EXPECT_EQ(mouse.x, 11);
    EXPECT_EQ(mouse.buttons[2], 0);
    EXPECT_TRUE(entry::queryMouseButton(2)); // the input state still hears it
    entry::captureMouse(false);

    entry::postMouseMoveEvent(0, 50, 51, 0);
    EXPECT_FALSE(entry::pollEvents(width, height, debug, reset, nullptr));
    EXPECT_EQ(mouse.x, 11);
}

TEST_F(PollTest, FileDropIsTracedAndOtherKindsAreHarmless) {
    entry::postFileDropEvent(0, bx::FilePath("/tmp/dropped.txt"));
    entry::postAppStateEvent(0, entry::AppStateKind::FocusGained);
    entry::postNativeWindowEvent(0, nullptr);
    entry::postGamepadStateEvent(0, 1, true);
    entry::postGamepadAxisEvent(0, 2, 3, 1234);
    entry::postGamepadAxisEvent(0, 9, 3, 1); // no such gamepad: dropped
    EXPECT_FALSE(poll());
    EXPECT_TRUE(traces.contains("app-common/source/entry/event.cpp("));
    EXPECT_TRUE(traces.contains("): /tmp/dropped.txt\n"));
    EXPECT_EQ(entry::queryGamepadAxis(2, 3), 1234);
    EXPECT_EQ(entry::queryGamepadAxis(9, 3), 0);
}

TEST_F(PollTest, WindowPollingTakesOneWindowsEvents) {
    entry::postResizeEvent(2, 640, 480);
    entry::postMouseMoveEvent(2, 4, 5, 0);
    entry::postMouseMoveEvent(3, 9, 9, 0);
    entry::WindowState state;
    EXPECT_FALSE(entry::pollWindowEvents(state, debug, reset));
    EXPECT_EQ(state.handle, 2);
    EXPECT_EQ(state.width, 640u);
    EXPECT_EQ(state.mouse.x, 4);
    entry::WindowState other;
    entry::pollWindowEvents(other, debug, reset);
    EXPECT_EQ(other.handle, 3);
    EXPECT_EQ(other.mouse.x, 9);

    entry::postKeyEvent(entry::kNoWindow, KeyCode::KeyA, 0, true); // no window: no entry touched
    entry::WindowState none;
    entry::pollWindowEvents(none, debug, reset);
    EXPECT_TRUE(entry::queryKeyState(KeyCode::KeyA));
}

} // namespace
