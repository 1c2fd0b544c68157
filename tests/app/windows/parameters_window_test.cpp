// The benchmark parameters window through the frame driver. Each case starts from a fresh AppState, so
// its first frame is the window's first opening.
#include "app/windows/windows.h"

#include <cmath>
#include <future>
#include <limits>

#include "benchmark/parameter_ranges.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

// With this screen size the window opens at (270, 85), so the tracks run from x = 290 to 460 and
// the four rows lie at y = 164, 244, 324 and 404.
constexpr float kW = 860, kH = 620;
// The window's rectangle at its first showing: (W / 2 - 160, H / 2 - 225).
constexpr float kX = kW / 2 - 160, kY = kH / 2 - 225;
// The sliders' tracks (window x + 20, 170 wide) and rows (window y + row's y + 14).
constexpr float kTrackLeft = kX + 20, kTrackRight = kX + 190;
constexpr float kRepetitionsY = kY + 65 + 14, kFileSizeY = kY + 145 + 14, kBufferY = kY + 225 + 14,
                kThreadsY = kY + 305 + 14;

// The knob of a slider at its value.
constexpr float KnobX(float value, float minimum, float maximum) {
    // Linear from the track's left end to its right: 5 repetitions in a range of 2 to 10 give 290
    // + 3 / 8 * 170 = 353.75. The two limits must differ, or this divides by zero.
    return kTrackLeft + (value - minimum) / (maximum - minimum) * (kTrackRight - kTrackLeft);
}

struct Shown {
    float value;
    std::string unit;
};

// The four number boxes as drawn: value and unit.
std::vector<Shown> NumberBoxes(const FrameWidgets& f) {
    std::vector<Shown> boxes;
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "EditBoxNum") {
            // Value and text are copied out, so a result stays as it was drawn even when later
            // frames move the slider or the FrameWidgets was a temporary.
            boxes.push_back({*static_cast<const float*>(d.data), d.text});
        }
    }
    return boxes;
}

// Holds one AppState and one frame harness per test. The sliders keep their own values apart from
// state.request, which is why the tests draw one more idle frame after a drag before they read the
// request.
class ParametersWindow : public ::testing::Test {
protected:
    void draw() { DrawParametersWindow(state, &shown, kW, kH); }
    FrameWidgets idle() {
        return harness.idle([&] { draw(); });
    }
    // Drags the knob of a row (0 repetitions .. 3 threads), from where it stands now, to x.
    void drag(int row, float x) {
        // Indexed by the same row number as kParameterRanges and the drawn number boxes, so the
        // three orders must agree.
        static constexpr float kRowY[] = {kRepetitionsY, kFileSizeY, kBufferY, kThreadsY};
        const ParameterRange& range = kParameterRanges[static_cast<size_t>(row)];
        // An idle frame tells where the knob stands now; the press has to land there, and earlier
        // drags may have moved it.
        const std::vector<Shown> boxes = NumberBoxes(idle());
        // A failed ASSERT here returns from drag() only; the calling test goes on.
        ASSERT_EQ(boxes.size(), 4u);
        harness.drag(
            KnobX(boxes[row].value, static_cast<float>(range.minimum), static_cast<float>(range.maximum)), x,
            kRowY[row], [&] { draw(); });
    }

    FrameHarness harness;
    AppState state;
    bool shown = true;
};

TEST_F(ParametersWindow, FirstOpeningShowsTheRequestDefaultsAndLeavesTheRequestAlone) {
    // Copied before the first frame, so the comparisons at the end catch a first opening that
    // writes other values into the request.
    const BenchmarkParameters before = state.request;
    const FrameWidgets f = idle();
    ASSERT_TRUE(f.has("Window", "Benchmark parameters"));
    const WidgetDesc* window = f.find("Window", "Benchmark parameters");
    EXPECT_EQ(window->rect, (GuiRect{kX, kY, 320, 450}));
    EXPECT_EQ(window->flags, uint64_t{0x1C});

    std::vector<std::string> labels;
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "Label") {
            labels.push_back(d.text);
        }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Benchmark repetitions", "Benchmark file size", "Buffer size",
                                                "Number of threads"}));
    const std::vector<Shown> boxes = NumberBoxes(f);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].value, 5);
    EXPECT_EQ(boxes[0].unit, "");
    EXPECT_EQ(boxes[1].value, 512);
    EXPECT_EQ(boxes[1].unit, "MB");
    EXPECT_EQ(boxes[2].value, 1024);
    EXPECT_EQ(boxes[2].unit, "KB");
    EXPECT_EQ(boxes[3].value, 1);
    ASSERT_TRUE(f.has("CheckBox", "Random access test"));
    EXPECT_FALSE(state.request.randomAccess);
    EXPECT_EQ(state.request.iterations, before.iterations);
    EXPECT_EQ(state.request.fileSize, before.fileSize);
    EXPECT_EQ(state.request.buffSize, before.buffSize);
    EXPECT_EQ(state.request.numThreads, before.numThreads);
}

TEST_F(ParametersWindow, HiddenWindowDrawsNothingAndKeepsTheRequest) {
    shown = false;
    // 9 is not the default of 5, so a hidden window that still copied its sliders into the request
    // would be noticed.
    state.request.iterations = 9;
    const FrameWidgets f = idle();
    EXPECT_TRUE(f.drawn.empty());
    EXPECT_EQ(state.request.iterations, 9u);
}

TEST_F(ParametersWindow, SlidersDraggedToTheirEndsGiveTheRangeLimitsFromTheNextFrame) {
    struct Case {
        const char* label;
        int row;
        float to;
        // A pointer to member lets one loop check different fields of the request. The expected
        // values are in bytes for the sizes: 1024 MB is 1073741824.
        uint64_t BenchmarkParameters::*field;
        uint64_t expected;
    };
    // The cases share one window and run in order. Threads start at 1, so the left-end case proves
    // something only after the previous one has taken them to 32.
    const Case cases[] = {
        {"file size to its end", 1, kTrackRight + 40, &BenchmarkParameters::fileSize, 1073741824},
        {"threads past the right end", 3, kTrackRight + 100, &BenchmarkParameters::numThreads, 32},
        {"threads past the left end", 3, kTrackLeft - 100, &BenchmarkParameters::numThreads, 1},
        {"repetitions to the right end", 0, kTrackRight + 5, &BenchmarkParameters::iterations, 10},
        {"repetitions to the left end", 0, kTrackLeft - 5, &BenchmarkParameters::iterations, 2},
        {"buffer to its minimum", 2, kTrackLeft - 5, &BenchmarkParameters::buffSize, 1024 * 1024},
        {"buffer one step above its minimum", 2, KnobX(1536, 1024, 16384), &BenchmarkParameters::buffSize,
         1536 * 1024},
    };
    for (const Case& c : cases) {
        drag(c.row, c.to);
        idle(); // the slider's value changed while the frame finished: the request follows now
        EXPECT_EQ(state.request.*c.field, c.expected) << c.label;
    }
}

TEST_F(ParametersWindow, RandomAccessBoxAndDefaultsRestoreTheFirstValues) {
    // Move every slider off its default, tick the box.
    drag(0, kTrackRight + 5);
    // File size starts mid-range and can go left to 64 MB; buffer size and threads start at their
    // minimum, so only a drag to the right changes them.
    drag(1, kTrackLeft - 5);
    drag(2, kTrackRight + 5);
    drag(3, kTrackRight + 5);
    harness.click(kX + 30, kY + 370, [&] { draw(); });
    idle();
    // These stop the test if a control did not move, since the checks after Defaults would then
    // pass without anything having been restored.
    ASSERT_TRUE(state.request.randomAccess);
    ASSERT_EQ(state.request.iterations, 10u);
    ASSERT_EQ(state.request.fileSize, 64u << 20);
    ASSERT_EQ(state.request.buffSize, 16384u << 10);
    ASSERT_EQ(state.request.numThreads, 32u);

    const FrameWidgets f = harness.click(kX + 250, kY + 415, [&] { draw(); });
    const WidgetDesc* defaults = f.find("Button", "Defaults");
    ASSERT_NE(defaults, nullptr);
    EXPECT_TRUE(defaults->interactive);
    EXPECT_FALSE(state.request.randomAccess) << "the box clears at once";
    // The box is already clear in the click's own frame, while the slider values reach the request
    // with this further frame.
    idle();
    EXPECT_EQ(state.request.iterations, 5u);
    EXPECT_EQ(state.request.fileSize, 512u << 20);
    EXPECT_EQ(state.request.buffSize, 1024u << 10);
    EXPECT_EQ(state.request.numThreads, 1u);
    const std::vector<Shown> boxes = NumberBoxes(idle());
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[1].value, 512);
}

TEST_F(ParametersWindow, ActiveRunKeepsTheRequestItReads) {
    BenchmarkStatus run;
    std::promise<void> running;
    // A future whose promise is not yet fulfilled stands for a run still under way.
    run.runFuture = running.get_future();
    state.status = &run;
    // 7 is neither the slider's default of 5 nor the 10 it is dragged to, so an overwrite from
    // either shows. The drag starts from the number box, not from this value.
    state.request.iterations = 7; // as the run was started with
    drag(0, kTrackRight + 5);
    idle();
    EXPECT_EQ(state.request.iterations, 7u);
    harness.click(kX + 30, kY + 370, [&] { draw(); });
    idle();
    EXPECT_FALSE(state.request.randomAccess);

    // The slider kept the 10 it was dragged to during the run, so the next frame brings it into
    // the request without another drag.
    running.set_value(); // the run ends: the sliders apply again
    idle();
    EXPECT_EQ(state.request.iterations, 10u);
    // run is local to this test and dies before the fixture's state, which must not be left
    // pointing at it.
    state.status = nullptr;
}

TEST_F(ParametersWindow, AnotherAppStateOpensItsOwnWindowAtTheDefaults) {
    drag(0, kTrackRight + 5);
    idle();
    ASSERT_EQ(state.request.iterations, 10u);

    AppState other;
    bool otherShown = true;
    // The same harness draws a second AppState: 5 here, after 10 in the first, shows that slider
    // values belong to the state and are not shared between windows.
    const std::vector<Shown> boxes =
        NumberBoxes(harness.idle([&] { DrawParametersWindow(other, &otherShown, kW, kH); }));
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].value, 5) << "the first state's slider is not the other's";
    EXPECT_EQ(other.request.iterations, 5u);
}

TEST(ParameterProductTest, NearestWholeValueTimesTheUnit) {
    struct Case {
        float value;
        float unit;
        uint64_t expected;
    };
    // Rounding comes before the multiplication: 1535.99 becomes 1536 and gives 1572864 bytes,
    // where multiplying first would give about 1572854. Negative values and NaN give 0.
    const Case cases[] = {
        {1535.99f, 1024, 1536u * 1024}, // a step value a little off from the position arithmetic
        {1536.01f, 1024, 1536u * 1024},
        {1024, 1048576, 1073741824}, // the file-size slider's end: 1 GiB
        {512, 1048576, 536870912},
        {4.5f, 1, 5}, // halves away from zero
        {4.49f, 1, 4},
        {32, 1, 32},
        {-3, 1, 0},
        {std::numeric_limits<float>::quiet_NaN(), 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParameterProduct(c.value, c.unit), c.expected) << c.value << " x " << c.unit;
    }
}

} // namespace
