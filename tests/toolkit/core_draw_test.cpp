// Drawing of windows and buttons, checked through the recording nanovg backend with real fonts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_frame_driver.h"
#include "recording_nvg.h"
#include "toolkit/gui.h"

namespace {

GuiFrameInput At(int32_t x, int32_t y, bool down = false) {
    GuiFrameInput in;
    in.x = x;
    in.y = y;
    in.down = down;
    return in;
}

bool Inside(const RecordedDraw& d, float x0, float y0, float x1, float y1) {
    return d.bounds[0] >= x0 && d.bounds[1] >= y0 && d.bounds[2] <= x1 && d.bounds[3] <= y1;
}

std::vector<size_t> Find(const std::vector<RecordedDraw>& draws, RecordedDraw::Kind kind, NVGcolor color) {
    std::vector<size_t> found;
    for (size_t i = 0; i < draws.size(); ++i) {
        if (draws[i].kind == kind && SameColor(draws[i].innerColor, color)) {
            found.push_back(i);
        }
    }
    return found;
}

class Drawing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nvg.loadFonts()) << "fonts under $VELTRIM_RESOURCES_DIR/assets/fonts"; }

    // Runs one frame and returns what it drew.
    std::vector<RecordedDraw> frame(const GuiFrameInput& in, const GuiFrameDriver::Declare& declare) {
        nvg.draws.clear();
        driver.runFrame(in, declare);
        return nvg.draws;
    }

    RecordingNvg nvg;
    GuiFrameDriver driver{nvg.context()};
};

TEST_F(Drawing, HoveredInteractiveButtonTakesTheFocusColourAndPressedOneTurnsGrey) {
    GuiRect rect{0, 0, 400, 300};
    bool shown = true;
    const NVGcolor fill = nvgRGBA(200, 30, 30, 255);
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(50, 50, 50, 255));
        AddButton("Start", true, 0, 0, 0, GuiRect{20, 50, 120, 40}, fill, 0.0f);
        AddButton("Stop", false, 0, 0, 0, GuiRect{200, 50, 120, 40}, fill, 0.0f);
    };
    const NVGcolor focus = GetThemeColors()[2];
    const NVGcolor grey = nvgRGBA(127, 127, 127, 255);

    frame(At(60, 70), screen); // the hit test makes "Start" hot
    auto draws = frame(At(60, 70), screen);
    auto focusFills = Find(draws, RecordedDraw::Fill, focus);
    ASSERT_EQ(focusFills.size(), 1u);
    EXPECT_TRUE(Inside(draws[focusFills[0]], 20, 50, 140, 90));
    // With "FOCU" (luminance above 0.5) the caption is black over a white shadow.
    EXPECT_FALSE(Find(draws, RecordedDraw::Triangles, nvgRGBA(0, 0, 0, 255)).empty());
    EXPECT_FALSE(Find(draws, RecordedDraw::Triangles, nvgRGBA(255, 255, 255, 64)).empty());

    frame(At(250, 70), screen); // over the non-interactive "Stop": it keeps its fill
    draws = frame(At(250, 70), screen);
    EXPECT_TRUE(Find(draws, RecordedDraw::Fill, focus).empty());
    EXPECT_EQ(Find(draws, RecordedDraw::Fill, fill).size(), 2u);

    frame(At(60, 70, true), screen);
    draws = frame(At(60, 70, true), screen); // the frame after the press: active
    const auto greyFills = Find(draws, RecordedDraw::Fill, grey);
    ASSERT_EQ(greyFills.size(), 1u);
    EXPECT_TRUE(Inside(draws[greyFills[0]], 20, 50, 140, 90));
}

TEST_F(Drawing, TransparentButtonShowsOnlyItsFaintGradient) {
    GuiRect rect{0, 0, 400, 300};
    bool shown = true;
    const auto draws = frame(At(-50, -50), [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(50, 50, 50, 255));
        AddButton("Clear", true, 0, 0, 0, GuiRect{20, 50, 120, 40}, nvgRGBA(0, 0, 0, 0), 0.0f);
    });
    int gradients = 0;
    for (const RecordedDraw& d : draws) {
        if (d.kind == RecordedDraw::Fill && Inside(d, 20, 50, 140, 90)) {
            // Only the gradient: white to black at alpha 16.
            EXPECT_TRUE(SameColor(d.innerColor, nvgRGBA(255, 255, 255, 16))) << DescribeColor(d.innerColor);
            EXPECT_TRUE(SameColor(d.outerColor, nvgRGBA(0, 0, 0, 16))) << DescribeColor(d.outerColor);
            ++gradients;
        }
    }
    EXPECT_EQ(gradients, 1);
}

TEST_F(Drawing, ModalShadeCoversTheViewBeforeTheModalWindowOnly) {
    GuiRect mainRect{0, 0, 860, 620}, dialogRect{200, 150, 300, 200}, laterRect{600, 10, 100, 100};
    bool shown = true;
    const NVGcolor mainFill = nvgRGBA(40, 40, 40, 255), dialogFill = nvgRGBA(90, 10, 60, 255),
                   laterFill = nvgRGBA(10, 90, 60, 255);
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &mainRect, &shown, 0, mainFill);
        AddWindow("Dialog", &dialogRect, &shown, Modal | AlwaysOnTop, dialogFill);
        AddWindow("Later", &laterRect, &shown, 0, laterFill);
    };
    for (int i = 0; i < 2; ++i) {
        const auto draws = frame(At(-50, -50), screen);
        const auto shades = Find(draws, RecordedDraw::Fill, nvgRGBA(0, 0, 0, 192));
        ASSERT_EQ(shades.size(), 1u); // one shade per frame
        const RecordedDraw& shade = draws[shades[0]];
        EXPECT_LE(shade.bounds[0], 0.5f);
        EXPECT_LE(shade.bounds[1], 0.5f);
        EXPECT_GE(shade.bounds[2], 859.5f);
        EXPECT_GE(shade.bounds[3], 619.5f);
        const auto mainBody = Find(draws, RecordedDraw::Fill, mainFill);
        const auto laterBody = Find(draws, RecordedDraw::Fill, laterFill);
        const auto dialogBody = Find(draws, RecordedDraw::Fill, dialogFill);
        ASSERT_EQ(mainBody.size(), 1u);
        ASSERT_EQ(laterBody.size(), 1u);
        ASSERT_EQ(dialogBody.size(), 1u);
        // Everything else is drawn before the shade; the dialog's frame after it.
        EXPECT_LT(mainBody[0], shades[0]);
        EXPECT_LT(laterBody[0], shades[0]);
        EXPECT_GT(dialogBody[0], shades[0]);
    }
}

TEST_F(Drawing, HiddenWindowDrawsNothing) {
    GuiRect rect{0, 0, 400, 300};
    bool shown = false;
    const auto draws = frame(At(-50, -50), [&](GuiFrameResult&) {
        AddWindow("Gone", &rect, &shown, Modal | CloseButton, nvgRGBA(50, 50, 50, 255));
    });
    EXPECT_TRUE(draws.empty());
}

TEST_F(Drawing, CloseButtonDrawsItsIconOnceAndHidesItsWindow) {
    GuiRect rect{100, 100, 300, 200};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Settings", &rect, &shown, Modal | AlwaysOnTop | CloseButton, nvgRGBA(50, 50, 50, 255));
    };
    // The icon is white at alpha 192 on the dark close-button fill, inside (106, 106, 20, 20).
    const NVGcolor iconColor = nvgRGBA(255, 255, 255, 192);
    auto draws = frame(At(-50, -50), screen);
    auto icons = Find(draws, RecordedDraw::Triangles, iconColor);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_TRUE(Inside(draws[icons[0]], 96, 96, 136, 136));
    EXPECT_EQ(Find(draws, RecordedDraw::Fill, nvgRGBA(0, 0, 0, 192)).size(), 1u);
    // The close button's id is the title's byte length.
    EXPECT_EQ(GetGuiContext().widgets.back().effectiveId, 8u);

    frame(At(115, 115), screen);
    draws = frame(At(115, 115, true), screen);     // hovered: the focus colour, still one icon
    EXPECT_EQ(Find(draws, RecordedDraw::Triangles, nvgRGBA(0, 0, 0, 192)).size(), 1u);
    EXPECT_TRUE(shown);
    frame(At(115, 115), screen); // the click: the window hides itself through the caller's flag
    EXPECT_FALSE(shown);
    draws = frame(At(115, 115), screen);
    EXPECT_TRUE(draws.empty());
}

TEST_F(Drawing, IconPlacementFollowsTheValue) {
    GuiRect rect{0, 0, 600, 300};
    bool shown = true;
    const NVGcolor dark = nvgRGBA(28, 30, 34, 255);
    const NVGcolor iconColor = nvgRGBA(255, 255, 255, 192);
    auto iconLeft = [&](const char* text, float value) {
        const auto draws = frame(At(-50, -50), [&](GuiFrameResult&) {
            AddWindow("Main", &rect, &shown, 0, dark);
            AddButton(text, false, 0x2716, 0, 0, GuiRect{100, 100, 200, 40}, dark, value);
        });
        const auto icons = Find(draws, RecordedDraw::Triangles, iconColor);
        EXPECT_EQ(icons.size(), 1u);
        return icons.empty() ? -1.0f : (draws[icons[0]].bounds[0] + draws[icons[0]].bounds[2]) / 2.0f;
    };
    EXPECT_NEAR(iconLeft("", 0.0f), 200.0f, 2.0f); // alone: centred
    const float paired = iconLeft("Caption", 0.0f);
    EXPECT_LT(paired, 200.0f - 20.0f); // paired with a caption: left of the centre
    const auto atTenth = frame(At(-50, -50), [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, dark);
        AddButton("Caption", false, 0x2716, 0, 0, GuiRect{100, 100, 200, 40}, dark, 0.1f);
    });
    const auto icons = Find(atTenth, RecordedDraw::Triangles, iconColor);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_NEAR(atTenth[icons[0]].bounds[0], 120.0f, 4.0f); // left edge at a tenth of the width
}

TEST_F(Drawing, DebugInfoDrawsOneWhiteLine) {
    GuiRect rect{0, 0, 100, 100};
    bool shown = true;
    nvg.draws.clear();
    SetGuiInput(3, 4, 0, false, -1, 1.0f, 0.0f, 860, 620);
    nvgBeginFrame(nvg.context(), 860, 620, 1.0f);
    BeginGuiFrame(nvg.context());
    AddWindow("Main", &rect, &shown, 0, nvgRGBA(0, 0, 0, 255));
    FinishGuiFrame();
    nvg.draws.clear();
    DrawGuiDebugInfo(1, 2, 2.0f, 1.0f);
    nvgEndFrame(nvg.context());
    const auto lines = Find(nvg.draws, RecordedDraw::Triangles, nvgRGBA(255, 255, 255, 255));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(nvg.draws[lines[0]].bounds[0], 4.0f);
}

} // namespace
