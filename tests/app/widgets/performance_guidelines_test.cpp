// The performance guidelines: the table as written, the markers a range shows, their colours against
// the measured speed, and the label boxes through the recording backend.
#include "widget_test_support.h"

using namespace widgets_test;

namespace {

TEST(PerformanceGuidelines, TableAsWritten) {
    const std::vector<std::pair<std::string, std::string>> want = {
        {"7", "FullHD@60fPS H.265 HEVC HQ"},
        {"16", "FullHD@60fPS H.264 Base HQ"},
        {"27", "UHD4K@60FPS H.265 HEVC HQ"},
        {"63", "UHD4K@60FPS H.264 Base HQ"},
        {"150", "SATA I"},
        {"300", "SATA II"},
        {"600", "SATA III"},
        {"1250", "USB 3.1 Gen 2"},
        {"3500", "PCIe Gen 3"},
        {"7000", "PCIe Gen 4"},
        {"14000", "PCIe Gen 5"},
    };
    ASSERT_EQ(performanceGuidelines.size(), want.size());
    size_t i = 0;
    for (const auto& [speed, label] : performanceGuidelines) {
        char figure[24];
        std::snprintf(figure, sizeof(figure), "%.0f", double(speed));
        EXPECT_EQ(figure, want[i].first);
        EXPECT_EQ(label, want[i].second);
        ++i;
    }
    EXPECT_EQ(performanceGuidelines.begin()->first, 6.7f);
}

GraphState ResultsGraph(double minimum, double maximum, double reference = 0) {
    GraphState g;
    g.paddingX = 60;
    g.paddingY = 60;
    g.yAxisMin = minimum;
    g.yAxisMax = maximum;
    g.referenceSpeed = reference;
    return g;
}

std::vector<float> Speeds(const std::vector<GuidelineMarker>& markers) {
    std::vector<float> out;
    for (const GuidelineMarker& m : markers) {
        out.push_back(m.speed);
    }
    return out;
}

TEST(GuidelineMarkers, RangeDecidesWhichShow) {
    const std::vector<std::tuple<double, double, std::vector<float>>> cases = {
        {0, 1000, {63.3f, 150, 300, 600}},     // 27 and below under 5 %, 1250 beyond
        {0, 20000, {1250, 3500, 7000, 14000}}, // 600 is 3 %
        {0, 0, {}},                            // empty range: NaN everywhere
        {500, 500, {}},
        {1000, 8000, {3500, 7000}}, // f = (speed - min) / (max - min): 1250 is 3.6 %
    };
    for (const auto& [minimum, maximum, want] : cases) {
        EXPECT_EQ(Speeds(GuidelineMarkers(ResultsGraph(minimum, maximum), 0, 0, 760, 440)), want)
            << minimum << ".." << maximum;
    }
}

TEST(GuidelineMarkers, HeightWithinThePlotAndColourAgainstTheReferenceSpeed) {
    const std::vector<GuidelineMarker> m = GuidelineMarkers(ResultsGraph(0, 20000, 3500), 0, 0, 760, 440);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_FLOAT_EQ(m[0].fraction, 0.0625f);
    EXPECT_FLOAT_EQ(m[0].lineY, 380 - 0.0625f * 320) << "6.25 % of the plot height above its bottom";
    EXPECT_EQ(m[0].label, "USB 3.1 Gen 2");
    EXPECT_EQ((std::vector<bool>{m[0].green, m[1].green, m[2].green, m[3].green}),
              (std::vector<bool>{true, true, false, false}))
        << "at or below 3500 green";
    for (const GuidelineMarker& marker : GuidelineMarkers(ResultsGraph(0, 20000, 0), 0, 0, 760, 440)) {
        EXPECT_FALSE(marker.green) << "no measured speed: every marker red";
    }
}

// The graph's top label stands beside the plot's top right corner, where a guideline near the top of the
// range would write its figure: that figure gives way (its line and label box stay), and it is not among
// the rows the graph's balloons keep clear of, which the top label's row already is.
TEST(GuidelineMarkers, AFigureInTheRowOfTheAxisTopLabelGivesWay) {
    struct Case {
        double maximum;
        std::vector<float> hidden;
    };
    const Case cases[] = {
        {7013, {7000}},   // 0.6 units below the top label
        {7400, {7000}},   // 17 units: the two rows of 18 still meet
        {7500, {}},       // 21 units
        {1300, {1250}},   // 12 units
        {20000, {}},      // 14000 at 70 %
        {14000, {14000}}, // at the top itself
    };
    for (const Case& c : cases) {
        const GraphState g = ResultsGraph(0, c.maximum);
        std::vector<float> hidden;
        std::vector<GraphBox> shownRows;
        for (const GuidelineMarker& m : GuidelineMarkers(g, 0, 0, 760, 440)) {
            EXPECT_FLOAT_EQ(m.figureRow.x0, 705) << m.speed << ": 5 right of the line's end";
            EXPECT_FLOAT_EQ(m.figureRow.y0, m.lineY - 9) << m.speed;
            if (m.figureShown) {
                shownRows.push_back(m.figureRow);
            } else {
                hidden.push_back(m.speed);
            }
        }
        EXPECT_EQ(hidden, c.hidden) << "0.." << c.maximum;
        const std::vector<GraphBox> rows = GuidelineFigureRows(g, 760, 440);
        ASSERT_EQ(rows.size(), shownRows.size()) << "0.." << c.maximum;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_FLOAT_EQ(rows[i].y0, shownRows[i].y0) << "0.." << c.maximum;
        }
    }
    // As drawn: at 0..7013 the figures 1250 and 3500 and no 7000 beside the top label (the grey of the
    // figures at alpha 128; the label boxes' texts are black).
    RecordingNvg rec;
    ASSERT_TRUE(rec.loadFonts());
    nvgBeginFrame(rec.context(), 860, 620, 1);
    PaintPerformanceGuidelines(rec.context(), ResultsGraph(0, 7013), 0, 0, 760, 440);
    nvgEndFrame(rec.context());
    std::vector<float> figureHeights;
    for (const RecordedDraw& d : rec.draws) {
        if (d.kind == RecordedDraw::Triangles && SameColor(d.innerColor, nvgRGBA(128, 128, 128, 128))) {
            EXPECT_GE(d.bounds[0], 704) << "right of the lines";
            figureHeights.push_back((d.bounds[1] + d.bounds[3]) / 2);
        }
    }
    ASSERT_EQ(figureHeights.size(), 3u) << "600, 1250 and 3500";
    for (float centre : figureHeights) {
        EXPECT_GT(centre, 60 + 18) << "none in the top label's row";
    }
}

TEST(GuidelineReferenceSpeed, LowerOfTheMeanWriteAndMeanRead) {
    EXPECT_DOUBLE_EQ(GuidelineReferenceSpeed({1000, 1200}, {800, 900}), 850);
    EXPECT_DOUBLE_EQ(GuidelineReferenceSpeed({400}, {3000, 3200}), 400);
    EXPECT_DOUBLE_EQ(GuidelineReferenceSpeed({}, {800}), 0);
    EXPECT_DOUBLE_EQ(GuidelineReferenceSpeed({800}, {}), 0);
}

// The label boxes as drawn: fills with a fully opaque green or red.
std::vector<const RecordedDraw*> Boxes(const std::vector<RecordedDraw>& draws) {
    std::vector<const RecordedDraw*> out;
    for (const RecordedDraw& d : draws) {
        if (d.kind == RecordedDraw::Fill && (SameColor(d.innerColor, nvgRGBA(128, 255, 128, 255)) ||
                                             SameColor(d.innerColor, nvgRGBA(255, 128, 128, 255)))) {
            out.push_back(&d);
        }
    }
    return out;
}

TEST(PaintWrappedText, LongLabelWrapsAt200UnitsInsideItsBox) {
    RecordingNvg rec;
    ASSERT_TRUE(rec.loadFonts());
    NVGcontext* vg = rec.context();
    nvgBeginFrame(vg, 860, 620, 1);
    nvgFontFace(vg, "sans");
    const float shortWidth =
        PaintWrappedText(vg, "SATA I", 10, 10, nvgRGBAf(0, 0, 0, 1), nvgRGBA(128, 255, 128, 128));
    const float longWidth =
        PaintWrappedText(vg, "A label long enough to need a second row of text in its box", 10, 100,
                         nvgRGBAf(0, 0, 0, 1), nvgRGBA(255, 128, 128, 128));
    nvgEndFrame(vg);
    const std::vector<const RecordedDraw*> boxes = Boxes(rec.draws);
    ASSERT_EQ(boxes.size(), 2u) << "backgrounds drawn fully opaque";
    const float shortHeight = boxes[0]->bounds[3] - boxes[0]->bounds[1];
    const float longHeight = boxes[1]->bounds[3] - boxes[1]->bounds[1];
    EXPECT_LT(shortWidth, 60);
    EXPECT_NEAR(boxes[0]->bounds[2] - boxes[0]->bounds[0], shortWidth, 1.5f);
    EXPECT_LE(longWidth, 208 + 0.5f) << "rows of at most 200 plus the margins";
    EXPECT_GT(longHeight, 1.7f * shortHeight) << "two rows";
}

TEST(PaintPerformanceGuidelines, BoxesSideBySideAtTheirLinesWithTheFigureRightOfTheLine) {
    RecordingNvg rec;
    ASSERT_TRUE(rec.loadFonts());
    nvgBeginFrame(rec.context(), 860, 620, 1);
    PaintPerformanceGuidelines(rec.context(), ResultsGraph(0, 1000, 200), 0, 0, 760, 440);
    nvgEndFrame(rec.context());
    const std::vector<const RecordedDraw*> boxes = Boxes(rec.draws);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_NEAR(boxes[0]->bounds[0], 70, 1) << "first box at x + paddingX + 10";
    for (size_t i = 1; i < boxes.size(); ++i) {
        EXPECT_NEAR(boxes[i]->bounds[0], boxes[i - 1]->bounds[2] + 10, 1.5f) << "ten apart, left to right";
    }
    // 63 and 150 green (at or below 200), 300 and 600 red; each box 9 above its line.
    EXPECT_TRUE(SameColor(boxes[1]->innerColor, nvgRGBA(128, 255, 128, 255)));
    EXPECT_TRUE(SameColor(boxes[2]->innerColor, nvgRGBA(255, 128, 128, 255)));
    const float line600 = 380 - 0.6f * 320;
    EXPECT_NEAR(boxes[3]->bounds[1], line600 - 9, 1);
    int lines = 0;
    for (const RecordedDraw& d : rec.draws) {
        lines += d.kind == RecordedDraw::Stroke && std::abs(d.bounds[0] - 60) < 1.5f &&
                 std::abs(d.bounds[2] - 700) < 1.5f;
    }
    EXPECT_EQ(lines, 4) << "lines from x + paddingX to x + w - paddingX";
}

TEST(PaintPerformanceGuidelines, ABoxThatWouldPassThePlotsRightEndStartsAgainAtTheLeft) {
    // 0..100 MB/s shows the four video formats, whose labels together are wider than the plot.
    RecordingNvg rec;
    ASSERT_TRUE(rec.loadFonts());
    nvgBeginFrame(rec.context(), 860, 620, 1);
    PaintPerformanceGuidelines(rec.context(), ResultsGraph(0, 100, 0), 0, 0, 760, 440);
    nvgEndFrame(rec.context());
    const std::vector<const RecordedDraw*> boxes = Boxes(rec.draws);
    ASSERT_EQ(boxes.size(), 4u);
    bool wrapped = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_LE(boxes[i]->bounds[2], 700 + 0.5f) << "box " << i << " ends before the figures";
        if (i > 0 && boxes[i]->bounds[0] < boxes[i - 1]->bounds[0]) {
            wrapped = true;
            EXPECT_NEAR(boxes[i]->bounds[0], 70, 1) << "starts again at x + paddingX + 10";
        }
    }
    EXPECT_TRUE(wrapped);
}

} // namespace
