// The benchmark graph: normalisation, repetition slots and block grouping as tables; the live graph
// through frame scripts over a status record as a run leaves it.
#include <limits>

#include "widget_test_support.h"

using namespace widgets_test;

namespace {

// Sets only the raw values; each test decides what normalizedValues holds before the call.
GraphSeries Values(std::vector<double> v) {
    GraphSeries s;
    s.values = std::move(v);
    return s;
}

TEST(NormalizeSeries, MapsTheRangeToZeroToOne) {
    struct Case {
        std::vector<double> values;
        double minimum, maximum;
        std::vector<double> want;
    };
    // Each result is (value - minimum) / (maximum - minimum): 150 in 100..200 gives 50 / 100 =
    // 0.5. Values past the maximum are not clamped, so 2600 in 0..1300 gives 2.0, and a range of
    // zero width gives 0 instead of a division by zero.
    const std::vector<Case> cases = {
        {{1300, 650, 0}, 0, 1300, {1.0, 0.5, 0.0}},
        {{150, 200, 100}, 100, 200, {0.5, 1.0, 0.0}},
        {{2600}, 0, 1300, {2.0}},
        {{5, 5}, 5, 5, {0, 0}},       // all values equal
        {{0, 0, 0}, 0, 0, {0, 0, 0}}, // a failed run's zeros
    };
    for (const Case& c : cases) {
        GraphSeries s = Values(c.values);
        // Stale content, longer than the values of any case: the size check below fails if
        // NormalizeSeries appends or leaves old entries behind.
        s.normalizedValues = {42, 42, 42, 42, 42};
        NormalizeSeries(s, c.minimum, c.maximum);
        ASSERT_EQ(s.normalizedValues.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_DOUBLE_EQ(s.normalizedValues[i], c.want[i]) << c.minimum << ".." << c.maximum << " #" << i;
        }
    }
    GraphSeries empty;
    empty.normalizedValues = {7};
    NormalizeSeries(empty, 0, 100);
    EXPECT_EQ(empty.normalizedValues, std::vector<double>{7}) << "a series without values is left alone";
}

TEST(LayoutRepetitionSlots, SlotWidthAndTheRunningRepetitionsDigit) {
    // The main window's graph: (20, 40, 820, 320); five repetitions, the third one running.
    const RepetitionSlotLayout l = LayoutRepetitionSlots(5, 2, 20, 40, 820, 320);
    EXPECT_EQ(l.count, 5);
    // The sides keep a margin of 40 each: (820 - 2 * 40) / 5 = 148, and the first slot starts at
    // 20 + 40 = 60.
    EXPECT_FLOAT_EQ(l.slotWidth, 148);
    EXPECT_FLOAT_EQ(l.firstX, 60);
    EXPECT_FLOAT_EQ(l.top, 70);
    // The top margin of 30 puts the slots at 40 + 30 = 70; 230 of the height of 320 leaves 90 for
    // both margins together.
    EXPECT_FLOAT_EQ(l.height, 230);
    EXPECT_EQ(l.currentSlot, 2);
    EXPECT_FLOAT_EQ(l.digitX, 60 + 2 * 148 + 74) << "middle of the third slot";
    EXPECT_FLOAT_EQ(l.digitY, 40 + 30 + 320.0f / 3);

    // Slots count from 0, so with five of them 4 is the last valid index and 5 is already outside.
    EXPECT_EQ(LayoutRepetitionSlots(5, 5, 20, 40, 820, 320).currentSlot, -1) << "past the last slot";
    EXPECT_EQ(LayoutRepetitionSlots(5, -1, 20, 40, 820, 320).currentSlot, -1);
    EXPECT_EQ(LayoutRepetitionSlots(0, 0, 20, 40, 820, 320).currentSlot, -1) << "no slots";
    EXPECT_EQ(LayoutRepetitionSlots(-3, 0, 20, 40, 820, 320).currentSlot, -1);
}

TEST(GroupBlockSpeeds, AtMostMaxBarsEachTheSlowestMeasuredBlockOfItsGroup) {
    struct Case {
        std::vector<double> blocks;
        size_t maxBars;
        std::vector<double> want;
        const char* what;
    };
    // The bounds of a group are rounded down: 10 blocks in 3 groups split at 10 / 3 = 3 and 20 / 3
    // = 6, so the last group takes the remainder. A 0 stands for a block not yet measured and must
    // not win as the slowest.
    const std::vector<Case> cases = {
        {{5, 0, 7}, 4, {5, 0, 7}, "few blocks: one bar each, unmeasured 0 kept"},
        {{10, 12, 11, 9, 10, 10}, 3, {10, 9, 10}, "pairs: the slower of each"},
        {{500, 500, 3, 500, 500, 500}, 2, {3, 500}, "one stalled block shows"},
        {{500, 0, 0, 0}, 2, {500, 0}, "unmeasured blocks left out; none measured gives 0"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3, {1, 4, 7}, "10 into 3: groups of 3, 3 and 4"},
        {{}, 5, {}, "no blocks"},
        {{1, 2}, 0, {}, "no columns"},
        {{500, 500, 500, 500, 3}, 1, {3}, "a stall in the last block of an odd group"},
        {{std::nan(""), 5, 7}, 1, {5}, "a value that is not a number is left out"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupBlockSpeeds(c.blocks, c.maxBars), c.want) << c.what;
    }
    // 655360 is not a multiple of 370, so this also checks that the remainder does not produce an
    // extra bar.
    const std::vector<double> many(655360, 800.0);
    EXPECT_EQ(GroupBlockSpeeds(many, 370).size(), 370u);
}

// A run as the engine leaves it in the status: both per-block lists sized for every block of every
// repetition, filled up to `measured` blocks.
class LiveGraph : public ::testing::Test {
protected:
    void SetUp() override { SetClock(100); }
    // Neither measured count may exceed `blocks`, as the loops index without a check. Both speed
    // lists are refilled on every call, so a test changes single blocks after it; the results, the
    // stopped flag and the display switches stay as they were.
    void run(size_t blocks, size_t measuredWrite, size_t measuredRead) {
        status.parameters.iterations = 5;
        status.writeBlockSpeeds.assign(blocks, 0.0);
        status.readBlockSpeeds.assign(blocks, 0.0);
        for (size_t i = 0; i < measuredWrite; ++i) {
            // Writes run from 1000 to 1006 and reads from 2000 to 2004. The ranges do not overlap,
            // so an expected maximum of 1006 or 2004 tells which series set the scale.
            status.writeBlockSpeeds[i] = 1000 + double(i % 7);
        }
        for (size_t i = 0; i < measuredRead; ++i) {
            status.readBlockSpeeds[i] = 2000 + double(i % 5);
        }
        progress.iteration = 1;
        data.status = &status;
        data.progress = &progress;
        data.runStarted = true;
    }
    FrameWidgets draw() {
        return h.idle([&](uint64_t parent, FrameWidgets&) {
            AddBenchmarkGraph(&data, parent, {20, 40, 820, 320});
            // A sub-window on top: the graph's bars must stay in the main window.
            AddWindow("Results", &topRect, &topShown, AlwaysOnTop, nvgRGBA(0, 0, 0, 255));
        });
    }
    // The view must exist, since the result of find is not checked here. Several tests call this
    // on a temporary FrameWidgets and go on using the reference, so the GraphState has to live
    // outside the frame's widget list.
    static const GraphState& Graph(const FrameWidgets& f) {
        return *static_cast<const GraphState*>(f.find("GraphView")->data);
    }
    int strokes() {
        int n = 0;
        for (const RecordedDraw& d : h.recording().draws) {
            n += d.kind == RecordedDraw::Stroke;
        }
        return n;
    }

    FrameHarness h{10, 20};
    BenchmarkStatus status;
    BenchmarkInterface::Result progress;
    BenchmarkGraphData data;
    GuiRect topRect{100, 100, 300, 200};
    bool topShown = true;
};

TEST_F(LiveGraph, NothingBeforeStart) {
    run(2560, 0, 0);
    // Must follow run(), which sets the flag to true.
    data.runStarted = false;
    const FrameWidgets f = draw();
    EXPECT_EQ(f.find("GraphView"), nullptr);
    const NVGcolor panel = nvgScaleColorRGB(GetThemeColors()[3], 0.8f);
    for (const RecordedDraw& d : h.recording().draws) {
        EXPECT_FALSE(SameColor(d.innerColor, panel)) << "no panel";
    }
    data.runStarted = true;
    data.status = nullptr;
    EXPECT_EQ(draw().find("GraphView"), nullptr) << "no run attached";
}

TEST_F(LiveGraph, BarsInTheGraphsOwnWindowRaisedByTen) {
    run(2560, 1000, 0);
    const FrameWidgets f = draw();
    const WidgetDesc* view = f.find("GraphView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentId, f.find("Window", "Main")->effectiveId) << "not the window on top";
    // The rectangle is absolute: the window's origin (10, 20) is added to (20, 40), then the top
    // moves up by 10, giving y = 20 + 40 - 10 = 50. The height shrinks by the same 10, from 320 to
    // 310.
    EXPECT_TRUE(SameRect(view->rect, GuiRect{30, 50, 820, 310}));
    const GraphState& g = Graph(f);
    ASSERT_EQ(g.series.size(), 2u);
    EXPECT_EQ(g.series[0].name, "Read");
    EXPECT_EQ(g.series[1].name, "Write");
    EXPECT_TRUE(SameColor(g.series[1].colour, nvgRGBA(192, 160, 0, 192)));
    EXPECT_TRUE(SameColor(g.series[0].colour, nvgRGBA(0, 160, 192, 192)));
    EXPECT_DOUBLE_EQ(g.yAxisMin, 0) << "unmeasured blocks are 0";
    EXPECT_DOUBLE_EQ(g.yAxisMax, 1006);
    EXPECT_EQ(g.pointCount, g.series[1].values.size());
}

TEST_F(LiveGraph, BlocksAreGroupedToAboutOneBarPerPlotColumnWhateverTheirCount) {
    // The plot is 820 - 2 * 40 = 740 columns wide: 370 groups, each on a read slot and a write slot.
    for (const size_t blocks : {size_t(2560), size_t(10240), size_t(655360)}) {
        // Even the smallest count is well above 370, so blocks are grouped in every round. Reads
        // stop half way, which leaves the later read groups without a measured block.
        run(blocks, blocks, blocks / 2);
        const FrameWidgets f = draw();
        const GraphState& g = Graph(f);
        for (const GraphSeries& s : g.series) {
            EXPECT_EQ(s.values.size(), 740u) << blocks;
            ASSERT_EQ(s.normalizedValues.size(), s.values.size());
        }
        // Each full read group spans at least six blocks and so contains a 2000, which makes every
        // measured read bar 2000. A range taken from the bars would therefore end at 2000, not
        // 2004.
        EXPECT_DOUBLE_EQ(g.yAxisMax, 2004) << "the range comes from the raw values";
        // At most one bar per slot makes 740 strokes; the other 40 are the allowance for lines
        // that do not depend on the block count.
        EXPECT_LE(strokes(), 740 + 40) << blocks << " blocks: bars, slots and frame";
        // Both series show every group: slot 2k carries the read bar, 2k + 1 the write bar of group k.
        const GraphSeries& read = g.series[0];
        const GraphSeries& write = g.series[1];
        EXPECT_GT(write.values[1], 0);
        EXPECT_GT(write.values[739], 0) << "the last group's write bar";
        EXPECT_GT(read.values[0], 0);
        EXPECT_DOUBLE_EQ(read.values[738], 0) << "the read pass is half way";
    }
}

TEST_F(LiveGraph, OneStalledBlockAmongThousandsStaysVisible) {
    run(655360, 655360, 0);
    // Has to come after run(), which would overwrite it.
    status.writeBlockSpeeds[400000] = 12; // one slow block
    const GraphState& g = Graph(draw());
    const std::vector<double>& w = g.series[1].values;
    // The minimum covers all 740 entries, so the write list's entries on read slots may not be 0
    // either.
    EXPECT_DOUBLE_EQ(*std::min_element(w.begin(), w.end()), 12);
    // 400000 * 370 / 655360 rounds down to 225. That group covers blocks 398529 to 400299, and its
    // write bar stands on slot 2 * 225 + 1 = 451.
    const size_t group = 400000 * 370 / 655360;
    EXPECT_DOUBLE_EQ(w[2 * group + 1], 12);
    EXPECT_NEAR(g.series[1].normalizedValues[2 * group + 1], 12.0 / 1006, 1e-9);
}

TEST_F(LiveGraph, PeakGrowsDuringARunAndStartsAgainWithTheNext) {
    run(2560, 2560, 2560);
    status.writeResults.resize(1); // a repetition has finished: the peak carries over
    // Every block is measured and the slowest write is 1000, yet the expected value is plain 2000
    // / 2004: the scale starts at 0, not at the lowest speed.
    EXPECT_NEAR(Graph(draw()).series[0].normalizedValues[0], 2000.0 / 2004, 1e-9);
    status.readBlockSpeeds.assign(2560, 1000.0); // lower speeds later in the run
    status.writeBlockSpeeds.assign(2560, 1000.0);
    EXPECT_NEAR(Graph(draw()).series[0].normalizedValues[0], 1000.0 / 2004, 1e-9) << "scaled to the peak";
    // An empty result list marks a new run, so the old peak of 2004 is dropped, the new one is
    // 1000 and the bar reaches full height.
    status.writeResults.clear(); // the next run's first repetition
    EXPECT_NEAR(Graph(draw()).series[0].normalizedValues[0], 1.0, 1e-9);
}

TEST_F(LiveGraph, FailedRunOfZerosDrawsFlatBarsNotNaN) {
    run(2560, 0, 0);
    const GraphState& g = Graph(draw());
    EXPECT_DOUBLE_EQ(g.yAxisMin, 0);
    EXPECT_DOUBLE_EQ(g.yAxisMax, 0);
    for (const GraphSeries& s : g.series) {
        for (const double v : s.normalizedValues) {
            // NaN compares unequal to everything, so this also catches a 0 / 0 from the range of
            // zero width.
            ASSERT_EQ(v, 0.0);
        }
    }
}

TEST_F(LiveGraph, EmptyListsShowNoBarsAndTheRangeZeroToZero) {
    // With no elements at all there is no smallest or largest value to read, so the range has to
    // fall back to 0..0.
    run(0, 0, 0);
    const GraphState& g = Graph(draw());
    EXPECT_DOUBLE_EQ(g.yAxisMin, 0);
    EXPECT_DOUBLE_EQ(g.yAxisMax, 0);
    for (const GraphSeries& s : g.series) {
        EXPECT_TRUE(s.values.empty());
    }
}

TEST_F(LiveGraph, RepetitionLinesGrowBySlotWhenAsked) {
    run(2560, 2560, 2560);
    data.showBlockSpeeds = false;
    data.showIterationSpeeds = true;
    status.writeResults.resize(2);
    status.readResults.resize(2);
    for (auto* passes : {&status.writeResults, &status.readResults}) {
        for (BenchmarkInterface::Result& r : *passes) {
            r.success = true; // two good repetitions
        }
    }
    status.writeResults[0].writeMBps = 900;
    status.writeResults[1].writeMBps = 1100;
    status.readResults[0].readMBps = 2000;
    status.readResults[1].readMBps = 1800;
    const FrameWidgets f = draw();
    const WidgetDesc* view = f.find("GraphView");
    ASSERT_NE(view, nullptr);
    // Two of five repetitions are done, so the view covers two fifths of the width: 820 / 5 * 2 =
    // 328.
    EXPECT_TRUE(SameRect(view->rect, GuiRect{30, 50, 820.0f / 5 * 2, 310}));
    const GraphState& g = Graph(f);
    ASSERT_EQ(g.series.size(), 2u);
    // The order is the reverse of the block bars, where series 0 is Read and series 1 is Write.
    EXPECT_EQ(g.series[0].values, (std::vector<double>{900, 1100})) << "write first";
    EXPECT_EQ(g.series[1].values, (std::vector<double>{2000, 1800}));
    EXPECT_EQ(g.style, 0);
}

// A kept pass that failed (its reads served from the page cache) or was cut short by the stop keeps
// the speeds its blocks showed: they get no bar and do not set the scale. The pass under way, not yet
// judged, and the good passes keep theirs.
TEST_F(LiveGraph, BlocksOfAFailedOrStoppedPassGetNoBar) {
    constexpr size_t kPerPass = 512; // five repetitions of 512 blocks
    for (const bool stop : {false, true}) {
        // Refills the speeds, so the 9000s of the failed round do not reach the stopped round.
        run(5 * kPerPass, 2 * kPerPass, 2 * kPerPass);
        status.parameters.buffSize = 4096;
        BenchmarkInterface::Result good;
        good.success = true;
        good.blocksPerIteration = kPerPass;
        good.bytesRead = good.bytesWritten = kPerPass * 4096;
        BenchmarkInterface::Result bad = good;
        if (stop) {
            // The pass still counts as successful; only its byte count, 100 blocks out of 512,
            // shows that it was cut short.
            bad.bytesRead = bad.bytesWritten = 100 * 4096; // the stop came after 100 blocks
            status.stopped = true;
        } else {
            bad.success = false;
            bad.error = "only 0 of 2 MB of this read pass reached the disk vda: it was served from memory";
        }
        // In the failed round only the second read pass is bad and its write pass stays good. In
        // the stopped round both are bad, which is why the write bars are expected to be 0 exactly
        // when `stop` is set.
        status.writeResults = {good, stop ? bad : good};
        status.readResults = {good, bad};
        for (size_t i = kPerPass; i < 2 * kPerPass; ++i) {
            // Far above 2004, so a single excluded block that still counted would raise the axis
            // maximum.
            status.readBlockSpeeds[i] = 9000; // the page cache's speed
            if (stop) {
                status.writeBlockSpeeds[i] = 9500;
            }
        }
        const GraphState& g = Graph(draw());
        EXPECT_DOUBLE_EQ(g.yAxisMax, 2004) << "stop " << stop << ": the good passes' range";
        const std::vector<double>& read = g.series[0].values;
        const std::vector<double>& write = g.series[1].values;
        // 370 groups over 2560 blocks, each on two slots: group k covers blocks k * 2560 / 370 on.
        for (size_t k = 0; k < 370; ++k) {
            // Group 74 starts at 74 * 2560 / 370 = 512 and group 148 at 1024, so groups 0 to 73
            // belong to the good pass and 74 to 147 to the excluded one. Groups from 148 on are
            // unmeasured and match neither branch.
            const size_t first = k * 2560 / 370, last = (k + 1) * 2560 / 370;
            if (last <= kPerPass) {
                EXPECT_GT(read[2 * k], 0) << "stop " << stop << ": the good pass's group " << k;
            } else if (first >= kPerPass && last <= 2 * kPerPass) {
                EXPECT_EQ(read[2 * k], 0) << "stop " << stop << ": the excluded pass's group " << k;
                EXPECT_EQ(write[2 * k + 1] == 0, stop) << "stop " << stop << ": group " << k;
            }
        }
        // run() does not reset this flag, so a round added after the stopped one would otherwise
        // inherit it.
        status.stopped = false;
    }
}

} // namespace
