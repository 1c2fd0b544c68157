// The application widgets as pixels: nanovg through the rendering layer on OpenGL, headless on EGL
// surfaceless Mesa, the back buffer read after the frame and probed at a few telling places.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "app/widgets/app_widgets.h"
#include "gl_pixels.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"

namespace {

constexpr int kW = 860;
constexpr int kH = 620;
constexpr int kTolerance = 12;

using glpixels::Rgb;

::testing::AssertionResult Near(const Rgb& got, const Rgb& want) {
    return glpixels::Near(got, want, kTolerance);
}

Rgb Scaled(const NVGcolor& c, float f = 1.0f) {
    return {int(std::lround(c.r * f * 255)), int(std::lround(c.g * f * 255)),
            int(std::lround(c.b * f * 255))};
}

class WidgetPixels : public glpixels::GlPixelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start(kW, kH, 0x000000ff));
        LoadFont("sans", "roboto-regular.ttf");
        LoadFont("sans-bold", "roboto-bold.ttf");
        GetGuiContext() = GuiContext{};
        SetThemeColors(kDefaultColorTheme);
        RegisterStockWidgetTypes();
        RegisterAppWidgetTypes();
    }
    void TearDown() override {
        GetGuiContext().nvg = nullptr;
        GlPixelTest::TearDown();
    }
    // One frame: paint draws with nanovg (inside a toolkit frame, so widgets can be added); then the
    // back buffer is kept.
    void Draw(const std::function<void()>& paint) {
        bgfx::setViewRect(0, 0, 0, kW, kH);
        SetGuiInput(-1000, -1000, 0, false, -1, 1.0f, 1.0f, kW, kH);
        nvgBeginFrame(vg, kW, kH, 1.0f);
        BeginGuiFrame(vg);
        paint();
        FinishGuiFrame();
        nvgEndFrame(vg);
        EndFrame();
    }
};

TEST_F(WidgetPixels, CardHeaderBandInTheFocusColourWhenSelected) {
    Disk disk;
    disk.identifier = "sda";
    disk.name = "Test disk";
    Draw([&] {
        PaintDiskCard(vg, disk, true, 20, 20, 240, 320);
        PaintDiskCard(vg, disk, false, 300, 20, 240, 195);
    });
    const NVGcolor focus = GetThemeColors()[2];
    const NVGcolor body = GetThemeColors()[3];
    EXPECT_TRUE(Near(RgbAt(20 + 225, 20 + 30), Scaled(focus)))
        << "band, right of the title, above its square foot";
    EXPECT_TRUE(Near(RgbAt(20 + 5, 20 + 34), Scaled(focus))) << "square lower corner";
    EXPECT_TRUE(Near(RgbAt(300 + 225, 20 + 30), Scaled(body, 0.3f))) << "the unselected card's band";
    // Under the band the body's gradient starts near BODY x 0.8.
    EXPECT_TRUE(Near(RgbAt(20 + 225, 20 + 45), Scaled(body, 0.8f - 0.4f * 45 / 320)));
}

TEST_F(WidgetPixels, GaugeNeedlePointsUpAtHalfScale) {
    GaugeState gauge{.label = "Write", .unit = "MBps"};
    gauge.value = gauge.shownValue = 2500;
    // 150 x 150 at (40, 100): centre (152.5, 212.5); the needle reaches 105 units, the hub covers 67.5.
    Draw([&] { PaintSpeedGauge(vg, gauge, 40, 100, 150, 150); });
    EXPECT_TRUE(Near(RgbAt(152.5f, 212.5f - 85), {255, 255, 255})) << "needle straight up";
    EXPECT_TRUE(Near(RgbAt(152.5f, 212.5f - 100), {255, 255, 255}));
    const Rgb beside = RgbAt(152.5f + 12, 212.5f - 85);
    EXPECT_LT(beside[0], 120) << "the dial beside the needle";
    const Rgb below = RgbAt(152.5f, 212.5f + 85);
    EXPECT_LT(below[0], 120) << "nothing where the needle of 0 would not be either";
}

TEST_F(WidgetPixels, BarsInTheSeriesColoursUpToTheirSpeed) {
    // Ten blocks: one group each, on 20 slots of 10 units over the plot (60 .. 260).
    BenchmarkStatus status;
    status.parameters.iterations = 5;
    status.readBlockSpeeds.assign(10, 1000.0);
    status.writeBlockSpeeds.assign(10, 500.0);
    status.writeResults.resize(1);
    BenchmarkInterface::Result progress;
    BenchmarkGraphData data;
    data.status = &status;
    data.progress = &progress;
    data.runStarted = true;
    GuiRect windowRect{0, 0, kW, kH};
    bool shown = true;
    Draw([&] {
        AddWindow("Main", &windowRect, &shown, 0, nvgRGBA(28, 30, 34, 255));
        AddBenchmarkGraph(&data, 0, {20, 40, 280, 320});
    });
    // The graph view at (20, 30, 280, 310): plot from y 70 (speed 1000) to y 300 (0).
    const Rgb read = RgbAt(65, 100);  // slot 0: read at full height
    const Rgb write = RgbAt(75, 250); // slot 1: write at half height
    const Rgb above = RgbAt(75, 150); // above the write bar
    EXPECT_GT(read[2], read[0] + 80) << "read bars are cyan-blue";
    EXPECT_GT(read[1], 90);
    EXPECT_GT(write[0], write[2] + 80) << "write bars are amber";
    EXPECT_GT(write[1], 90);
    EXPECT_LT(above[1], 40) << "the panel above the half-height bar";
}

TEST_F(WidgetPixels, GuidelineBoxGreenWhenMetRedWhenNot) {
    GraphState g;
    g.paddingX = 60;
    g.paddingY = 60;
    g.yAxisMin = 0;
    g.yAxisMax = 1000;
    // The first marker (63 MB/s) stands at 380 - 0.0633 * 320; its box starts at x 70, 9 above its line.
    const float boxY = 380 - 0.0633f * 320 - 9;
    for (const auto& [reference, want] :
         {std::pair<double, Rgb>{1000, {128, 255, 128}}, {0, {255, 128, 128}}}) {
        g.referenceSpeed = reference;
        Draw([&] {
            nvgFontFace(vg, "sans");
            PaintPerformanceGuidelines(vg, g, 0, 0, 760, 440);
        });
        EXPECT_TRUE(Near(RgbAt(72, boxY + 9), want)) << "reference " << reference;
    }
}

} // namespace
