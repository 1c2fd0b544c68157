// Drawing of windows and buttons, checked through the recording nanovg backend with real fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui_frame_driver.h"
#include "recording_nvg.h"
#include "toolkit/gui.h"

namespace {

// The mouse at x, y with no key and no wheel; tests that want no hover pass -50, -50, outside the
// view.
GuiFrameInput At(int32_t x, int32_t y, bool down = false) {
    GuiFrameInput in;
    in.x = x;
    in.y = y;
    in.down = down;
    return in;
}

// Edges count as inside, and the whole bounding box must fit, so a window body larger than a
// button is not taken for a part of it.
bool Inside(const RecordedDraw& d, float x0, float y0, float x1, float y1) {
    return d.bounds[0] >= x0 && d.bounds[1] >= y0 && d.bounds[2] <= x1 && d.bounds[3] <= y1;
}

// Returns indices, not draws: they rise in drawing order, so comparing two of them tells which
// shape lies on top. Only the inner colour is compared, alpha included; a gradient is matched by
// its first colour alone.
std::vector<size_t> Find(const std::vector<RecordedDraw>& draws, RecordedDraw::Kind kind, NVGcolor color) {
    std::vector<size_t> found;
    for (size_t i = 0; i < draws.size(); ++i) {
        if (draws[i].kind == kind && SameColor(draws[i].innerColor, color)) {
            found.push_back(i);
        }
    }
    return found;
}

// Each test gets a fresh recorder and a reset toolkit. Widgets are drawn with the hot and active
// state that the frame before left, so the hover and press tests run one frame to bring in the
// input and look for its effect in the next.
class CoreDrawing : public ::testing::Test {
protected:
    // Members are built first, so the driver already holds the context when the fonts are added to
    // it. A fatal failure here keeps the test body from running without text.
    void SetUp() override {
        ASSERT_TRUE(nvg.loadFonts()) << "fonts under $VELTRIM_RESOURCES_DIR/assets/fonts";
    }

    // Runs one frame and returns what it drew.
    std::vector<RecordedDraw> frame(const GuiFrameInput& in, const GuiFrameDriver::Declare& declare) {
        nvg.draws.clear();
        driver.runFrame(in, declare);
        return nvg.draws;
    }

    // Must come before driver, which takes the context from it and is destroyed first.
    RecordingNvg nvg;
    GuiFrameDriver driver{nvg.context()};
};

TEST_F(CoreDrawing, HoveredInteractiveButtonTakesTheFocusColourAndPressedOneTurnsGrey) {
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
    // Two matches: "Stop" ignores the mouse, and "Start" is back to the fill they share now that
    // the mouse has left it.
    EXPECT_EQ(Find(draws, RecordedDraw::Fill, fill).size(), 2u);

    frame(At(60, 70, true), screen);
    draws = frame(At(60, 70, true), screen); // the frame after the press: active
    const auto greyFills = Find(draws, RecordedDraw::Fill, grey);
    ASSERT_EQ(greyFills.size(), 1u);
    EXPECT_TRUE(Inside(draws[greyFills[0]], 20, 50, 140, 90));
}

TEST_F(CoreDrawing, TransparentButtonShowsOnlyItsFaintGradient) {
    GuiRect rect{0, 0, 400, 300};
    bool shown = true;
    const auto draws = frame(At(-50, -50), [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(50, 50, 50, 255));
        AddButton("Clear", true, 0, 0, 0, GuiRect{20, 50, 120, 40}, nvgRGBA(0, 0, 0, 0), 0.0f);
    });
    // Counted because the loop alone would also pass if the button drew nothing. The 400 by 300
    // window body fails Inside, so it is not examined here.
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

TEST_F(CoreDrawing, ModalShadeCoversTheViewBeforeTheModalWindowOnly) {
    GuiRect mainRect{0, 0, 860, 620}, dialogRect{200, 150, 300, 200}, laterRect{600, 10, 100, 100};
    bool shown = true;
    const NVGcolor mainFill = nvgRGBA(40, 40, 40, 255), dialogFill = nvgRGBA(90, 10, 60, 255),
                   laterFill = nvgRGBA(10, 90, 60, 255);
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &mainRect, &shown, 0, mainFill);
        AddWindow("Dialog", &dialogRect, &shown, Modal | AlwaysOnTop, dialogFill);
        // Declared after the dialog and without flags, yet it must end up under the shade: the
        // drawing order follows the dialog's flags, not the order of declaration.
        AddWindow("Later", &laterRect, &shown, 0, laterFill);
    };
    for (int i = 0; i < 2; ++i) {
        const auto draws = frame(At(-50, -50), screen);
        const auto shades = Find(draws, RecordedDraw::Fill, nvgRGBA(0, 0, 0, 192));
        ASSERT_EQ(shades.size(), 1u); // one shade per frame
        const RecordedDraw& shade = draws[shades[0]];
        // Half a pixel of slack for nanovg's antialiasing inset: the shade over the 860 by 620
        // view is recorded from about 0.5 to 859.5 and 619.5.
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

TEST_F(CoreDrawing, HiddenWindowDrawsNothing) {
    GuiRect rect{0, 0, 400, 300};
    bool shown = false;
    const auto draws = frame(At(-50, -50), [&](GuiFrameResult&) {
        // Modal and CloseButton would each add draws of their own, a shade and an icon; a hidden
        // window must bring neither.
        AddWindow("Gone", &rect, &shown, Modal | CloseButton, nvgRGBA(50, 50, 50, 255));
    });
    EXPECT_TRUE(draws.empty());
}

TEST_F(CoreDrawing, CloseButtonDrawsItsIconOnceAndHidesItsWindow) {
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
    // The close button's id comes from its window's id.
    EXPECT_EQ(GetGuiContext().widgets.back().effectiveId,
              CloseButtonId(GetGuiContext().widgets.back().parentId));

    frame(At(115, 115), screen);
    draws = frame(At(115, 115, true), screen); // hovered: the focus colour, still one icon
    // The hovered icon has the same colour as the modal shade, black at alpha 192; asking for
    // Triangles keeps the two apart.
    EXPECT_EQ(Find(draws, RecordedDraw::Triangles, nvgRGBA(0, 0, 0, 192)).size(), 1u);
    // Pressing alone must not close the window; the close comes with the release.
    EXPECT_TRUE(shown);
    frame(At(115, 115), screen); // the click: the window hides itself through the caller's flag
    EXPECT_FALSE(shown);
    draws = frame(At(115, 115), screen);
    EXPECT_TRUE(draws.empty());
}

// Two closable windows whose titles have one byte length: the close of one hides only that one, and
// each close button keeps its id from frame to frame.
TEST_F(CoreDrawing, CloseButtonsOfWindowsWithTitlesOfOneLengthAreApart) {
    // Both titles below are 13 bytes long, so ids built from the title's length would coincide.
    // The two windows also overlap, which puts the dialog's close button over the main window.
    GuiRect mainRect{0, 0, 600, 400}, dialogRect{300, 200, 200, 150};
    bool mainShown = true, dialogShown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Ravo Pelmarin", &mainRect, &mainShown, CloseButton, nvgRGBA(50, 50, 50, 255));
        AddWindow("Volume: Data1", &dialogRect, &dialogShown, Modal | AlwaysOnTop | CloseButton,
                  nvgRGBA(50, 50, 50, 255));
    };
    std::vector<uint64_t> firstIds;
    frame(At(-50, -50), screen);
    for (const auto& w : GetGuiContext().widgets)
        firstIds.push_back(w.effectiveId);
    frame(At(-50, -50), screen);
    std::vector<uint64_t> secondIds;
    for (const auto& w : GetGuiContext().widgets)
        secondIds.push_back(w.effectiveId);
    EXPECT_EQ(firstIds, secondIds);
    ASSERT_EQ(firstIds.size(), 4u); // two windows, two close buttons
    std::vector<uint64_t> distinct = firstIds;
    // Sorted first, because std::unique only sees duplicates that are next to each other; getting
    // the end back means that all four ids differ.
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // The dialog's close button sits at (306, 206, 20, 20): press and release it.
    frame(At(315, 215), screen);
    frame(At(315, 215, true), screen);
    frame(At(315, 215), screen);
    EXPECT_FALSE(dialogShown);
    // The press at 315, 215 also lies inside the main window, whose flag must stay untouched.
    EXPECT_TRUE(mainShown);
}

TEST_F(CoreDrawing, IconPlacementFollowsTheValue) {
    GuiRect rect{0, 0, 600, 300};
    bool shown = true;
    const NVGcolor dark = nvgRGBA(28, 30, 34, 255);
    const NVGcolor iconColor = nvgRGBA(255, 255, 255, 192);
    // Returns the horizontal middle of the icon's box. The icon's colour sets it apart from the
    // caption, so one match is expected with or without a caption.
    auto iconLeft = [&](const char* text, float value) {
        const auto draws = frame(At(-50, -50), [&](GuiFrameResult&) {
            AddWindow("Main", &rect, &shown, 0, dark);
            AddButton(text, false, 0x2716, 0, 0, GuiRect{100, 100, 200, 40}, dark, value);
        });
        const auto icons = Find(draws, RecordedDraw::Triangles, iconColor);
        EXPECT_EQ(icons.size(), 1u);
        // EXPECT_EQ doesn't stop the lambda, so an empty list is caught here before it is indexed;
        // -1 lies outside the button.
        return icons.empty() ? -1.0f : (draws[icons[0]].bounds[0] + draws[icons[0]].bounds[2]) / 2.0f;
    };
    EXPECT_NEAR(iconLeft("", 0.0f), 200.0f, 2.0f); // alone: centred
    const float paired = iconLeft("Caption", 0.0f);
    EXPECT_LT(paired, 200.0f - 20.0f); // paired with a caption: left of the centre
    // A value above 0 is a share of the button's width: 100 + 0.1 * 200 = 120. The left edge of
    // the icon is checked here, not its middle.
    const auto atTenth = frame(At(-50, -50), [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, dark);
        AddButton("Caption", false, 0x2716, 0, 0, GuiRect{100, 100, 200, 40}, dark, 0.1f);
    });
    const auto icons = Find(atTenth, RecordedDraw::Triangles, iconColor);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_NEAR(atTenth[icons[0]].bounds[0], 120.0f, 4.0f); // left edge at a tenth of the width
}

// The application's volume dialog: a modal window with a close button and its own buttons, made
// inside another widget's callback while the main window is being drawn.
TEST_F(CoreDrawing, ModalWindowMadeInsideACallbackIsDrawnOnceAboveTheWholeMainWindow) {
    GuiRect mainRect{0, 0, 860, 620}, dialogRect{250, 190, 360, 240};
    bool mainShown = true, dialogShown = true;
    bool used = false;
    const NVGcolor dialogFill = nvgRGBA(90, 10, 60, 255);
    const NVGcolor laterText = nvgRGBA(10, 200, 30, 255);
    // The callback refers to this test's locals, so it may run only while they live. It declares
    // the dialog while the strip is being drawn, in the middle of the main window's own drawing.
    RegisterWidgetType("Strip", [&](WidgetDesc&, bool, bool) {
        WidgetDesc dialog = MakeDefaultWidgetDesc("Window", true);
        dialog.text = "Volume: data"; // 12 bytes: close button id 12
        dialog.rectRef = &dialogRect;
        dialog.visibleRef = &dialogShown;
        dialog.flags = Modal | AlwaysOnTop | CloseButton;
        dialog.fillColor = dialogFill;
        dialog.redrawAlways = true;
        AddWidget(dialog);
        // Or-ed in, because the callback runs again in later frames and a false from one of them
        // would wipe out the click.
        used |= AddNestedButton("Use this volume", true, 0, 0, 0, GuiRect{65, 190, 240, 30},
                                GetThemeColors()[0], 0.0f);
    });
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &mainRect, &mainShown, Draggable, nvgRGBA(40, 40, 40, 255));
        WidgetDesc strip = MakeDefaultWidgetDesc("Strip", true);
        strip.rect = GuiRect{0, 40, 860, 320};
        AddWidget(strip);
        // At 300, 300 the label lies under the dialog, and it is declared after the strip whose
        // callback makes the dialog. Drawn in plain order of declaration it would cover the
        // dialog.
        AddLabel("declared after the strip", false, "sans", GuiRect{300, 300, 200, 30}, laterText, 18.0f);
    };
    for (int i = 0; i < 2; ++i) {
        const auto draws = frame(At(-50, -50), screen);
        const auto shades = Find(draws, RecordedDraw::Fill, nvgRGBA(0, 0, 0, 192));
        const auto bodies = Find(draws, RecordedDraw::Fill, dialogFill);
        const auto later = Find(draws, RecordedDraw::Triangles, laterText);
        const auto icons = Find(draws, RecordedDraw::Triangles, nvgRGBA(255, 255, 255, 192));
        // Exactly one of each: a dialog made in a callback with redrawAlways set must not be drawn
        // twice.
        ASSERT_EQ(shades.size(), 1u);
        ASSERT_EQ(bodies.size(), 1u);
        ASSERT_EQ(icons.size(), 1u);
        ASSERT_FALSE(later.empty());
        // The main window's later widgets lie under the shade, the dialog above it.
        EXPECT_LT(later.back(), shades[0]);
        EXPECT_LT(shades[0], bodies[0]);
        EXPECT_LT(bodies[0], icons[0]);
        EXPECT_TRUE(Inside(draws[icons[0]], 246, 186, 286, 226));
    }
    // The dialog's buttons work like any other; the close button hides the dialog.
    frame(At(400, 395, true), screen);
    // The nested button's rectangle is relative to the dialog: 250 + 65 = 315 to 555 across and
    // 190 + 190 = 380 to 410 down, so 400, 395 hits it.
    frame(At(400, 395), screen);
    EXPECT_TRUE(used);
    frame(At(265, 205, true), screen);
    frame(At(265, 205), screen);
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(Find(frame(At(265, 205), screen), RecordedDraw::Fill, nvgRGBA(0, 0, 0, 192)).empty());
}

// A clickable image made inside a callback (redrawAlways) pops up by ten per cent once, not twice.
TEST_F(CoreDrawing, ClickableImageMadeInsideACallbackIsEnlargedOnce) {
    const unsigned char pixels[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                      255, 255, 255, 255, 255, 255, 255, 255};
    const int image = nvgCreateImageRGBA(nvg.context(), 2, 2, 0, pixels);
    ASSERT_GT(image, 0);
    GuiRect rect{0, 0, 600, 400};
    bool shown = true;
    RegisterWidgetType("Holder", [&](WidgetDesc& desc, bool, bool) {
        AddClickableImage(image, desc.parentId, GuiRect{100, 100, 200, 100}, 0.0f);
    });
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(40, 40, 40, 255));
        WidgetDesc holder = MakeDefaultWidgetDesc("Holder", false);
        AddWidget(holder);
    };
    auto imageFills = [&](const std::vector<RecordedDraw>& draws) {
        std::vector<RecordedDraw> fills;
        for (const RecordedDraw& d : draws) {
            if (d.kind == RecordedDraw::Fill && d.image == image) {
                fills.push_back(d);
            }
        }
        return fills;
    };
    // Press first, so that the next frame, already with the button up, draws the image as active.
    frame(At(150, 150, true), screen);
    const auto active = imageFills(frame(At(150, 150), screen));
    ASSERT_EQ(active.size(), 1u);
    // 200 * 1.1 = 220 and 100 * 1.1 = 110. Enlarging twice would give 242 and 121, well outside
    // the tolerance of 1.5, which takes in the antialiasing inset of about one pixel in all.
    EXPECT_NEAR(active[0].bounds[2] - active[0].bounds[0], 220.0f, 1.5f);
    EXPECT_NEAR(active[0].bounds[3] - active[0].bounds[1], 110.0f, 1.5f);
    const auto after = imageFills(frame(At(150, 150), screen));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NEAR(after[0].bounds[2] - after[0].bounds[0], 200.0f, 1.5f);
    nvgDeleteImage(nvg.context(), image);
}

TEST_F(CoreDrawing, DebugInfoDrawsOneWhiteLine) {
    GuiRect rect{0, 0, 100, 100};
    bool shown = true;
    nvg.draws.clear();
    // The frame is built by hand because the debug line is drawn between FinishGuiFrame and
    // nvgEndFrame, which frame() gives no room for.
    SetGuiInput(3, 4, 0, false, -1, 1.0f, 0.0f, 860, 620);
    nvgBeginFrame(nvg.context(), 860, 620, 1.0f);
    BeginGuiFrame(nvg.context());
    AddWindow("Main", &rect, &shown, 0, nvgRGBA(0, 0, 0, 255));
    FinishGuiFrame();
    // nanovg hands fills and text to the backend as they are issued, so the window's draws are
    // already in the list and can be dropped here; what follows comes from the debug line alone.
    nvg.draws.clear();
    DrawGuiDebugInfo(1, 2, 2.0f, 1.0f);
    nvgEndFrame(nvg.context());
    const auto lines = Find(nvg.draws, RecordedDraw::Triangles, nvgRGBA(255, 255, 255, 255));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(nvg.draws[lines[0]].bounds[0], 4.0f);
}

} // namespace
