// Drawing-free logic of the built-in widgets: typed text and its display copy, edit-box keys, caret
// blink, number-box formatting, slider stepping and the graph's geometry and texts.
#include "toolkit/edit_box_logic.h"
#include "toolkit/graph_state.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Feeds plain values to the widgets' free functions and compares the strings, numbers and state
// they give back, with no drawing context. Tables of cases run through one loop, and the input or
// a label goes into the failure message. Functions that change their argument, such as the key and
// slider updates, get a fresh copy per case, while the step-by-step tests carry one object through
// several calls on purpose. The two constants below feed non-finite input to the blink, number-box
// and slider tables.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// ---- Typed text and the display copy ----

TEST(WidgetsTextInput, DisplayCopyReplacesOnlyBadBytesAndKeepsOffsets) {
    // A bad byte becomes one '?', so the cut-short "\xE2\x82" gives two and the encoded surrogate
    // "\xED\xA0\x80" gives three. Literals are split after "\xFF" and "\x82" because a hex escape
    // swallows following hex digits such as 'c' or 'a', and "?\?!" is split because it could be
    // read as a trigraph. The case with a NUL passes its length, since the constructor would
    // otherwise stop at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"ab\xFF"
         "cd",
         "ab?cd"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"x\xC3", "x?"},
        {"\xE2\x82"
         "a",
         "??a"},
        {"\xED\xA0\x80!", "?"
                          "?"
                          "?!"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases) {
        const std::string shown = SanitizeUtf8ForDisplay(in);
        EXPECT_EQ(shown, out);
        // Equal length is what lets a byte offset found in the display copy be used in the
        // original text.
        EXPECT_EQ(shown.size(), in.size());
    }
}

TEST(WidgetsTextInput, PrintableAsciiTabReturnAndEscAreTypedText) {
    // The range starts at -1, so a negative key is covered as well as the byte values. 127 is
    // outside the typed set because the edit box takes it as backspace.
    for (int k = -1; k <= 255; ++k)
        EXPECT_EQ(IsTypedTextByte(k), (k >= 32 && k <= 126) || k == 9 || k == 13 || k == 27) << k;
}

TEST(WidgetsTextInput, CaretBlinksFiveEighthsOnThreeOff) {
    // Only the fraction of a second counts: 3.7 has fraction 0.7, past 5/8 = 0.625, so the caret
    // is off, while 12.5 has 0.5 and shows it. NaN and infinity have no usable fraction and must
    // leave the caret visible.
    const std::vector<std::pair<float, int>> cases = {
        {0.0f, 255}, {0.3f, 255}, {0.624f, 255}, {0.625f, 0}, {0.8f, 0},   {0.999f, 0},
        {1.0f, 255}, {3.7f, 0},   {12.5f, 255},  {kNaN, 255}, {kInf, 255},
    };
    for (const auto& [t, alpha] : cases)
        EXPECT_EQ(CaretBlinkAlpha(t), alpha) << "t = " << t;
}

// ---- EditBox keys ----

struct KeyCase {
    std::string before;
    int key;
    std::string after;
};

TEST(WidgetsEditBox, KeysAppendTypedBytesAndBackspaceRemovesWholeCharacters) {
    // Keys 1 to 4 and values up to 0 leave the text alone, and 127 on an empty text must do
    // nothing. Backspace drops a complete UTF-8 sequence, so "\xE2\x82\xAC" goes in one press, but
    // without its last byte the sequence is incomplete and one press takes a single byte.
    const std::vector<KeyCase> cases = {
        {"", 97, "a"},
        {"a", 98, "ab"},
        {"ab", 127, "a"},
        {"", 127, ""},
        {"ab", 1, "ab"},
        {"ab", 2, "ab"},
        {"ab", 3, "ab"},
        {"ab", 4, "ab"},
        {"ab", -1, "ab"},
        {"ab", 0, "ab"},
        {"ab", 32, "ab "},
        {"ab", 126, "ab~"},
        {"ab", 9, "ab\t"},    // Tab
        {"ab", 13, "ab\r"},   // Return
        {"ab", 27, "ab\x1b"}, // Esc
        {"ab", 10, "ab"},     // other control bytes are dropped
        {"ab", 8, "ab"},
        {"ab", 0xC3, "ab"}, // first byte of a two-byte character
        {"ab", 255, "ab"},
        {"caf\xC3\xA9", 127, "caf"},
        {"a\xE2\x82\xAC", 127, "a"},
        {"\xF0\x9F\x94\x8D", 127, ""},
        {"a\xA9", 127, "a"},         // a stray byte goes on its own
        {"a\xE2\x82", 127, "a\xE2"}, // so does each byte of a cut-short sequence
    };
    for (const KeyCase& c : cases) {
        // The key is applied in place, so a copy keeps the starting text for the failure message.
        std::string text = c.before;
        EditBoxApplyKey(text, c.key);
        EXPECT_EQ(text, c.after) << "key " << c.key << " on \"" << c.before << "\"";
    }
}

TEST(WidgetsEditBox, ThreeFramesOfKeysGiveATextStepByStep) {
    std::string text;
    EditBoxApplyKey(text, 97);
    EXPECT_EQ(text, "a");
    EditBoxApplyKey(text, 98);
    EXPECT_EQ(text, "ab");
    EditBoxApplyKey(text, 127);
    EXPECT_EQ(text, "a");
}

// ---- EditBoxNum formatting ----

TEST(WidgetsEditBoxNum, FormatsTwoDecimalsOnlyForAVisibleFraction) {
    // The fraction is judged after rounding to two decimals: 12.004 would read 12.00 and 12.996
    // would read 13.00, so both are shown without decimals, while 0.25 keeps its two digits.
    const std::vector<std::pair<float, std::string>> cases = {
        {12.5f, "12.50"}, {12.004f, "12"}, {12.996f, "13"},   {3.0f, "3"},   {-2.5f, "-2"},
        {0.0f, "0"},      {0.25f, "0.25"}, {1000.0f, "1000"}, {0.004f, "0"}, {99.99f, "99.99"},
        {kNaN, "nan"},    {kInf, "inf"},   {-kInf, "-inf"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(FormatEditBoxNumValue(v), text) << v;
}

TEST(WidgetsEditBoxNum, HugeValuesAreFormattedWhole) {
    const std::string big = FormatEditBoxNumValue(3.0e38f);
    // 3.0e38 has 39 digits before the decimal point, so the length shows that none were cut off. A
    // float can't hold that number exactly, which is why only the leading digits are compared.
    EXPECT_EQ(big.size(), 39u) << big;
    EXPECT_EQ(big.substr(0, 3), "300");
    EXPECT_EQ(FormatEditBoxNumValue(-1.0e20f).substr(0, 2), "-1");
}

// ---- Slider ----

struct SliderCase {
    const char* what;
    // The initialisers give minimum, maximum, step and value in that order; position and stepNorm
    // are results of the update.
    SliderState in;
    bool dragging;
    // Shares its coordinates with x: pointer 250 on a track starting at 100 is the same 150 units
    // along as pointer 150 on a track starting at 0.
    float pointerX;
    float x;
    float w;
    float value;
    float position;
};

TEST(WidgetsSlider, StepsClampsAndKeepsTheValueWithoutADrag) {
    // A drag at 130 of 200 on 0..10 gives 6.5, which is 3.25 steps of 2, so 3 steps and value 6.
    // Snapping comes before clamping: with step 3, pointer 209 gives 10.45, or 3.48 steps, hence
    // 9, while 211 gives 3.52 steps, hence 12 clamped to 10. Clamping first would yield 9 for
    // both. The last cases cover ranges, widths, steps and values that would otherwise lead to a
    // division by zero or a NaN.
    const std::vector<SliderCase> cases = {
        {"no drag keeps 5", {0, 10, 2, 5}, false, 0, 0, 200, 5, 0.5f},
        {"drag 130 of 200 rounds 3.25 to 3", {0, 10, 2, 5}, true, 130, 0, 200, 6, 0.6f},
        {"drag 150 of 200 rounds 3.75 to 4", {0, 10, 2, 5}, true, 150, 0, 200, 8, 0.8f},
        {"track offset by its x", {0, 10, 2, 5}, true, 250, 100, 200, 8, 0.8f},
        {"drag left of the track", {0, 10, 2, 5}, true, -40, 0, 200, 0, 0},
        {"drag right of the track", {0, 10, 2, 5}, true, 400, 0, 200, 10, 1},
        {"no drag clamps 15", {0, 10, 2, 15}, false, 0, 0, 200, 10, 1},
        {"no drag clamps -3", {0, 10, 2, -3}, false, 0, 0, 200, 0, 0},
        {"no drag does not snap", {0, 10, 2, 5.3f}, false, 0, 0, 200, 5.3f, 0.53f},
        {"step 3 reaches 9", {0, 10, 3, 0}, true, 180, 0, 200, 9, 0.9f},
        {"step 3 below the last half step stays 9", {0, 10, 3, 0}, true, 209, 0, 200, 9, 0.9f},
        {"step 3 reaches 10 only at the clamp", {0, 10, 3, 0}, true, 211, 0, 200, 10, 1},
        {"steps count from the minimum", {1, 100, 1, 1}, true, 7, 0, 99, 8, 7.0f / 99},
        {"exact step value in a long range", {1, 100, 1, 1}, true, 36, 0, 99, 37, 36.0f / 99},
        {"step 0.5 lands on halves", {0, 4, 0.5f, 0}, true, 63, 0, 100, 2.5f, 0.625f},
        {"equal minimum and maximum", {5, 5, 1, 5}, true, 50, 0, 100, 5, 0},
        {"equal minimum and maximum, no drag", {5, 5, 1, 7}, false, 0, 0, 100, 5, 0},
        {"reversed range pins the minimum", {10, 0, 1, 5}, false, 0, 0, 100, 10, 0},
        {"step 0 drags without snapping", {0, 10, 0, 5}, true, 33, 0, 100, 3.3f, 0.33f},
        {"negative step drags without snapping", {0, 10, -1, 5}, true, 50, 0, 100, 5, 0.5f},
        {"width 0 ignores the pointer", {0, 10, 2, 4}, true, 50, 0, 0, 4, 0.4f},
        {"NaN value becomes the minimum", {2, 10, 2, kNaN}, false, 0, 0, 100, 2, 0},
        {"infinite value is clamped", {0, 10, 2, kInf}, false, 0, 0, 100, 0, 0},
        {"NaN step drags without snapping", {0, 10, kNaN, 5}, true, 20, 0, 100, 2, 0.2f},
    };
    for (const SliderCase& c : cases) {
        SliderState s = c.in;
        UpdateSliderState(s, c.dragging, c.pointerX, c.x, c.w);
        EXPECT_FLOAT_EQ(s.value, c.value) << c.what;
        EXPECT_NEAR(s.position, c.position, 1e-6) << c.what;
        // A NaN here or in the position would spread into later arithmetic; the two bounds checks
        // below also fail on NaN, since comparisons with it are false.
        EXPECT_FALSE(std::isnan(s.stepNorm)) << c.what;
        EXPECT_GE(s.position, 0) << c.what;
        EXPECT_LE(s.position, 1) << c.what;
    }
}

TEST(WidgetsSlider, DragLandsExactlyOnStepValues) {
    // Every reachable value of 1..100 step 1 is a whole number, not a float a hair below it.
    for (int px = 0; px <= 99; ++px) {
        // The track is 99 wide and the range spans 99, so one unit of pointer travel is one step
        // and pointer 36 must give 37. EXPECT_EQ is used because EXPECT_FLOAT_EQ would let a
        // neighbouring float pass.
        SliderState s{1, 100, 1, 1};
        UpdateSliderState(s, true, static_cast<float>(px), 0, 99);
        EXPECT_EQ(s.value, static_cast<float>(px + 1)) << "pointer " << px;
    }
    SliderState s{0, 10, 2, 5};
    UpdateSliderState(s, false, 0, 0, 200);
    EXPECT_FLOAT_EQ(s.stepNorm, 0.2f);
}

TEST(WidgetsSlider, ValueStaysExactOverManyDrawingsWithoutADrag) {
    SliderState s{1, 100, 1, 8};
    // The value must not be rebuilt from its position on each update: 7/99 has no exact float, and
    // rounding could build up over the repeats.
    for (int i = 0; i < 100; ++i)
        UpdateSliderState(s, false, 0, 0, 99);
    EXPECT_EQ(s.value, 8.0f);
}

// ---- Graph geometry ----

GraphSeries Series(std::vector<double> values, std::vector<double> normalized, std::string name = {}) {
    // The two lists are taken as given and may differ in length, which the point-count test relies
    // on.
    GraphSeries s;
    s.name = std::move(name);
    s.values = std::move(values);
    s.normalizedValues = std::move(normalized);
    return s;
}

TEST(WidgetsGraph, PointCentresSpreadOverThePlotArea) {
    // 500 x 300 at (10, 20) with margins 60: three points normalised 0, 0.5, 1.
    const float x = 10, y = 20, w = 500, h = 300, p = 60;
    const std::vector<double> norm = {0, 0.5, 1};
    // The plot is 500 - 2 * 60 = 380 wide, so three points lie 190 apart. Y grows downwards: 0
    // sits at 300 - 60 = 240, 1 at 60, and 0.5 halfway at 150.
    const float expectX[] = {x + 60, x + 250, x + 440};
    const float expectY[] = {y + 240, y + 150, y + 60};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(GraphPointX(i, 3, x, w, p), expectX[i]) << i;
        EXPECT_FLOAT_EQ(GraphPointY(norm[i], y, h, p), expectY[i]) << i;
    }
    // One value sits at the plot area's left edge.
    EXPECT_FLOAT_EQ(GraphPointDx(1, w, p), 0);
    EXPECT_FLOAT_EQ(GraphPointX(0, 1, x, w, p), x + p);
}

TEST(WidgetsGraph, SeriesAreBoundedByTheirOwnLengthAndSkipNonFiniteValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The shorter list sets the point count, so index 2 has a value but no normalised height and
    // can't be drawn.
    const GraphSeries shortNorm = Series({1, 2, 3, 4}, {0.1, 0.2});
    EXPECT_EQ(GraphSeriesPointCount(shortNorm), 2u);
    EXPECT_FALSE(GraphPointIsDrawable(shortNorm, 2));
    const GraphSeries shortValues = Series({1}, {0.1, 0.2, 0.3});
    EXPECT_EQ(GraphSeriesPointCount(shortValues), 1u);
    // Index 1 fails through its value and index 2 through its normalised height; either one is
    // enough to hide a point.
    const GraphSeries holes = Series({1, nan, 3, 4}, {0.1, 0.2, inf, 0.4});
    const bool drawable[] = {true, false, false, true};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(GraphPointIsDrawable(holes, i), drawable[i]) << i;
}

struct BarCase {
    size_t slots;
    float plotWidth;
    float bw;
    float lw;
    unsigned mask;
};

TEST(WidgetsGraph, BarSlotsAndTheirWidths) {
    // The slot width bw is plot width over slots, so 380 / 4000 = 0.095, and the drawn width lw
    // doesn't go below 1. Very thin slots get mask 3, which thins out the bars; at 0.5 units the
    // mask is still 1, at 0.1 it is 3.
    const std::vector<BarCase> cases = {
        {38, 380, 10, 10, 1},   {4000, 380, 0.095f, 1, 3}, {380, 380, 1, 1, 1},
        {760, 380, 0.5f, 1, 1}, {3800, 380, 0.1f, 1, 3},
    };
    for (const BarCase& c : cases) {
        // Both margins are added to the widget's width so that the plot is exactly as wide as the
        // case says. The vertical margin of 30 in a height of 300 gives the base 270 and the plot
        // height 240 checked below.
        const float px = 20;
        const GraphBarLayout l = ComputeGraphBarLayout(c.slots, 5, 0, c.plotWidth + 2 * px, 300, px, 30);
        EXPECT_FLOAT_EQ(l.bw, c.bw) << c.slots;
        EXPECT_FLOAT_EQ(l.lw, c.lw) << c.slots;
        EXPECT_EQ(l.mask, c.mask) << c.slots;
        EXPECT_FLOAT_EQ(l.base, 270);
        EXPECT_FLOAT_EQ(l.ph, 240);
        for (size_t i : {size_t{0}, size_t{1}, c.slots - 1})
            EXPECT_NEAR(GraphBarCentreX(l, i), 5 + px + (static_cast<float>(i) + 0.5f) * c.bw, 2e-3f)
                << c.slots << " slot " << i;
    }
}

TEST(WidgetsGraph, BarsInterleaveEvenAndOddSeries) {
    std::vector<size_t> even, odd, even3, odd3;
    // The results match i & mask being 0 for the even series and 1 for the odd one. With mask 3,
    // slot 5 gives 1 and belongs to the odd series, while slots 2 and 3 belong to neither.
    for (size_t i = 0; i < 10; ++i) {
        if (GraphBarSlotBelongs(i, false, 1))
            even.push_back(i);
        if (GraphBarSlotBelongs(i, true, 1))
            odd.push_back(i);
        if (GraphBarSlotBelongs(i, false, 3))
            even3.push_back(i);
        if (GraphBarSlotBelongs(i, true, 3))
            odd3.push_back(i);
    }
    EXPECT_EQ(even, (std::vector<size_t>{0, 2, 4, 6, 8}));
    EXPECT_EQ(odd, (std::vector<size_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(even3, (std::vector<size_t>{0, 4, 8}));
    EXPECT_EQ(odd3, (std::vector<size_t>{1, 5, 9}));
}

TEST(WidgetsGraph, LegendEntriesAreCentredAndUnnamedSeriesTakeNoSlot) {
    GraphState g;
    // The middle of the widget is 50 + 760 / 2 = 430, and the two entries stand 40 to either side
    // of it, 80 apart.
    g.series = {Series({}, {}, "Write"), Series({}, {}, "Read")};
    EXPECT_EQ(GraphLegendPositions(g, 50, 760), (std::vector<float>{390, 470}));
    g.series = {Series({}, {}, "A"), Series({}, {}, ""), Series({}, {}, "C")};
    // The result stays parallel to the series list: the unnamed one is marked -1, and the next
    // named entry follows 80 after the previous one.
    EXPECT_EQ(GraphLegendPositions(g, 0, 400), (std::vector<float>{120, -1, 200}));
    g.series.clear();
    EXPECT_TRUE(GraphLegendPositions(g, 0, 400).empty());
}

// A balloon moves aside only when it (or its pointer) would cover an axis text, and then into the plot's
// span, beside which the axis texts stand. Widget (0, 0, 500, 300), margins 60: the plot spans 60 .. 440,
// the top label's row is (445 .. 500, 51 .. 69), the bottom label's (0 .. 55, 231 .. 249).
TEST(WidgetsGraph, BalloonsThatWouldCoverAnAxisTextMoveIntoThePlotsSpan) {
    GraphState g;
    g.paddingX = g.paddingY = 60;
    const std::vector<GraphBox> rows = [&] {
        std::vector<GraphBox> r = GraphAxisLabelRows(g, 0, 0, 500, 300);
        r.push_back(GraphAxisTextRow(150, 0, 500, 60)); // a figure beside the plot at 150
        return r;
    }();
    struct Case {
        const char* label;
        GraphBox balloon;
        // The data point the balloon points at; the pointer between it and the balloon counts as
        // covered area too.
        float pointX, pointY;
        float shift;
    };
    // The third balloon spans 430 .. 470 and overlaps the figure's row, so it moves by 440 - 470 =
    // -30 to end at the plot's right edge. In the fifth, the balloon starts at 71, below the top
    // label's row, but its pointer reaches up to 60 inside that row. A balloon 480 wide can't fit
    // into the plot, so its left edge is set to 60: 60 - 420 = -360.
    const Case cases[] = {
        {"inside the plot", {200, 100, 240, 120}, 210, 90, 0},
        {"past the right end, between the rows", {430, 100, 470, 120}, 440, 90, 0},
        {"past the right end, over the figure", {430, 145, 470, 165}, 440, 135, -30},
        {"ending 10 right of the point, over the figure", {410, 145, 450, 165}, 440, 135, -10},
        {"its pointer alone in the top label's row", {430, 71, 470, 90}, 440, 60, -30},
        {"past the left end, over the bottom label", {50, 235, 90, 255}, 60, 225, 10},
        {"past the left end, above the bottom label", {50, 200, 90, 220}, 60, 190, 0},
        {"wider than the plot", {420, 145, 900, 165}, 440, 135, -360},
        {"touching a row's edge", {430, 165, 470, 185}, 440, 160, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(GraphBalloonShift(c.balloon, c.pointX, c.pointY, rows, 0, 500, 60), c.shift)
            << c.label;
    }
    EXPECT_FLOAT_EQ(GraphAxisLabelRows(g, 0, 0, 500, 300)[0].y0, 51);
    EXPECT_FLOAT_EQ(GraphAxisLabelRows(g, 0, 0, 500, 300)[1].x1, 55);
}

TEST(WidgetsGraph, BalloonTextsClampToTheUnsignedRange) {
    // Converting a negative, too large or NaN double to an unsigned integer is undefined in C++,
    // so those inputs need a defined result first. Fractions are cut off here, 999.9 giving 999,
    // whereas the axis labels below round.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0"},
        {999.9, "999"},
        {1000000, "1,000,000"},
        {1234567.8, "1,234,567"},
        {-5, "0"},
        {-1e30, "0"},
        {1e30, "18,446,744,073,709,551,615"},
        {std::numeric_limits<double>::infinity(), "18,446,744,073,709,551,615"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(GraphBalloonText(v), text) << v;
}

TEST(WidgetsGraph, AxisLabelsAreWholeNumbersOfAnyLength) {
    EXPECT_EQ(FormatWholeNumber(0), "0");
    EXPECT_EQ(FormatWholeNumber(1234.6), "1235");
    EXPECT_EQ(FormatWholeNumber(-7.4), "-7");
    const std::string huge = FormatWholeNumber(1e300);
    // 1e300 is far outside 64-bit integers, and its 301 digits show that the length isn't limited
    // by an integer type or a short buffer.
    EXPECT_EQ(huge.size(), 301u);
    EXPECT_EQ(huge[0], '1');
}

} // namespace
