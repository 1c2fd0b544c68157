// The graph widget's bars and lines as pixels: nanovg through the rendering layer on OpenGL, headless on
// EGL surfaceless Mesa, the back buffer read after the frame and probed.
#include "gl_pixels.h"
#include "toolkit/graph_state.h"
#include "toolkit/gui.h"
#include "toolkit/widget_painters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kW = 200;
constexpr int kH = 150;
constexpr int kTolerance = 10;

using glpixels::Rgba;

// Colour channels only: the alpha channel is not compared.
::testing::AssertionResult Near(const Rgba& got, const Rgba& want) {
    return glpixels::Near(got, want, kTolerance, 3);
}

class WidgetsPixels : public glpixels::GlPixelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start(kW, kH, 0x000000ff));
        GetGuiContext() = GuiContext{};
    }
    void TearDown() override {
        GetGuiContext().nvg = nullptr;
        GlPixelTest::TearDown();
    }
    // Draws the graph over the whole view and keeps the pixels.
    void Draw(GraphState& g) {
        bgfx::setViewRect(0, 0, 0, kW, kH);
        nvgBeginFrame(vg, kW, kH, 1.0f);
        GetGuiContext().nvg = vg;
        WidgetDesc desc;
        desc.data = &g;
        desc.rect = GuiRect{0, 0, kW, kH};
        DrawGraphViewWidget(desc, false, false);
        nvgEndFrame(vg);
        EndFrame();
    }
};

GraphSeries Series(NVGcolor colour, std::vector<double> normalized) {
    GraphSeries s;
    s.colour = colour;
    s.values.assign(normalized.size(), 1.0);
    s.normalizedValues = std::move(normalized);
    return s;
}

TEST_F(WidgetsPixels, BarsFillTheirInterleavedSlotsUpToTheirValue) {
    // Plot area (20, 20, 160, 110); four slots of 40 units; the first series owns slots 0 and 2.
    GraphState g;
    g.style = 1;
    g.paddingX = g.paddingY = 20;
    g.series = {Series(nvgRGBA(255, 0, 0, 255), {1.0, 0, 0.25, 0}),
                Series(nvgRGBA(0, 0, 255, 255), {0, 0.5, 0, 1.0})};
    Draw(g);
    const Rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, black = {0, 0, 0, 255};
    EXPECT_TRUE(Near(RgbaAt(40, 40), red)) << "slot 0, full height";
    EXPECT_TRUE(Near(RgbaAt(40, 125), red));
    EXPECT_TRUE(Near(RgbaAt(23, 100), red)) << "a bar fills its slot's width";
    EXPECT_TRUE(Near(RgbaAt(80, 100), blue)) << "slot 1, half height";
    EXPECT_TRUE(Near(RgbaAt(80, 60), black)) << "above the half-height bar";
    EXPECT_TRUE(Near(RgbaAt(120, 120), red)) << "slot 2, a quarter";
    EXPECT_TRUE(Near(RgbaAt(120, 90), black));
    EXPECT_TRUE(Near(RgbaAt(160, 30), blue)) << "slot 3, full height";
    EXPECT_TRUE(Near(RgbaAt(100, 140), black)) << "below the plot area";
    EXPECT_TRUE(Near(RgbaAt(10, 60), black)) << "left margin";
}

TEST_F(WidgetsPixels, LineRunsThroughItsPointsAndFillsBelowWhenAsked) {
    // Two points: (20, 108) and (180, 42); the smooth curve passes the midpoint (100, 75).
    GraphState g;
    g.style = 0;
    g.paddingX = g.paddingY = 20;
    g.series = {Series(nvgRGBA(0, 255, 0, 255), {0.2, 0.8})};
    Draw(g);
    const Rgba green = {0, 255, 0, 255}, black = {0, 0, 0, 255};
    EXPECT_TRUE(Near(RgbaAt(100, 75), green)) << "midpoint of the curve";
    EXPECT_TRUE(Near(RgbaAt(100, 45), black)) << "above the curve";
    EXPECT_TRUE(Near(RgbaAt(100, 110), black)) << "below it, without fill";
    EXPECT_TRUE(Near(RgbaAt(180, 42), {220, 220, 220, 255})) << "the point's light centre";

    g.fillUnderLine = true;
    Draw(g);
    const Rgba under = RgbaAt(100, 110);
    EXPECT_GT(under[1], 20) << "the fill tints the area below the curve";
    EXPECT_LT(under[1], 120);
    EXPECT_LT(under[0], 10);
    EXPECT_TRUE(Near(RgbaAt(100, 45), black)) << "nothing above the curve";
}

TEST_F(WidgetsPixels, NoPlotWidthDrawsNoSeries) {
    GraphState g;
    g.style = 1;
    g.paddingX = 100; // plot width 0
    g.paddingY = 20;
    g.series = {Series(nvgRGBA(255, 0, 0, 255), {1.0, 1.0})};
    Draw(g);
    for (int y = 0; y < kH; y += 5)
        for (int x = 0; x < kW; x += 5)
            ASSERT_LT(RgbaAt(x, y)[0], 8) << x << "," << y;
}

} // namespace
