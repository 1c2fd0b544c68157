// One button state of each window as pixels: the windows drawn through the toolkit and nanovg on the
// rendering layer's OpenGL renderer, headless on EGL surfaceless Mesa, and the back buffer probed.
#include "app/windows/windows.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>

#include "app/widgets/app_widgets.h"
#include "bgfx/bgfx.h"
#include "gl_pixels.h"
#include "toolkit/gui.h"

namespace {

constexpr int kW = 860;
constexpr int kH = 620;
constexpr int kTolerance = 12;

using glpixels::Rgb;

// A button's face away from its icon and text: the fill under the button's faint white-to-black
// gradient (alpha 32), which at mid-height is grey 127.5.
Rgb ButtonFace(const NVGcolor& fill) {
    Rgb rgb{};
    for (int i = 0; i < 3; ++i) {
        const double a = 32.0 / 255.0;
        rgb[static_cast<size_t>(i)] = static_cast<int>(fill.rgba[i] * 255.0 * (1 - a) + 127.5 * a + 0.5);
    }
    return rgb;
}

::testing::AssertionResult Near(const Rgb& got, const Rgb& want) {
    return glpixels::Near(got, want, kTolerance);
}

class WindowsPixels : public glpixels::GlPixelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start(kW, kH, 0x303030ff));
        LoadFont("sans", "roboto-regular.ttf");
        LoadFont("sans-bold", "roboto-bold.ttf");
        LoadFont("icons", "entypo.ttf");
        GetGuiContext() = GuiContext{};
        SetThemeColors(kDefaultColorTheme);
        RegisterStockWidgetTypes();
        RegisterAppWidgetTypes();
    }
    void TearDown() override {
        GetGuiContext().nvg = nullptr;
        GlPixelTest::TearDown();
    }
    // Two toolkit frames of the windows (the second one shows what the first laid out), the last one
    // read back.
    void Draw(const std::function<void()>& declare) {
        for (int frame = 0; frame < 2; ++frame) {
            SetGuiInput(-1000, -1000, 0, false, -1, 1.0f, 1.0f + frame / 60.0f, kW, kH);
            bgfx::setViewRect(0, 0, 0, kW, kH);
            bgfx::touch(0);
            nvgBeginFrame(vg, kW, kH, 1.0f);
            BeginGuiFrame(vg);
            declare();
            FinishGuiFrame();
            nvgEndFrame(vg);
            bgfx::frame();
        }
        KeepCapture();
    }

    // Pixels of the region (x, y, w, h) within `tolerance` of `colour`: the text of a label in that
    // colour, as the cores of its glyphs.
    int PixelsNear(float x, float y, float w, float h, const NVGcolor& colour, int tolerance = 40) const {
        const Rgb want{static_cast<int>(colour.r * 255 + 0.5f), static_cast<int>(colour.g * 255 + 0.5f),
                       static_cast<int>(colour.b * 255 + 0.5f)};
        int count = 0;
        for (float py = y; py < y + h; ++py) {
            for (float px = x; px < x + w; ++px) {
                count += glpixels::Near(RgbAt(px, py), want, tolerance) ? 1 : 0;
            }
        }
        return count;
    }

    AppState state;
    bool shown = true;
};

const NVGcolor kGrey = nvgRGBA(32, 32, 32, 255);

TEST_F(WindowsPixels, MainWindowStartIsGreyWithoutADisk) {
    Draw([&] { DrawMainWindow(state, kW, kH, 1.0f); });
    const NVGcolor click = GetThemeColors()[0];
    EXPECT_TRUE(Near(RgbAt(26, 580), ButtonFace(kGrey))) << "Start benchmark, disabled";
    EXPECT_TRUE(Near(RgbAt(306, 580), ButtonFace(kGrey))) << "SMART Status, disabled";
    EXPECT_TRUE(Near(RgbAt(kW / 2 - 104, 380), ButtonFace(GetThemeColors()[1]))) << "Benchmark parameters";
    EXPECT_FALSE(Near(RgbAt(26, 580), ButtonFace(click)));
}

TEST_F(WindowsPixels, MainWindowStartTakesTheClickColourWithATestFolder) {
    Disk disk;
    disk.identifier = "vda";
    disk.SMARTStatus = "Verified";
    Volume v;
    v.writable = true;
    v.freeSpace = 1ull << 40;
    v.resolvedPath = "/var/tmp/";
    disk.volumes = {v};
    state.diskList.disks = {disk};
    Draw([&] { DrawMainWindow(state, kW, kH, 1.0f); });
    EXPECT_TRUE(Near(RgbAt(26, 580), ButtonFace(GetThemeColors()[0]))) << "Start benchmark, enabled";
    EXPECT_TRUE(Near(RgbAt(306, 580), ButtonFace(GetThemeColors()[0]))) << "SMART Status, enabled";
    EXPECT_TRUE(Near(RgbAt(586, 580), ButtonFace(kGrey))) << "Benchmark Results, no speeds yet";
}

// The version text stands in the main window's title bar (right of the title) and in the settings
// window's band above the scale buttons, in the accent colour; the places around it keep their own.
TEST_F(WindowsPixels, VersionTextInTheMainAndSettingsWindows) {
    const NVGcolor accent = GetThemeColors()[1];
    Draw([&] { DrawMainWindow(state, kW, kH, 1.0f); });
    EXPECT_GT(PixelsNear(kW - 230, 4, 220, 22, accent), 60) << "version text in the main window's title bar";
    EXPECT_EQ(PixelsNear(20, 4, 250, 22, accent), 0) << "nothing in the accent colour left of the title";

    Draw([&] { DrawSettingsWindow(state, &shown, kW, kH); });
    const float x = kW / 2.0f - 180, y = kH / 2.0f - 190;
    EXPECT_GT(PixelsNear(x + 20, y + 52, 320, 26, accent), 60) << "version text above the scale buttons";
    // The text is centred in the band: its pixels lie on both sides of the middle.
    EXPECT_GT(PixelsNear(x + 20, y + 52, 160, 26, accent), 20);
    EXPECT_GT(PixelsNear(x + 180, y + 52, 160, 26, accent), 20);
}

TEST_F(WindowsPixels, ParametersDefaultsInTheClickColour) {
    Draw([&] { DrawParametersWindow(state, &shown, kW, kH); });
    const float x = kW / 2.0f - 160, y = kH / 2.0f - 225;
    EXPECT_TRUE(Near(RgbAt(x + 206, y + 415), ButtonFace(GetThemeColors()[0])));
}

TEST_F(WindowsPixels, SmartExportInTheClickColourWithAReport) {
    Disk disk;
    disk.identifier = "vda";
    disk.smartReport = "{\n    \"model_name\": \"Fixture\"\n}";
    state.diskList.disks = {disk};
    Draw([&] { DrawSmartWindow(state, &shown, kW, kH); });
    const float x = kW / 2.0f - 200, y = kH / 2.0f - 200;
    EXPECT_TRUE(Near(RgbAt(x + 276, y + 375), ButtonFace(GetThemeColors()[0])));
}

TEST_F(WindowsPixels, ResultsExportGreyAfterAStoppedRun) {
    BenchmarkStatus run;
    run.stopped = true;
    run.writeResults.resize(5);
    run.readResults.resize(5);
    run.resultsJson = "{}";
    run.serverId = "id";
    state.status = &run;
    Draw([&] { DrawResultsWindow(state, &shown, kW, kH); });
    const float x = kW / 2.0f - 380, y = kH / 2.0f - 260;
    EXPECT_TRUE(Near(RgbAt(x + 406, y + 480), ButtonFace(kGrey))) << "Export";
    EXPECT_TRUE(Near(RgbAt(x + 735, y + 480), ButtonFace(kGrey))) << "Compare, right of its text";
    state.status = nullptr;
}

TEST_F(WindowsPixels, SettingsScaleButtonsInTheAccentColour) {
    Draw([&] { DrawSettingsWindow(state, &shown, kW, kH); });
    const float x = kW / 2.0f - 180, y = kH / 2.0f - 190;
    EXPECT_TRUE(Near(RgbAt(x + 26, y + 115), ButtonFace(GetThemeColors()[1]))) << "Small";
    EXPECT_TRUE(Near(RgbAt(x + 26, y + 305), ButtonFace(GetThemeColors()[0]))) << "Credits";
}

} // namespace
