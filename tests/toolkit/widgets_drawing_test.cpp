// Drawing of the built-in widgets on the recording nanovg backend with real fonts, driven through the
// frame cycle where the behaviour needs it: check-box ticks, edit-box keys and caret blink, slider drags
// and knob colour, drop-down texts, labels, swatches, the pressed image, the graph's series and legend,
// and every widget without a font.
#include "gui_frame_driver.h"
#include "recording_nvg.h"
#include "toolkit/graph_state.h"
#include "toolkit/gui.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_fit.h"
#include "toolkit/text_view_state.h"
#include "toolkit/widget_painters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Keeps the order of drawing, so tests may tell the parts of a widget apart by index. The result
// is a copy and outlives the next clearing of the recorder.
std::vector<RecordedDraw> Of(const std::vector<RecordedDraw>& draws, RecordedDraw::Kind kind) {
    std::vector<RecordedDraw> out;
    for (const RecordedDraw& d : draws)
        if (d.kind == kind)
            out.push_back(d);
    return out;
}

// The default tolerance is half of one 8-bit step, so colours that differ by 1 in a channel are
// still told apart. Alpha counts too: the caret test separates two colours that differ in nothing
// else.
std::vector<RecordedDraw> WithColor(const std::vector<RecordedDraw>& draws, RecordedDraw::Kind kind,
                                    NVGcolor c, float tolerance = 0.5f / 255.0f) {
    std::vector<RecordedDraw> out;
    for (const RecordedDraw& d : draws)
        if (d.kind == kind && SameColor(d.innerColor, c, tolerance))
            out.push_back(d);
    return out;
}

// Bounds are stored as left, top, right, bottom.
float CentreX(const RecordedDraw& d) {
    return (d.bounds[0] + d.bounds[2]) / 2;
}
float CentreY(const RecordedDraw& d) {
    return (d.bounds[1] + d.bounds[3]) / 2;
}

// Tests draw in two ways. Frame runs the whole toolkit cycle and suits input that needs several
// frames; Paint calls one painter directly, without a window or focus handling, at a chosen time.
class WidgetsDrawing : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs with a
    // null context or without fonts.
    void SetUp() override {
        ASSERT_NE(nvg.context(), nullptr);
        ASSERT_TRUE(nvg.loadFonts()) << "fonts under $VELTRIM_RESOURCES_DIR/assets/fonts";
        vg = nvg.context();
    }
    // One frame through the toolkit; returns what it drew.
    std::vector<RecordedDraw> Frame(GuiFrameDriver& driver, const GuiFrameInput& in,
                                    const GuiFrameDriver::Declare& declare) {
        // Emptied first, so the result holds this frame's draws and nothing from earlier ones.
        nvg.draws.clear();
        driver.runFrame(in, declare);
        return nvg.draws;
    }
    // A painter called directly inside a nanovg frame, at GUI time t.
    template <typename Fn> std::vector<RecordedDraw> Paint(float t, Fn fn) {
        // The GUI time has to be set before the painter runs, because the caret's blinking depends
        // on it. The button is up and the key is -1, meaning no key.
        SetGuiInput(0, 0, 0, false, -1, 1.0f, t, 860, 620);
        nvgBeginFrame(vg, 860, 620, 1);
        nvg.draws.clear();
        fn();
        // Copied while the frame is still open; the cancelled frame is then thrown away without
        // being rendered.
        std::vector<RecordedDraw> out = nvg.draws;
        nvgCancelFrame(vg);
        return out;
    }

    RecordingNvg nvg;
    NVGcontext* vg = nullptr;
    // Widget rectangles are relative to this window, so a widget at (20, 40) is at (120, 90) on
    // the screen. Pointer positions in the tests are screen positions.
    GuiRect windowRect{100, 50, 600, 400};
    bool shown = true;
    // Comes first in a declaration, so that the widgets after it are placed relative to this
    // window.
    void Window() { AddWindow("Widgets", &windowRect, &shown, 0, nvgRGBA(40, 40, 40, 255)); }
};

GuiFrameInput At(int32_t x, int32_t y, bool down, int32_t key = -1) {
    GuiFrameInput in;
    in.x = x;
    in.y = y;
    in.down = down;
    in.key = key;
    return in;
}
const GuiFrameInput kIdle{};

TEST_F(WidgetsDrawing, CheckBoxFlipsOncePerClickAndTicksFromThatFrame) {
    GuiFrameDriver driver(vg);
    bool ticked = false;
    const auto declare = [&](GuiFrameResult&) {
        Window();
        AddCheckBox("Flush after every block", &ticked, GuiRect{20, 40, 300, 28});
    };
    // Screen position of the check box. The pointer at (125, 104) is 5 units in from its left edge
    // and halfway down its 28-unit row.
    const float bx = 100 + 20, by = 50 + 40, bh = 28;
    // Text left of the label (which starts 28 units in) within the box's row is the tick.
    const auto tickDrawn = [&](const std::vector<RecordedDraw>& draws) {
        // Text is recorded as triangles. The label's centre lies to the right of bx + 24 because
        // the label starts at bx + 28, so just the tick can match.
        for (const RecordedDraw& d : Of(draws, RecordedDraw::Triangles))
            if (CentreX(d) < bx + 24 && CentreY(d) > by && CentreY(d) < by + bh)
                return true;
        return false;
    };
    const GuiFrameInput press = At(125, 104, true), hold = At(125, 104, true), up = At(125, 104, false);
    // The press in frame 1 flips the value in frame 2. Holding on in frame 3 does not flip it
    // again, and neither does the release in frame 4. The second press, in frame 6, clears it in
    // frame 7.
    const std::vector<GuiFrameInput> inputs = {kIdle, press, hold, hold, up, kIdle, press, hold, up};
    const std::vector<bool> expect = {false, false, true, true, true, true, true, false, false};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<RecordedDraw> draws = Frame(driver, inputs[i], declare);
        EXPECT_EQ(ticked, expect[i]) << "frame " << i;
        // The tick has to agree with the value in the same frame, so the flip must happen before
        // the box is painted.
        EXPECT_EQ(tickDrawn(draws), expect[i]) << "frame " << i;
    }
    // The tick is the white check mark centred 11 units into the box.
    const std::vector<RecordedDraw> draws = Paint(0, [&] { PaintCheckBox(vg, "x", true, 10, 10, 100, 30); });
    const std::vector<RecordedDraw> text = Of(draws, RecordedDraw::Triangles);
    // The label is drawn first and the tick second, which is why the checks below use index 1.
    ASSERT_EQ(text.size(), 2u) << "label and tick";
    EXPECT_NEAR(CentreX(text[1]), 10 + 11, 4);
    EXPECT_TRUE(SameColor(text[1].innerColor, nvgRGBA(255, 255, 255, 255)));
}

TEST_F(WidgetsDrawing, CaretBlinksOnAndOffAfterTheText) {
    // The two colours differ just in alpha. A hidden caret is still filled, but fully transparent.
    const NVGcolor on = nvgRGBA(255, 192, 0, 255), off = nvgRGBA(255, 192, 0, 0);
    const std::string value = "abc";
    const float x = 40, y = 60, w = 300, h = 30;
    // The samples at 0.6 and 0.7 enclose the moment the caret goes out, and 2.95 checks a later
    // blink.
    for (const auto& [t, visible] :
         std::vector<std::pair<float, bool>>{{0.1f, true}, {0.6f, true}, {0.7f, false}, {2.95f, false}}) {
        const std::vector<RecordedDraw> draws = Paint(t, [&] {
            PaintEditBox(vg, "", &value, false, true, x, y, w, h, nvgRGBA(255, 255, 255, 32),
                         nvgRGBA(32, 32, 32, 32));
        });
        const auto shownCaret = WithColor(draws, RecordedDraw::Fill, on);
        const auto hiddenCaret = WithColor(draws, RecordedDraw::Fill, off);
        // One of the two lists must hold the caret, whichever phase it is in. This also guards the
        // [0] access below.
        ASSERT_EQ(shownCaret.size() + hiddenCaret.size(), 1u) << "t = " << t;
        EXPECT_EQ(shownCaret.size(), visible ? 1u : 0u) << "t = " << t;
        const RecordedDraw& caret = visible ? shownCaret[0] : hiddenCaret[0];
        // The measurement has to use the painter's own size, face and alignment, or the expected
        // end of the text would be wrong.
        nvgFontSize(vg, 20);
        nvgFontFace(vg, "sans");
        float bounds[4] = {0, 0, 0, 0};
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgTextBounds(vg, x, y, value.c_str(), nullptr, bounds);
        // bounds[2] is the right edge of the measured text.
        EXPECT_NEAR(caret.bounds[0], bounds[2] + 9, 1.5f) << "9 units after the measured end";
        // The caret is 10 units shorter than the box: 20 for a height of 30.
        EXPECT_NEAR(caret.bounds[3] - caret.bounds[1], h - 10, 1.5f);
    }
    // No caret without the focus.
    const auto draws = Paint(0.1f, [&] {
        PaintEditBox(vg, "", &value, false, false, x, y, w, h, nvgRGBA(255, 255, 255, 32),
                     nvgRGBA(32, 32, 32, 32));
    });
    EXPECT_TRUE(WithColor(draws, RecordedDraw::Fill, on).empty());
}

TEST_F(WidgetsDrawing, FocusedEditBoxTakesKeysAndMasksItsText) {
    GuiFrameDriver driver(vg);
    // The second and third boxes hold text from the start, so a key that reached a box without the
    // focus would be noticed. The last key sent, 3, leaves the first box unchanged as well.
    std::string name, secret = "pw", other = "keep";
    const auto declare = [&](GuiFrameResult&) {
        Window();
        AddEditBox("Name", &name, false, GuiRect{20, 40, 200, 30});
        AddEditBox("Password", &secret, true, GuiRect{20, 80, 200, 30});
        AddEditBox("Other", &other, false, GuiRect{20, 120, 200, 30});
    };
    // Click the first box, then type.
    for (const GuiFrameInput& in :
         {kIdle, At(130, 100, true), At(130, 100, false), At(130, 100, false, 'a'), At(130, 100, false, 'b'),
          At(130, 100, false, 13), At(130, 100, false, 0xC3), At(130, 100, false, 127),
          At(130, 100, false, 3)})
        Frame(driver, in, declare);
    EXPECT_EQ(name, "ab"); // Return appended, the lead byte dropped, Backspace took the Return away
    EXPECT_EQ(secret, "pw");
    EXPECT_EQ(other, "keep");
    // Focus the masked box and type: three bytes show three asterisks, the caret after them.
    Frame(driver, At(130, 140, true), declare);
    // The focus moved on the press and stays after this release, so the next key goes to the
    // masked box, which covers y 130 to 160 on the screen.
    Frame(driver, At(130, 140, false), declare);
    Frame(driver, At(130, 140, false, 'x'), declare);
    EXPECT_EQ(secret, "pwx");
    // One asterisk for each byte of "pwx". The caret is compared with the width of these, not with
    // the width of the stored text.
    const std::string stars = "***";
    // Painted at t = 0.1, when the caret is in its visible phase.
    const auto draws = Paint(0.1f, [&] {
        PaintEditBox(vg, "", &secret, true, true, 0, 0, 200, 30, nvgRGBA(255, 255, 255, 32),
                     nvgRGBA(32, 32, 32, 32));
    });
    nvgFontSize(vg, 20);
    nvgFontFace(vg, "sans");
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    float bounds[4] = {0, 0, 0, 0};
    nvgTextBounds(vg, 0, 0, stars.c_str(), nullptr, bounds);
    const auto caret = WithColor(draws, RecordedDraw::Fill, nvgRGBA(255, 192, 0, 255));
    ASSERT_EQ(caret.size(), 1u);
    EXPECT_NEAR(caret[0].bounds[0], bounds[2] + 9, 1.5f);
}

TEST_F(WidgetsDrawing, LongEditBoxTextScrollsLeftAndThePlaceholderDoesNot) {
    // Sixty wide letters do not fit into 200 units at this font size, which forces the text to
    // scroll.
    const std::string longText(60, 'W');
    const auto draws = Paint(0.1f, [&] {
        PaintEditBox(vg, "", &longText, false, true, 0, 0, 200, 30, nvgRGBA(255, 255, 255, 32),
                     nvgRGBA(32, 32, 32, 32));
    });
    const auto caret = WithColor(draws, RecordedDraw::Fill, nvgRGBA(255, 192, 0, 255));
    ASSERT_EQ(caret.size(), 1u);
    // The measured end moves to x + w - 20, so the caret is at x + w - 11.
    EXPECT_NEAR(caret[0].bounds[0], 200 - 20 + 9, 1.5f);
    // With an empty value the placeholder is drawn instead, in white at alpha 64.
    const std::string empty;
    const auto placeholder = Paint(0.1f, [&] {
        PaintEditBox(vg, "Folder", &empty, false, false, 0, 0, 200, 30, nvgRGBA(255, 255, 255, 32),
                     nvgRGBA(32, 32, 32, 32));
    });
    const auto text = Of(placeholder, RecordedDraw::Triangles);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_TRUE(SameColor(text[0].innerColor, nvgRGBA(255, 255, 255, 64)));
    // The left margin is 0.3 of the height, 9 units here, so the placeholder has not been shifted.
    EXPECT_NEAR(text[0].bounds[0], 0.3f * 30, 3);
}

TEST_F(WidgetsDrawing, NumberBoxRightAlignsTheValueBeforeItsUnit) {
    const float x = 10, y = 20, w = 200, h = 30;
    // The font is chosen inside the function because nvgBeginFrame resets the drawing state; a
    // font set before Paint would be lost.
    const auto draws = Paint(0, [&] {
        // The unit is measured with the font the previous drawing left selected.
        nvgFontFace(vg, "sans");
        nvgFontSize(vg, 18);
        PaintEditBoxNum(vg, "12", "MB", x, y, w, h);
    });
    // The painter may leave another font selected, so the font is chosen again before the unit is
    // measured.
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 18);
    // Without a bounds array the call still returns the horizontal advance, which serves as the
    // unit's width.
    const float uw = nvgTextBounds(vg, 0, 0, "MB", nullptr, nullptr);
    const auto text = Of(draws, RecordedDraw::Triangles);
    // The unit is drawn first and dimmer, at alpha 64; the value follows at alpha 128. The unit
    // ends at 210 - 9 = 201, and the value ends at 195 minus the unit's width.
    ASSERT_EQ(text.size(), 2u);
    EXPECT_TRUE(SameColor(text[0].innerColor, nvgRGBA(255, 255, 255, 64)));
    EXPECT_NEAR(text[0].bounds[2], x + w - 0.3f * h, 2) << "unit";
    EXPECT_TRUE(SameColor(text[1].innerColor, nvgRGBA(255, 255, 255, 128)));
    EXPECT_NEAR(text[1].bounds[2], x + w - uw - 0.5f * h, 2) << "value";
}

TEST_F(WidgetsDrawing, SliderDragSnapsAndTheKnobShowsTheFocus) {
    GuiFrameDriver driver(vg);
    // The range is 0 to 10 in steps of 2, starting at 5. That is no multiple of the step, and the
    // first frame leaves it alone: snapping happens when the knob is dragged.
    SliderState s{0, 10, 2, 5};
    const auto declare = [&](GuiFrameResult&) {
        Window();
        AddSlider(&s, GuiRect{20, 40, 200, 20});
    };
    // The knob's colour is how the test sees the focus: the third theme colour with it, dark grey
    // without.
    const NVGcolor focu = GetThemeColors()[2];
    const NVGcolor idleKnob = nvgRGBA(40, 43, 48, 255);
    // The track runs from x 140 to 340 on the screen, and y 100 is its middle.
    const int32_t left = 100 + 20, y = 50 + 40 + 10;
    auto draws = Frame(driver, kIdle, declare);
    EXPECT_FLOAT_EQ(s.value, 5);
    // The position is the value's share of the range: 5 of 10.
    EXPECT_FLOAT_EQ(s.position, 0.5f);
    EXPECT_EQ(WithColor(draws, RecordedDraw::Fill, idleKnob).size(), 1u);
    // The press is seen at the end of its frame; the drag starts in the next one.
    Frame(driver, At(left + 100, y, true), declare);
    draws = Frame(driver, At(left + 130, y, true), declare);
    // 130 of 200 units is 0.65, or 6.5 in the range, and the nearest step is 6.
    EXPECT_FLOAT_EQ(s.value, 6);
    EXPECT_EQ(WithColor(draws, RecordedDraw::Fill, focu).size(), 1u) << "focused knob";
    draws = Frame(driver, At(left + 150, y, true), declare);
    // 150 of 200 units gives 7.5, which snaps up to 8.
    EXPECT_FLOAT_EQ(s.value, 8);
    // Knob centre: x + trunc(position * w).
    const auto knob = WithColor(draws, RecordedDraw::Fill, focu);
    ASSERT_EQ(knob.size(), 1u);
    // The knob follows the snapped value and not the pointer: 8 of 10 puts it 160 units in, while
    // the pointer is at 150.
    EXPECT_NEAR(CentreX(knob[0]), left + 160, 1);
    // Held outside the track: clamped to the ends.
    Frame(driver, At(left - 50, y, true), declare);
    EXPECT_FLOAT_EQ(s.value, 0);
    Frame(driver, At(left + 500, y, true), declare);
    EXPECT_FLOAT_EQ(s.value, 10);
    // Released: the value stays; moving the pointer no longer drags.
    Frame(driver, At(left + 500, y, false), declare);
    Frame(driver, At(left + 20, y, false), declare);
    EXPECT_FLOAT_EQ(s.value, 10);
    // The pointer's last motion and the release seen by one frame (a slow frame, when both came before it):
    // the knob lands where the button was let go.
    Frame(driver, At(left + 120, y, true), declare);
    // The first of these two frames takes hold of the knob and the second drags it: 120 of 200
    // units gives 6.
    Frame(driver, At(left + 120, y, true), declare);
    EXPECT_FLOAT_EQ(s.value, 6);
    Frame(driver, At(left - 50, y, false), declare);
    // The release frame still applies its own pointer position, clamped here to the low end. The
    // following frame, with the button already up, must not move the value.
    EXPECT_FLOAT_EQ(s.value, 0);
    Frame(driver, At(left + 150, y, false), declare);
    EXPECT_FLOAT_EQ(s.value, 0);
    // A press on nothing takes the focus away: the knob is dark again.
    Frame(driver, At(2, 2, true), declare);
    draws = Frame(driver, At(2, 2, false), declare);
    EXPECT_EQ(WithColor(draws, RecordedDraw::Fill, idleKnob).size(), 1u);
}

TEST_F(WidgetsDrawing, DropDownShowsTheSelectedEntryOrNothing) {
    const std::vector<std::string> items = {"A", "B", "C"};
    struct Case {
        const std::vector<std::string>* list;
        uint64_t index;
        std::string text;
    };
    // Declared before the cases, which store its address.
    const std::vector<std::string> none;
    // Valid indexes end at 2, so 3 is the first one without an entry. UINT64_MAX would go wrong if
    // the index were narrowed or had 1 added to it before the comparison.
    const std::vector<Case> cases = {
        {&items, 1, "B"},         {&items, 0, "A"}, {&items, 3, ""},
        {&items, UINT64_MAX, ""}, {&none, 0, ""},   {nullptr, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DropDownEntry(c.list, &c.index), c.text);
    // A missing index is accepted in the same way as a missing list.
    EXPECT_EQ(DropDownEntry(&items, nullptr), "");

    // Clicking leaves the index alone; an index past the end draws the chevron only.
    GuiFrameDriver driver(vg);
    std::vector<std::string> list = {"A", "B", "C"};
    uint64_t index = 1;
    const auto declare = [&](GuiFrameResult&) {
        Window();
        AddDropDown(&list, &index, GuiRect{20, 40, 200, 30});
    };
    // An idle frame, then a press and a release at (150, 100), inside the box that covers x 120 to
    // 320 and y 90 to 120.
    for (const GuiFrameInput& in : {kIdle, At(150, 100, true), At(150, 100, false)})
        Frame(driver, in, declare);
    EXPECT_EQ(index, 1u);
    const auto withText = Paint(0, [&] { PaintDropDown(vg, "B", 0, 0, 200, 30); });
    // One batch for the entry's text and one for the chevron.
    EXPECT_EQ(Of(withText, RecordedDraw::Triangles).size(), 2u);
    index = 7;
    const auto draws = Frame(driver, kIdle, declare);
    // Counts text in the box's own rows, y 90 to 120, which leaves out the window's title above
    // them.
    size_t inBox = 0;
    for (const RecordedDraw& d : Of(draws, RecordedDraw::Triangles))
        inBox += CentreY(d) > 90 && CentreY(d) < 120;
    EXPECT_EQ(inBox, 1u) << "chevron only";
}

TEST_F(WidgetsDrawing, LabelsAlignLeftOrCentred) {
    const auto left = Paint(0, [&] {
        PaintLabelText(vg, "Speed", "sans", 0, 100, 200, 300, 40, nvgRGBA(255, 255, 255, 255), 18);
    });
    const auto centred = Paint(0, [&] {
        PaintLabelText(vg, "Speed", "sans", 1, 100, 200, 300, 40, nvgRGBA(255, 255, 255, 255), 18);
    });
    // An unknown font name draws nothing at all instead of falling back to another font.
    const auto missing = Paint(0, [&] {
        PaintLabelText(vg, "Speed", "no-such-font", 0, 100, 200, 300, 40, nvgRGBA(255, 255, 255, 255), 18);
    });
    const auto emptyFace = Paint(
        0, [&] { PaintLabelText(vg, "Speed", "", 0, 100, 200, 300, 40, nvgRGBA(255, 255, 255, 255), 18); });
    ASSERT_EQ(Of(left, RecordedDraw::Triangles).size(), 1u);
    ASSERT_EQ(Of(centred, RecordedDraw::Triangles).size(), 1u);
    // Copies of the elements, since the vectors returned by Of end with this statement.
    const RecordedDraw l = Of(left, RecordedDraw::Triangles)[0], c = Of(centred, RecordedDraw::Triangles)[0];
    EXPECT_NEAR(l.bounds[0], 100, 2);
    // The centre of a rectangle that starts at 100 and is 300 wide. Both labels are centred
    // vertically, at 200 + 20.
    EXPECT_NEAR(CentreX(c), 250, 2);
    EXPECT_NEAR(CentreY(l), 220, 4);
    EXPECT_NEAR(CentreY(c), 220, 4);
    EXPECT_TRUE(Of(missing, RecordedDraw::Triangles).empty());
    EXPECT_TRUE(Of(emptyFace, RecordedDraw::Triangles).empty());
}

TEST_F(WidgetsDrawing, ThemeSwatchesAreQuartersWithReadableLabels) {
    const auto draws = Paint(0, [&] { PaintThemeSwatches(vg, 10, 20, 400, 50); });
    const auto& theme = GetThemeColors();
    const auto& textColours = GetThemeTextColors();
    const auto fills = Of(draws, RecordedDraw::Fill);
    const auto text = Of(draws, RecordedDraw::Triangles);
    // Four swatches share the 400 units, 100 for each. The third starts at 210 and its label at
    // 230.
    ASSERT_EQ(fills.size(), 4u);
    ASSERT_EQ(text.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameColor(fills[i].innerColor, theme[i])) << i;
        EXPECT_NEAR(fills[i].bounds[0], 10 + 100 * static_cast<float>(i), 1) << i;
        EXPECT_NEAR(fills[i].bounds[2] - fills[i].bounds[0], 100, 1.5f) << i;
        EXPECT_TRUE(SameColor(text[i].innerColor, textColours[i])) << i;
        EXPECT_NEAR(text[i].bounds[0], 10 + 100 * static_cast<float>(i) + 20, 2) << i;
        // The labels sit low in the swatch, centred at 0.8 of its height: y 60 here.
        EXPECT_NEAR(CentreY(text[i]), 20 + 50 * 0.8f, 4) << i;
    }
    // Default theme: white on CLCK and BODY, black on ACNT and FOCU.
    EXPECT_TRUE(SameColor(text[0].innerColor, nvgRGBA(255, 255, 255, 255)));
    EXPECT_TRUE(SameColor(text[1].innerColor, nvgRGBA(0, 0, 0, 255)));
    EXPECT_TRUE(SameColor(text[2].innerColor, nvgRGBA(0, 0, 0, 255)));
    EXPECT_TRUE(SameColor(text[3].innerColor, nvgRGBA(255, 255, 255, 255)));
}

TEST_F(WidgetsDrawing, PressedImageGrowsByATenthForOneFrame) {
    GuiFrameDriver driver(vg);
    // Two by two pixels of four bytes each make the 16 bytes; all are 255, which is opaque white.
    // nanovg returns 0 when it cannot create an image.
    const int image = nvgCreateImageRGBA(vg, 2, 2, 0, std::vector<unsigned char>(16, 255).data());
    ASSERT_GT(image, 0);
    const auto declare = [&](GuiFrameResult&) {
        Window();
        AddImage(image, 0, GuiRect{20, 40, 200, 100}, GuiRect{0, 0, -1, -1});
        AddClickableImage(image, 0, GuiRect{250, 40, 200, 100}, 0);
    };
    const auto imageFills = [&](const std::vector<RecordedDraw>& draws) {
        std::vector<RecordedDraw> out;
        // Both widgets use the same image. The plain one ends at x 320, so a centre to the right
        // of 350 picks the clickable one.
        for (const RecordedDraw& d : Of(draws, RecordedDraw::Fill))
            if (d.image == image && CentreX(d) > 100 + 250)
                out.push_back(d);
        return out;
    };
    // The pointer is at the centre of the clickable image, which covers x 350 to 550 and y 90 to
    // 190. As with the check box, the press takes effect in the frame after it.
    const std::vector<GuiFrameInput> inputs = {kIdle, At(450, 140, true), At(450, 140, true),
                                               At(450, 140, false)};
    // A tenth of 200 is 20, so the third frame is 220 wide. Moving left by 10 and up by 5, half of
    // the growth each way, keeps the centre in place.
    const std::vector<float> widths = {200, 200, 220, 200};
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto fills = imageFills(Frame(driver, inputs[i], declare));
        ASSERT_FALSE(fills.empty()) << "frame " << i;
        const RecordedDraw& f = fills[0];
        // The recorded fill is the rectangle inset by half the anti-alias fringe on each side.
        EXPECT_NEAR(f.bounds[2] - f.bounds[0], widths[i] - 1, 0.1f) << "frame " << i;
        if (widths[i] > 200) {
            EXPECT_NEAR(f.bounds[0], 100 + 250 - 10 + 0.5f, 0.1f) << "moved 10 left";
            EXPECT_NEAR(f.bounds[1], 50 + 40 - 5 + 0.5f, 0.1f) << "moved 5 up";
            EXPECT_NEAR(f.bounds[3] - f.bounds[1], 110 - 1, 0.1f);
        } else {
            EXPECT_NEAR(f.bounds[0], 100 + 250 + 0.5f, 0.1f);
        }
    }
    nvgDeleteImage(vg, image);
}

// The values and their normalized heights are separate lists, and nothing here makes their lengths
// agree. The odd flag is left at its default because drawing sets it.
GraphSeries Series(const char* name, NVGcolor colour, std::vector<double> values,
                   std::vector<double> normalized) {
    GraphSeries s;
    s.name = name;
    s.colour = colour;
    s.values = std::move(values);
    s.normalizedValues = std::move(normalized);
    return s;
}

struct GraphRun {
    std::vector<RecordedDraw> draws;
};

TEST_F(WidgetsDrawing, LineGraphStrokesCurvesPointsAndBalloons) {
    GraphState g;
    // In the 500 by 300 rectangle this padding leaves x 60 to 440 and y 60 to 240 for the plot,
    // which puts the three points at x 60, 250 and 440.
    g.paddingX = g.paddingY = 60;
    const NVGcolor red = nvgRGBA(200, 40, 40, 255), blue = nvgRGBA(40, 40, 200, 255);
    g.series = {Series("Write", red, {0, 500, 1000}, {0, 0.5, 1}),
                Series("Read", blue, {100, 200, 300}, {0.1, 0.2, 0.3})};
    WidgetDesc desc;
    desc.data = &g;
    desc.rect = GuiRect{0, 0, 500, 300};
    const auto draws = Paint(0, [&] {
        // No frame driver is used here, so the context that the widget draws with is set by hand.
        GetGuiContext().nvg = vg;
        DrawGraphViewWidget(desc, false, false);
    });
    // Drawing numbers the series itself, and the flag decides on which side of a point the balloon
    // goes.
    EXPECT_FALSE(g.series[0].oddSeries);
    EXPECT_TRUE(g.series[1].oddSeries);
    // The curve in the series colour at width 5, its shadow at width 3.
    const auto lines = WithColor(draws, RecordedDraw::Stroke, red);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].bounds[0], 60, 1);
    EXPECT_NEAR(lines[0].bounds[2], 440, 1);
    // The normalized value 1 lies at the top of the plot, y 60, and 0 at the bottom, y 240. Half
    // of the 5-unit stroke reaches beyond each.
    EXPECT_NEAR(lines[0].bounds[1], 60 - 2.5f, 1.5f);
    EXPECT_NEAR(lines[0].bounds[3], 240 + 2.5f, 1.5f);
    // Points: one path of circles of radius 4 in the series colour.
    const auto points = WithColor(draws, RecordedDraw::Fill, red);
    // All circles share one path, so three points still count as one fill; the legend square is
    // the other.
    ASSERT_EQ(points.size(), 2u) << "points and legend square";
    // The circle reaches 4 units beyond the point, less half a unit by which a fill's recorded
    // edge is drawn in.
    EXPECT_NEAR(points[0].bounds[0], 60 - 4 + 0.5f, 0.6f);
    EXPECT_NEAR(points[0].bounds[2], 440 + 4 - 0.5f, 0.6f);
    // Balloons: the series colour at alpha 0.75, one per point; the first series' extend right of the
    // point, the second's left of it.
    NVGcolor redBalloon = red, blueBalloon = blue;
    // Balloons differ from points and legend just in alpha, so the colour filter can separate
    // them.
    redBalloon.a = blueBalloon.a = 0.75f;
    const auto redBalloons = WithColor(draws, RecordedDraw::Fill, redBalloon);
    const auto blueBalloons = WithColor(draws, RecordedDraw::Fill, blueBalloon);
    ASSERT_EQ(redBalloons.size(), 3u);
    ASSERT_EQ(blueBalloons.size(), 3u);
    EXPECT_GT(redBalloons[1].bounds[2], 250 + 10) << "right of the middle point";
    EXPECT_LT(blueBalloons[1].bounds[0], 250 - 10) << "left of the middle point";
    // The second series' balloon still overlaps its point by 10 units, so its right edge is at
    // 260.
    EXPECT_NEAR(blueBalloons[1].bounds[2], 250 + 10, 2) << "ends 10 right of the point";
    // Legend squares at x 250 - 40 and 250 + 40, 30 above the bottom edge.
    EXPECT_NEAR(points[1].bounds[0], 210, 1);
    EXPECT_NEAR(points[1].bounds[1], 270, 1);
}

TEST_F(WidgetsDrawing, LineGraphSkipsNonFiniteAndBoundsByTheShorterList) {
    GraphState g;
    g.paddingX = g.paddingY = 20;
    const NVGcolor c = nvgRGBA(10, 200, 10, 255);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Six values but five heights, so the sixth value is not drawn. The second is not a number and
    // is skipped, which leaves four balloons. 1e40 is finite as a double but too large for a
    // float.
    g.series = {Series("", c, {1, nan, 3, -7, 1e40, 6}, {0.1, 0.5, 0.3, 0.2, 0.9})};
    g.fillUnderLine = true;
    WidgetDesc desc;
    desc.data = &g;
    desc.rect = GuiRect{0, 0, 400, 200};
    const auto draws = Paint(0, [&] {
        GetGuiContext().nvg = vg;
        DrawGraphViewWidget(desc, false, false);
    });
    NVGcolor balloon = c;
    balloon.a = 0.75f;
    EXPECT_EQ(WithColor(draws, RecordedDraw::Fill, balloon).size(), 4u) << "five points, one NaN";
    // Covers the whole drawing, including the fill under the line, since one bad coordinate would
    // spoil the bounds of its entire path.
    for (const RecordedDraw& d : draws)
        for (float b : d.bounds)
            EXPECT_TRUE(std::isfinite(b));
}

TEST_F(WidgetsDrawing, BarGraphInterleavesSlotsOfTwoSeries) {
    GraphState g;
    g.style = 1;
    // The plot is 400 - 2 * 10 = 380 units wide, so 38 values get slots of 10 units.
    g.paddingX = 10;
    g.paddingY = 20;
    const NVGcolor a = nvgRGBA(250, 100, 0, 255), b = nvgRGBA(0, 100, 250, 255);
    std::vector<double> values(38, 1), norm(38, 0.5);
    g.series = {Series("W", a, values, norm), Series("R", b, values, norm)};
    WidgetDesc desc;
    desc.data = &g;
    desc.rect = GuiRect{0, 0, 400, 300};
    const auto draws = Paint(0, [&] {
        GetGuiContext().nvg = vg;
        DrawGraphViewWidget(desc, false, false);
    });
    const auto barsA = WithColor(draws, RecordedDraw::Stroke, a);
    const auto barsB = WithColor(draws, RecordedDraw::Stroke, b);
    // Each series has 38 values but draws 19 bars: the first takes the even slots and the second
    // the odd ones.
    ASSERT_EQ(barsA.size(), 19u);
    ASSERT_EQ(barsB.size(), 19u);
    for (size_t k = 0; k < 19; ++k) {
        // For k = 1 the first series' bar is centred at 10 + 2.5 * 10 = 35 and the second's, in
        // the next slot, at 45.
        EXPECT_NEAR(CentreX(barsA[k]), 10 + (2 * k + 0.5f) * 10, 0.6f) << k;
        EXPECT_NEAR(CentreX(barsB[k]), 10 + (2 * k + 1.5f) * 10, 0.6f) << k;
        EXPECT_NEAR(barsA[k].bounds[2] - barsA[k].bounds[0], 10, 1.1f) << "bars fill their slot";
        // The plot is 300 - 2 * 20 = 260 units high, so a normalized 0.5 reaches up to y 150.
        EXPECT_NEAR(barsA[k].bounds[1], 300 - 20 - 0.5f * 260, 1) << "half height";
    }
}

TEST_F(WidgetsDrawing, GraphWithoutPlotWidthOrWithStyle2DrawsNoSeries) {
    const NVGcolor c = nvgRGBA(250, 100, 0, 255);
    // With a padding of 20 on each side, a width of 40 leaves exactly nothing for the plot, and 10
    // and 0 leave less than nothing. The last case has room, but its style draws no series.
    for (const auto& [style, width] :
         std::vector<std::pair<int, float>>{{0, 40}, {1, 40}, {0, 10}, {1, 0}, {2, 400}}) {
        GraphState g;
        g.style = style;
        g.paddingX = 20;
        g.paddingY = 20;
        g.drawFrame = true;
        // The limits are far outside the range of a float, yet both axis labels must still be
        // drawn.
        g.yAxisMin = -1e300;
        g.yAxisMax = 1e300;
        g.series = {Series("", c, {1, 2, 3}, {0.1, 0.2, 0.3})};
        WidgetDesc desc;
        desc.data = &g;
        desc.rect = GuiRect{0, 0, width, 200};
        const auto draws = Paint(0, [&] {
            GetGuiContext().nvg = vg;
            DrawGraphViewWidget(desc, false, false);
        });
        EXPECT_TRUE(WithColor(draws, RecordedDraw::Stroke, c).empty()) << style << " " << width;
        EXPECT_TRUE(WithColor(draws, RecordedDraw::Fill, c).empty()) << style << " " << width;
        EXPECT_EQ(Of(draws, RecordedDraw::Triangles).size(), 2u) << "the two axis labels";
        // The grey frame needs a plot with some width, so it appears in the 400-unit case alone.
        EXPECT_EQ(WithColor(draws, RecordedDraw::Stroke, nvgRGBA(128, 128, 128, 128)).size(),
                  width > 40 ? 1u : 0u);
    }
}

TEST(WidgetsWithoutFont, EveryWidgetDrawsWithoutTextAndNothingFails) {
    // Uses its own recorder instead of the fixture, whose setup loads the fonts.
    RecordingNvg nvg; // no font loaded
    ASSERT_NE(nvg.context(), nullptr);
    GuiFrameDriver driver(nvg.context());
    // With the window at the origin, widget rectangles and pointer positions share the same
    // coordinates.
    GuiRect windowRect{0, 0, 800, 600};
    bool shown = true;
    std::string text = "abc", masked = "secret";
    float number = 12.5f;
    bool flag = true;
    std::vector<std::string> items = {"one"};
    uint64_t index = 0;
    SliderState slider{0, 10, 1, 3};
    TextViewState view;
    view.text = "line\nline";
    GraphState graph;
    graph.series = {Series("S", nvgRGBA(1, 2, 3, 255), {1, 2}, {0.2, 0.4})};
    const auto declare = [&](GuiFrameResult&) {
        AddWindow("", &windowRect, &shown, 0, nvgRGBA(40, 40, 40, 255));
        AddLabel("label", false, "sans", GuiRect{10, 10, 100, 20}, nvgRGBA(255, 255, 255, 255), 18);
        AddEditBox("placeholder", &text, false, GuiRect{10, 40, 200, 30});
        AddEditBox("", &masked, true, GuiRect{10, 80, 200, 30});
        AddEditBoxNum(&number, "MB", GuiRect{10, 120, 200, 30});
        AddSearchBox("search", GuiRect{10, 160, 200, 30});
        AddCheckBox("check", &flag, GuiRect{10, 200, 200, 30});
        AddDropDown(&items, &index, GuiRect{10, 240, 200, 30});
        AddSlider(&slider, GuiRect{10, 280, 200, 20});
        AddTextView(&view, GuiRect{300, 10, 400, 200});
        AddGraphView(&graph, GuiRect{300, 250, 400, 300});
        AddThemeColors(GuiRect{10, 320, 200, 40});
    };
    // The click at (50, 55) focuses the first edit box, and 'x' arrives with the release. The
    // press at (400, 50) then moves the focus to the text view, so keys 4 and 127 go there.
    for (const GuiFrameInput& in : {kIdle, At(50, 55, true), At(50, 55, false, 'x'), At(400, 50, true),
                                    At(400, 50, false, 4), At(400, 50, false, 127)}) {
        nvg.draws.clear();
        driver.runFrame(in, declare);
        // Without a font no text batch may be recorded, but the shapes of the widgets must still
        // be there.
        for (const RecordedDraw& d : nvg.draws)
            EXPECT_NE(d.kind, RecordedDraw::Triangles);
        EXPECT_FALSE(nvg.draws.empty());
    }
    // Key 127 deletes in a focused edit box, so the surviving x shows that the key went elsewhere.
    EXPECT_EQ(text, "abcx");
}

// Long texts keep to their widget, ending with an ellipsis: a label's text, a button's caption, a window's
// title.
TEST_F(WidgetsDrawing, LongCaptionsTitlesAndLabelsKeepToTheirWidget) {
    GuiFrameDriver driver(vg);
    // The limits are screen positions: the label at 20 in the window at 100 may use x 120 to 420,
    // and the button x 120 to 300.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> add;
        float left, right; // where the widget's text may lie
    } cases[] = {
        {"label",
         [&](const std::string& t) {
             AddLabel(t.c_str(), false, "sans", GuiRect{20, 60, 300, 24}, nvgRGBA(255, 255, 255, 255), 18);
         },
         120, 420},
        {"button",
         [&](const std::string& t) {
             AddButton(t.c_str(), true, 0, 7, 0, GuiRect{20, 100, 180, 24}, nvgRGBA(40, 90, 60, 255), 0);
         },
         120, 300},
        {"window title",
         [&](const std::string& t) {
             // Static because AddWindow takes pointers, and the frame still uses them after this
             // function has returned. The rectangle is a screen position, so the title may lie
             // between x 200 and 560.
             static GuiRect rect{200, 200, 360, 240};
             static bool visible = true;
             AddWindow(t.c_str(), &rect, &visible, 0, nvgRGBA(60, 20, 40, 255));
         },
         200, 560},
    };
    const auto textDraws = [&](const Case& c, const std::string& text) {
        std::vector<RecordedDraw> out;
        // The pointer is far outside the window, so no widget is hovered or pressed while the text
        // is measured.
        for (const RecordedDraw& d : Frame(driver, At(-100, -100, false), [&](GuiFrameResult&) {
                 Window();
                 c.add(text);
             })) {
            // Keeps text in the rows from y 50 to 460, except in the title row of the test window
            // itself, which ends above y 80 and would break the limits of each case.
            if (d.kind == RecordedDraw::Triangles && d.bounds[1] < 460 && CentreY(d) > 50 &&
                !(CentreX(d) >= 100 && CentreX(d) <= 700 && d.bounds[3] < 80)) {
                out.push_back(d);
            }
        }
        return out;
    };
    for (const Case& c : cases) {
        const std::vector<RecordedDraw> draws = textDraws(c, std::string(300, 'x'));
        // Without this check, a widget that drew no text at all would pass, because the loop below
        // would have nothing to examine.
        EXPECT_FALSE(draws.empty()) << c.what;
        for (const RecordedDraw& d : draws) {
            EXPECT_TRUE(d.bounds[0] >= c.left - 1 && d.bounds[2] <= c.right + 1)
                << c.what << ": a long text from " << d.bounds[0] << " to " << d.bounds[2];
        }
    }
}

// Texts whose bytes are not all UTF-8 (a mount point's name) are drawn whole, each such byte as U+FFFD:
// the font would stop at the first one. A label's text, a button's caption, a window's title, and the cuts
// of the application's rows.
TEST_F(WidgetsDrawing, TextsThatAreNotUtf8ShowAReplacementForEachSuchByteAndKeepTheirEnd) {
    GuiFrameDriver driver(vg);
    // The three UTF-8 bytes of U+FFFD.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::function<void(const std::string&)> add;
    } cases[] = {
        {"label",
         [&](const std::string& t) {
             AddLabel(t.c_str(), false, "sans", GuiRect{20, 60, 300, 24}, nvgRGBA(255, 255, 255, 255), 18);
         }},
        {"button",
         [&](const std::string& t) {
             AddButton(t.c_str(), true, 0, 7, 0, GuiRect{20, 100, 180, 24}, nvgRGBA(40, 90, 60, 255), 0);
         }},
        {"window title",
         [&](const std::string& t) {
             // Static for the same reason as in the test above: the window is drawn after this
             // function has returned.
             static GuiRect rect{200, 200, 360, 240};
             static bool visible = true;
             AddWindow(t.c_str(), &rect, &visible, 0, nvgRGBA(60, 20, 40, 255));
         }},
    };
    // nanovg draws each glyph as two triangles, so the vertex count stands for the number of
    // glyphs that were drawn. A text cut off at a bad byte would give a smaller number.
    const auto textVertices = [&](const Case& c, const std::string& text) {
        int vertices = 0;
        for (const RecordedDraw& d : Frame(driver, At(-100, -100, false), [&](GuiFrameResult&) {
                 Window();
                 c.add(text);
             })) {
            // Text batches other than the test window's own title.
            if (d.kind == RecordedDraw::Triangles && !(CentreY(d) < 80 && CentreX(d) < 700)) {
                vertices += d.vertexCount;
            }
        }
        return vertices;
    };
    // 0xFF and 0xFE occur nowhere in UTF-8. In the second text, 0xC3 needs a continuation byte but
    // meets a bracket, which is kept. The text then ends within a three-byte sequence, whose two
    // bytes give two replacements and not one.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"bad\xFF\xFEname", "bad" + fffd + fffd + "name"},
        {"\xC3(x\xE2\x82", fffd + "(x" + fffd + fffd},
    };
    for (const Case& c : cases) {
        for (const auto& [raw, shown] : texts) {
            // Two widgets that draw nothing would have equal counts, so the count must first be
            // above zero.
            EXPECT_GT(textVertices(c, shown), 0) << c.what;
            EXPECT_EQ(textVertices(c, raw), textVertices(c, shown)) << c.what << ": " << shown;
        }
    }
    // The fitting functions measure with the font selected in the context, so one is chosen first.
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 18);
    for (const auto& [raw, shown] : texts) {
        EXPECT_EQ(ShownText(raw), shown);
        // A width of 1000 is ample for these short texts, so neither function cuts anything and
        // just the replacement is tested.
        EXPECT_EQ(FitTextFromRight(vg, raw, 1000), shown);
        EXPECT_EQ(FitTextFromLeft(vg, raw, 1000), shown);
    }
    // 0xC3 followed by 0xA9 is a complete two-byte character. The same lead byte was replaced
    // above because its continuation was absent.
    EXPECT_EQ(ShownText("caf\xC3\xA9"), "caf\xC3\xA9") << "well-formed text is kept";
}

} // namespace
