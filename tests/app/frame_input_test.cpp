// The frame's input: arrow keys latched once per press, the wheel handed over once, and the pointer with
// the host window's drag and the interface transform.
#include <gtest/gtest.h>

#include "app/frame_input.h"

namespace {

// Drives the per-frame input steps with scripted frames and compares what each one hands on.
// LatchArrowKeys and StepPointer carry state between frames, in the latch array and in AppState's
// last mouse position, so the expected result depends on earlier frames as well as the current
// one. TakeMouseWheel clears the value it returns. The value -1 stands both for no typed character
// and for no key passed on.
constexpr int32_t kNone = -1;
constexpr int32_t kLeft = 1, kRight = 2, kUp = 3, kDown = 4;

struct KeyFrame {
    // The position in this array picks the latch in canKeyAgain, so both arrays must keep the same
    // order.
    std::array<bool, 4> down; // Left, Right, Up, Down
    int32_t typed;
    int32_t key; // what reaches the toolkit
};

void RunKeyFrames(const char* what, const std::vector<KeyFrame>& frames) {
    SCOPED_TRACE(what);
    // The latches live for the whole script and start armed. A press uses its latch up, and only a
    // frame with that key up arms it again, so the order of the frames matters.
    std::array<bool, 4> canKeyAgain = {true, true, true, true};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(LatchArrowKeys(canKeyAgain, frames[i].down, frames[i].typed), frames[i].key);
    }
}

TEST(LatchArrowKeys, FrameScripts) {
    const std::array<bool, 4> none = {false, false, false, false};
    const std::array<bool, 4> left = {true, false, false, false};
    const std::array<bool, 4> right = {false, true, false, false};
    const std::array<bool, 4> up = {false, false, true, false};
    const std::array<bool, 4> leftDown = {true, false, false, true};
    const std::array<bool, 4> down = {false, false, false, true};

    RunKeyFrames("held for many frames: once; pressed again: once more", {{none, kNone, kNone},
                                                                          {left, kNone, kLeft},
                                                                          {left, kNone, kNone},
                                                                          {left, kNone, kNone},
                                                                          {none, kNone, kNone},
                                                                          {left, kNone, kLeft},
                                                                          {left, kNone, kNone}});
    // Down wins the first frame, but Left's latch is used up as well. Left therefore stays silent
    // in the third frame, where it is held alone, and counts again only after the empty frame.
    RunKeyFrames("Left and Down first seen together: Down only, and Left waits for a new press",
                 {{leftDown, kNone, kDown},
                  {leftDown, kNone, kNone},
                  {left, kNone, kNone},
                  {none, kNone, kNone},
                  {left, kNone, kLeft}});
    // A held arrow does not block typing: Up swallows 'a' in the frame where it is first seen,
    // while 'b' passes in the next frame with Up still down.
    RunKeyFrames(
        "a typed character in the frame of a new arrow is dropped; otherwise it passes",
        {{up, 'a', kUp}, {up, 'b', 'b'}, {none, 'c', 'c'}, {right, 0xE2, kRight}, {right, 0xE2, 0xE2}});
    // Right is released while Down is pressed, so its next press counts again; Down is still held.
    RunKeyFrames("each key has its own latch", {{left, kNone, kLeft},
                                                {{true, true, false, false}, kNone, kRight},
                                                {down, kNone, kDown},
                                                {{false, true, false, true}, kNone, kRight},
                                                {{false, true, false, true}, kNone, kNone}});
}

TEST(TakeMouseWheel, HandedOverInOneFrameOnly) {
    entry::MouseSnapshot mouse;
    mouse.z = -3;
    EXPECT_EQ(TakeMouseWheel(mouse), -3);
    EXPECT_EQ(mouse.z, 0);
    // A second read without new wheel movement must give 0, or one turn of the wheel would scroll
    // again in the next frame.
    EXPECT_EQ(TakeMouseWheel(mouse), 0);
}

TEST(StepPointer, HostWindowDrag) {
    struct Row {
        const char* what;
        int32_t x, y;
        bool leftDown, suppressed, requested;
        bool drag;
        float wantX, wantY;
        int32_t lastX, lastY;
    };
    // The previous frame's pointer is at (100, 50).
    const Row rows[] = {
        {"moved with the button down over a host-drag window", 130, 60, true, false, true, true, 100, 50, 100,
         50},
        {"not moved", 100, 50, true, false, true, false, 100, 50, 100, 50},
        {"button up", 130, 60, false, false, true, false, 130, 60, 130, 60},
        {"the toolkit asks for no drag", 130, 60, true, false, false, false, 130, 60, 130, 60},
        {"drag suppressed by the framework", 130, 60, true, true, true, false, 130, 60, 130, 60},
        {"moved on one axis only", 100, 51, true, false, true, true, 100, 50, 100, 50},
    };
    // A drag begins only when the button is down, the toolkit requests it, the framework does not
    // suppress it and the position differs from the last one. A change on a single axis is enough,
    // as from (100, 50) to (100, 51).
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh state has the identity transform, so the wanted coordinates in the table are
        // plain pixels.
        AppState state;
        state.lastMouseX = 100;
        state.lastMouseY = 50;
        const PointerInput input =
            StepPointer(state, row.x, row.y, row.leftDown, row.suppressed, row.requested);
        EXPECT_EQ(input.beginDrag, row.drag);
        EXPECT_FLOAT_EQ(input.x, row.wantX);
        EXPECT_FLOAT_EQ(input.y, row.wantY);
        // When a drag begins, the stored position stays at (100, 50) instead of moving to (130,
        // 60), so the next frame is again compared with the point where the drag started. Without
        // a drag it follows the pointer.
        EXPECT_EQ(state.lastMouseX, row.lastX);
        EXPECT_EQ(state.lastMouseY, row.lastY);
    }
}

TEST(StepPointer, MapsPixelsIntoInterfaceUnits) {
    AppState state;
    // The inverse of a scale by 2 and a shift by (10, 20) pixels.
    state.inverseUiTransform = {0.5f, 0, 0, 0.5f, -5.0f, -10.0f};
    // x = 210 * 0.5 - 5 = 100 and y = 120 * 0.5 - 10 = 50.
    const PointerInput input = StepPointer(state, 210, 120, false, false, false);
    EXPECT_FLOAT_EQ(input.x, 100.0f);
    EXPECT_FLOAT_EQ(input.y, 50.0f);
    // The last position is kept in pixels, not in interface units.
    EXPECT_EQ(state.lastMouseX, 210);
    // The next frame's raw pixels are compared with this value, so storing interface units would
    // make a resting pointer look moved.
    EXPECT_EQ(state.lastMouseY, 120);
}

} // namespace
