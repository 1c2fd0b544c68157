// The speed gauge: the needle's easing and angle as tables, and the dial through the recording backend.
#include "widget_test_support.h"

using namespace widgets_test;

namespace {

TEST(StepShownValue, TenthOfTheRemainingDifferencePerFrameNeverPast) {
    float v = 0;
    std::vector<float> firstThree;
    int frames = 0;
    while (std::abs(1000 - v) >= 1 && frames < 1000) {
        v = StepShownValue(v, 1000);
        EXPECT_LE(v, 1000);
        if (firstThree.size() < 3) {
            firstThree.push_back(v);
        }
        ++frames;
    }
    EXPECT_EQ(firstThree, (std::vector<float>{100, 190, 271}));
    EXPECT_GE(frames, 60);
    EXPECT_LE(frames, 70) << "within 1 of 1000 after about 66 frames";

    float down = 1000;
    for (int i = 0; i < 200; ++i) {
        down = StepShownValue(down, 0);
        ASSERT_GE(down, 0);
    }
    EXPECT_LT(down, 0.01f) << "falls back when the value is set to 0";
    EXPECT_FLOAT_EQ(StepShownValue(900, 1000), 910);
    EXPECT_FLOAT_EQ(StepShownValue(1000, 900), 990);
    EXPECT_FLOAT_EQ(StepShownValue(42, 42), 42);
    EXPECT_FLOAT_EQ(StepShownValue(999.99f, 1000), std::min(999.99f + 0.001f, 1000.0f));
}

TEST(NeedleAngleDegrees, ThreeHundredDegreesFromLowerLeftOverTheTop) {
    const std::vector<std::tuple<float, float, double>> cases = {
        {0, 5000, -240},    // the direction of 120 degrees: lower left
        {2500, 5000, -90},  // straight up
        {5000, 5000, 60},   // lower right
        {9000, 5000, 60},   // limited to full scale
        {-500, 5000, -270}, // no lower limit
        {1000, 0, 60},      // no full scale: anything shows as full
        {0, 0, -240},       // 0 / 0 shows the scale's start, not a NaN needle
    };
    for (const auto& [shown, maximum, degrees] : cases) {
        EXPECT_NEAR(NeedleAngleDegrees(shown, maximum), degrees, 1e-4) << shown << " of " << maximum;
    }
}

// The white stroke of width 3 (4.5 pixels under the dial's scale of 1.5).
const RecordedDraw* Needle(const std::vector<RecordedDraw>& draws) {
    for (const RecordedDraw& d : draws) {
        if (d.kind == RecordedDraw::Stroke && SameColor(d.innerColor, nvgRGBA(255, 255, 255, 255))) {
            return &d;
        }
    }
    return nullptr;
}

TEST(PaintSpeedGauge, NeedleRunsFromTheCentreToRadius70UnderTheScale) {
    // The main window's write gauge, 150 x 150 at (40, 330): centre (152.5, 442.5), needle 105 units.
    struct Case {
        float shown;
        float endX, endY;
    };
    const float cx = 152.5f, cy = 442.5f;
    const std::vector<Case> cases = {
        {0, cx + 105 * std::cos(2.0944f), cy + 105 * std::sin(2.0944f)}, // 120 degrees
        {2500, cx, cy - 105},
        {5000, cx + 105 * 0.5f, cy + 105 * 0.8660f}, // 60 degrees
    };
    for (const Case& c : cases) {
        RecordingNvg rec;
        ASSERT_TRUE(rec.loadFonts());
        GaugeState g{.label = "Write", .unit = "MBps"};
        g.value = c.shown;
        g.shownValue = c.shown;
        nvgBeginFrame(rec.context(), 860, 620, 1);
        PaintSpeedGauge(rec.context(), g, 40, 330, 150, 150);
        nvgEndFrame(rec.context());
        const RecordedDraw* needle = Needle(rec.draws);
        ASSERT_NE(needle, nullptr);
        // The stroke's outline covers both ends (round caps add up to 2.25 + the fringe).
        const float minX = std::min(cx, c.endX), maxX = std::max(cx, c.endX);
        const float minY = std::min(cy, c.endY), maxY = std::max(cy, c.endY);
        EXPECT_NEAR(needle->bounds[0], minX - 2.25f, 1.5f) << c.shown;
        EXPECT_NEAR(needle->bounds[2], maxX + 2.25f, 1.5f) << c.shown;
        EXPECT_NEAR(needle->bounds[1], minY - 2.25f, 1.5f) << c.shown;
        EXPECT_NEAR(needle->bounds[3], maxY + 2.25f, 1.5f) << c.shown;
    }
}

TEST(PaintSpeedGauge, ByteLineOnlyWhileBytesAreMoved) {
    // "custom1" is not loaded here, so the one text batch is the byte line in "sans".
    for (const uint64_t bytes : {uint64_t(0), uint64_t(536870912)}) {
        RecordingNvg rec;
        ASSERT_TRUE(rec.loadFonts());
        GaugeState g{.label = "Read", .unit = "MBps"};
        g.bytesMoved = bytes;
        nvgBeginFrame(rec.context(), 860, 620, 1);
        PaintSpeedGauge(rec.context(), g, 600, 330, 150, 150);
        nvgEndFrame(rec.context());
        int texts = 0;
        for (const RecordedDraw& d : rec.draws) {
            texts += d.kind == RecordedDraw::Triangles;
        }
        EXPECT_EQ(texts, bytes != 0 ? 1 : 0) << bytes;
    }
}

TEST(SpeedGaugeWidget, ShownValueMovesOncePerDrawnFrame) {
    SetClock(100);
    FrameHarness h;
    GaugeState g{.label = "Write", .unit = "MBps"};
    g.value = 1000;
    std::vector<float> shown;
    for (int i = 0; i < 3; ++i) {
        h.idle([&](uint64_t parent, FrameWidgets&) { AddSpeedGauge(&g, parent, {40, 330, 150, 150}); });
        shown.push_back(g.shownValue);
    }
    EXPECT_EQ(shown, (std::vector<float>{100, 190, 271}));
}

} // namespace
