// Per-frame input: the left-button state machine, pointer deltas and the view rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toolkit/gui.h"

namespace {

// Sets raw per-frame input with SetGuiInput and checks what the getters derive from it, with no
// widgets or drawing involved. Button state and pointer deltas depend on the previous call, so
// each SetGuiInput stands for one frame, and every test starts by replacing the global context to
// drop what an earlier one left. ButtonCase pairs a list of raw button levels with the state
// expected after each of them, index by index, so both lists must have the same length.
struct ButtonCase {
    const char* name;
    std::vector<bool> downs;
    std::vector<int32_t> states;
};

class CoreButtonStateMachine : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(CoreButtonStateMachine, AdvancesOncePerFrame) {
    GetGuiContext() = GuiContext{};
    const ButtonCase& c = GetParam();
    std::vector<int32_t> seen;
    for (bool down : c.downs) {
        SetGuiInput(0, 0, 0, down, -1, 1.0f, 0.0f, 100, 100);
        seen.push_back(GetMouseInput().leftState);
        EXPECT_EQ(GetMouseInput().leftDown, down);
    }
    EXPECT_EQ(seen, c.states);
}

// The state follows from the previous and the current level: up then down is pressed, down twice
// is held, down then up is released, up twice is up. A new press may follow a release directly,
// without a ButtonUp frame between, as DownUpDown shows.
INSTANTIATE_TEST_SUITE_P(
    CoreSequences, CoreButtonStateMachine,
    ::testing::Values(ButtonCase{"DownDownUpUp",
                                 {true, true, false, false},
                                 {ButtonPressed, ButtonHeld, ButtonReleased, ButtonUp}},
                      ButtonCase{
                          "DownUpDown", {true, false, true}, {ButtonPressed, ButtonReleased, ButtonPressed}},
                      ButtonCase{"UpUp", {false, false}, {ButtonUp, ButtonUp}},
                      ButtonCase{"LongHold",
                                 {true, true, true, true, false},
                                 {ButtonPressed, ButtonHeld, ButtonHeld, ButtonHeld, ButtonReleased}}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return info.param.name; });

TEST(CoreGuiInput, FreshContextHasNoKeyAndButtonUp) {
    GetGuiContext() = GuiContext{};
    EXPECT_EQ(GetKeyCode(), -1);
    EXPECT_EQ(GetMouseInput().leftState, ButtonUp);
    EXPECT_EQ(GetFocusedId(), 0u);
}

TEST(CoreGuiInput, DeltasFollowThePointerFromOrigin) {
    GetGuiContext() = GuiContext{};
    SetGuiInput(30, 40, 2, false, 'a', 1.0f, 1.5f, 100, 100);
    GuiMouseState m = GetMouseInput();
    EXPECT_EQ(m.mouseDeltaX, 30); // the stored position starts at 0, 0
    EXPECT_EQ(m.mouseDeltaY, 40);
    EXPECT_EQ(m.wheel, 2);
    EXPECT_EQ(GetKeyCode(), 'a');
    EXPECT_FLOAT_EQ(GetGuiTime(), 1.5f);

    // Deltas are taken from the position of the previous call: 25 - 30 = -5 and 47 - 40 = 7. The
    // key lasts for one call only, so passing -1 clears the 'a'.
    SetGuiInput(25, 47, 0, false, -1, 1.0f, 1.6f, 100, 100);
    m = GetMouseInput();
    EXPECT_EQ(m.mouseX, 25);
    EXPECT_EQ(m.mouseY, 47);
    EXPECT_EQ(m.mouseDeltaX, -5);
    EXPECT_EQ(m.mouseDeltaY, 7);
    EXPECT_EQ(GetKeyCode(), -1);
}

// The view size is the pixel size divided by the scale: 1720 / 2 = 860 and 1240 / 2 = 620.
TEST(CoreGuiInput, ViewRectIsInInterfaceUnits) {
    GetGuiContext() = GuiContext{};
    GetGuiContext().viewX = 12.0f; // SetGuiInput always puts the origin back at 0, 0
    SetGuiInput(0, 0, 0, false, -1, 2.0f, 0.0f, 1720, 1240);
    EXPECT_EQ(GetViewRect(), (GuiRect{0.0f, 0.0f, 860.0f, 620.0f}));
}

// Dividing by a zero scale would give infinity, so the size must come out as 0 instead. The first
// check covers a context that has had no input yet.
TEST(CoreGuiInput, ViewRectWithZeroScaleIsAllZero) {
    GetGuiContext() = GuiContext{};
    EXPECT_EQ(GetViewRect(), (GuiRect{0.0f, 0.0f, 0.0f, 0.0f}));
    SetGuiInput(0, 0, 0, false, -1, 0.0f, 0.0f, 1720, 1240);
    for (float v : GetViewRect()) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(v, 0.0f);
    }
}

} // namespace
