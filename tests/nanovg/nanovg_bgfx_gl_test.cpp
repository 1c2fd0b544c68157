// nanovg through the backend, the layer and OpenGL on EGL surfaceless Mesa: pixels read back and probed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gl_pixels.h"
#include "nanovg/nanovg_additions.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 120;
constexpr int kTolerance = 8;

using glpixels::Rgba;

// The test environment's folders; the build's own paths when the variables are not set.
std::string envOr(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

::testing::AssertionResult near(const Rgba& got, const Rgba& want) {
    return glpixels::Near(got, want, kTolerance);
}

class NanovgGl : public glpixels::GlPixelTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(kW, kH, 0x000000ff)); }
    void begin() { nvgBeginFrame(vg, kW, kH, 1.0f); }
    // Ends the frame, renders it and keeps the read-back pixels.
    void end() {
        nvgEndFrame(vg);
        EndFrame();
    }
    uint8_t stencil(int x, int y) const { return capture->stencil[size_t(y) * kW + x]; }
};

TEST_F(NanovgGl, ClearAndConvexFill) {
    begin();
    nvgBeginPath(vg);
    nvgRect(vg, 20, 10, 40, 30);
    nvgFillColor(vg, nvgRGBA(255, 0, 0, 255));
    nvgFill(vg);
    end();
    EXPECT_TRUE(near(RgbaAt(40, 25), {255, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(5, 5), {0, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(100, 100), {0, 0, 0, 255}));
    // Top-left origin: the rectangle is near the top of the image.
    EXPECT_TRUE(near(RgbaAt(40, 12), {255, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(40, 45), {0, 0, 0, 255}));
}

TEST_F(NanovgGl, ConcaveNotchStaysEmptyAndStencilIsClearAfter) {
    begin();
    // An L: the notch at the top right of its bounds must stay clear.
    nvgBeginPath(vg);
    nvgMoveTo(vg, 20, 20);
    nvgLineTo(vg, 100, 20);
    nvgLineTo(vg, 100, 40);
    nvgLineTo(vg, 40, 40);
    nvgLineTo(vg, 40, 100);
    nvgLineTo(vg, 20, 100);
    nvgClosePath(vg);
    nvgFillColor(vg, nvgRGBA(0, 255, 0, 255));
    nvgFill(vg);
    // A shape with a hole (two paths): the hole stays clear.
    nvgBeginPath(vg);
    nvgRect(vg, 110, 60, 40, 40);
    nvgRect(vg, 120, 70, 20, 20);
    nvgPathWinding(vg, NVG_HOLE);
    nvgFillColor(vg, nvgRGBA(0, 0, 255, 255));
    nvgFill(vg);
    end();
    EXPECT_TRUE(near(RgbaAt(30, 60), {0, 255, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(80, 30), {0, 255, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(70, 70), {0, 0, 0, 255})); // the notch
    EXPECT_TRUE(near(RgbaAt(113, 80), {0, 0, 255, 255}));
    EXPECT_TRUE(near(RgbaAt(130, 80), {0, 0, 0, 255})); // the hole
    for (int y = 0; y < kH; y += 3) {
        for (int x = 0; x < kW; x += 3) {
            ASSERT_EQ(stencil(x, y), 0) << x << "," << y;
        }
    }
}

TEST_F(NanovgGl, ScissorClipsFills) {
    begin();
    nvgScissor(vg, 40, 30, 30, 20);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, kW, kH);
    nvgFillColor(vg, nvgRGBA(255, 255, 0, 255));
    nvgFill(vg);
    end();
    EXPECT_TRUE(near(RgbaAt(55, 40), {255, 255, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(35, 40), {0, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(75, 40), {0, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(55, 25), {0, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(55, 55), {0, 0, 0, 255}));
}

TEST_F(NanovgGl, PremultipliedAndStraightImagesAndTint) {
    // Half-transparent red: straight (255,0,0,128) and premultiplied (128,0,0,128).
    std::vector<uint8_t> straight(8 * 8 * 4), premul(8 * 8 * 4), white(8 * 8 * 4, 255);
    for (size_t i = 0; i < straight.size(); i += 4) {
        straight[i] = 255;
        straight[i + 3] = 128;
        premul[i] = 128;
        premul[i + 3] = 128;
    }
    const int a = nvgCreateImageRGBA(vg, 8, 8, 0, straight.data());
    const int b = nvgCreateImageRGBA(vg, 8, 8, NVG_IMAGE_PREMULTIPLIED, premul.data());
    const int c = nvgCreateImageRGBA(vg, 8, 8, 0, white.data());
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    begin();
    auto drawImage = [this](int image, float x, float alpha) {
        nvgBeginPath(vg);
        nvgRect(vg, x, 20, 30, 30);
        nvgFillPaint(vg, nvgImagePattern(vg, x, 20, 30, 30, 0, image, alpha));
        nvgFill(vg);
    };
    drawImage(a, 10, 1.0f);
    drawImage(b, 50, 1.0f);
    nvgSetImageTint(0, 0, 1);
    drawImage(c, 90, 0.5f);
    nvgSetImageTint(1, 1, 1);
    end();
    // Both red images blend to the same colour over black.
    EXPECT_TRUE(near(RgbaAt(25, 35), {128, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(65, 35), {128, 0, 0, 255}));
    // White tinted blue at alpha 0.5: (0, 0, 0.5, 0.5) premultiplied over black.
    EXPECT_TRUE(near(RgbaAt(105, 35), {0, 0, 128, 255}));
}

TEST_F(NanovgGl, TextRenders) {
    ASSERT_NO_FATAL_FAILURE(LoadFont("sans", "roboto-regular.ttf"));
    begin();
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 40.0f);
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    nvgText(vg, 10, 10, "HHHH", nullptr);
    end();
    int lit = 0;
    for (int y = 10; y < 60; ++y) {
        for (int x = 10; x < 150; ++x) {
            lit += RgbaAt(x, y)[0] > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 300); // glyph strokes are there
    EXPECT_TRUE(near(RgbaAt(150, 100), {0, 0, 0, 255}));
    // The left stem of the first H is solid white.
    bool stem = false;
    for (int x = 10; x < 25 && !stem; ++x) {
        stem = near(RgbaAt(x, 35), {255, 255, 255, 255});
    }
    EXPECT_TRUE(stem);
}

// Every kind of draw, once plain and once under a rotated scissor: the specialised forms of the fill
// program must draw what the general form draws, pixel for pixel (one step of rounding allowed).
TEST_F(NanovgGl, SpecialisedFormsDrawWhatTheGeneralProgramDraws) {
    ASSERT_NO_FATAL_FAILURE(LoadFont("sans", "roboto-regular.ttf"));
    std::vector<uint8_t> checker(8 * 8 * 4);
    for (int i = 0; i < 64; ++i) {
        const bool on = ((i / 8) + i) % 2 == 0;
        checker[i * 4 + 0] = on ? 255 : 40;
        checker[i * 4 + 1] = uint8_t(i * 4);
        checker[i * 4 + 2] = 90;
        checker[i * 4 + 3] = on ? 255 : 100;
    }
    const int straight = nvgCreateImageRGBA(vg, 8, 8, NVG_IMAGE_REPEATX | NVG_IMAGE_REPEATY, checker.data());
    const int premultiplied = nvgCreateImageRGBA(vg, 8, 8, NVG_IMAGE_PREMULTIPLIED, checker.data());
    const int stretched = nvgCreateImageRGBA(vg, 8, 8, 0, checker.data());
    ASSERT_GT(straight, 0);
    ASSERT_GT(premultiplied, 0);
    ASSERT_GT(stretched, 0);

    auto scene = [&] {
        begin();
        for (int pass = 0; pass < 2; ++pass) {
            nvgSave(vg);
            if (pass == 1) {
                nvgTranslate(vg, 0, 60);
                nvgRotate(vg, 0.05f);
                nvgScissor(vg, 8, 4, 140, 44);
            }
            nvgBeginPath(vg); // single colour, convex: fan and fringe
            nvgRoundedRect(vg, 4.3f, 3.7f, 30, 20, 5);
            nvgFillColor(vg, nvgRGBA(200, 60, 30, 220));
            nvgFill(vg);
            nvgBeginPath(vg); // single colour with a hole: stencil, fringe, cover quad
            nvgRect(vg, 38, 4, 24, 24);
            nvgCircle(vg, 50, 16, 6);
            nvgPathWinding(vg, NVG_HOLE);
            nvgFillColor(vg, nvgRGBA(40, 200, 90, 255));
            nvgFill(vg);
            nvgBeginPath(vg); // box gradient, linear gradient, radial gradient
            nvgRect(vg, 66, 2, 28, 26);
            nvgFillPaint(vg, nvgBoxGradient(vg, 70, 6, 20, 18, 4, 6, nvgRGBA(255, 255, 255, 255),
                                            nvgRGBA(0, 0, 80, 60)));
            nvgFill(vg);
            nvgBeginPath(vg);
            nvgEllipse(vg, 110, 14, 14, 11);
            nvgFillPaint(
                vg, nvgLinearGradient(vg, 96, 0, 124, 28, nvgRGBA(255, 0, 0, 255), nvgRGBA(0, 0, 255, 128)));
            nvgFill(vg);
            nvgBeginPath(vg);
            nvgRect(vg, 128, 2, 28, 26);
            nvgFillPaint(
                vg, nvgRadialGradient(vg, 142, 15, 3, 13, nvgRGBA(255, 255, 0, 255), nvgRGBA(0, 80, 0, 0)));
            nvgFill(vg);
            nvgBeginPath(vg); // strokes: single colour and gradient
            nvgMoveTo(vg, 4, 30);
            nvgBezierTo(vg, 30, 50, 60, 20, 90, 44);
            nvgStrokeWidth(vg, 3.5f);
            nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 200));
            nvgStroke(vg);
            nvgBeginPath(vg);
            nvgMoveTo(vg, 4, 46);
            nvgLineTo(vg, 90, 32);
            nvgStrokeWidth(vg, 1.0f);
            nvgStrokePaint(
                vg, nvgLinearGradient(vg, 4, 0, 90, 0, nvgRGBA(0, 255, 255, 255), nvgRGBA(255, 0, 255, 255)));
            nvgStroke(vg);
            // Image patterns: repeated straight alpha, premultiplied, stretched; the alpha-only texture
            // of the font atlas is drawn by the text below.
            const int images[3] = {straight, premultiplied, stretched};
            for (int i = 0; i < 3; ++i) {
                const float x = 96 + i * 20.5f;
                nvgBeginPath(vg);
                nvgRoundedRect(vg, x, 31, 18, 16, 3);
                const float size = i == 2 ? 18.0f : 5.5f;
                nvgFillPaint(vg, nvgImagePattern(vg, x, 31, size, size, 0.3f, images[i], 0.8f));
                nvgFill(vg);
            }
            nvgFontFace(vg, "sans"); // textured triangles
            nvgFontSize(vg, 13.0f);
            nvgFillColor(vg, nvgRGBA(255, 230, 120, 255));
            nvgText(vg, 20, 56, "Write 1234.5 MB/s", nullptr);
            nvgRestore(vg);
        }
        end();
        return std::vector<uint8_t>(capture->rgba.begin(), capture->rgba.end());
    };

    auto* gl = static_cast<NanovgBgfxContext*>(nvgInternalParams(vg)->userPtr);
    gl->generalProgramOnly = 1;
    const std::vector<uint8_t> general = scene();
    gl->generalProgramOnly = 0;
    std::vector<uint8_t> specialised;
    for (int frame = 0; frame < 20; ++frame) { // one form is made a frame: until all the scene's are
        specialised = scene();
    }
    int formsMade = 0;
    for (bgfx::ProgramHandle program : gl->forms) {
        formsMade += bgfx::isValid(program) ? 1 : 0;
    }
    EXPECT_GE(formsMade, 12); // the scene reached most forms, not the general program
    ASSERT_EQ(general.size(), specialised.size());
    int drawn = 0;
    for (size_t i = 0; i < general.size(); i += 4) {
        const int x = int(i / 4) % kW;
        const int y = int(i / 4) / kW;
        drawn += general[i] + general[i + 1] + general[i + 2] > 0 ? 1 : 0;
        for (size_t c = 0; c < 4; ++c) {
            ASSERT_LE(std::abs(int(general[i + c]) - int(specialised[i + c])), 1)
                << "pixel " << x << "," << y << " channel " << c;
        }
    }
    EXPECT_GT(drawn, kW * kH / 3); // the scene covers much of the frame
}

TEST_F(NanovgGl, ScreenShotIsWrittenAsPng) {
    const std::string dir = envOr("VELTRIM_BINARY_DIR", VT_TEST_BINARY_DIR) + "/test-tmp/nanovg-gl-shot-" +
                            std::to_string(getpid());
    const std::string path = dir + "/temp/screenshot-1";
    begin();
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, 80, 120);
    nvgFillColor(vg, nvgRGBA(255, 0, 0, 255));
    nvgFill(vg);
    bgfx::requestScreenShot(BGFX_INVALID_HANDLE, path.c_str());
    end();
    FILE* f = fopen((path + ".png").c_str(), "rb");
    ASSERT_NE(f, nullptr) << "the folder is made and the file written";
    unsigned char sig[8] = {};
    EXPECT_EQ(fread(sig, 1, 8, f), 8u);
    fclose(f);
    EXPECT_EQ(sig[1], 'P');
    EXPECT_EQ(sig[2], 'N');
    EXPECT_EQ(sig[3], 'G');
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

// The program's arrangement: the main thread renders, the application thread records.
TEST(NanovgGlThreads, HandOffAcrossTwoThreadsForManyFrames) {
    ASSERT_EQ(bgfx::renderFrame(), bgfx::RenderFrame::NoContext);
    constexpr int kFrames = 120;
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    std::vector<uint32_t> seen;
    bgfx::setFrameObserver([](const bgfx::Frame& f,
                              void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(f.number); },
                           &seen);
    std::thread app([&] {
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.resolution.width = kW;
        init.resolution.height = kH;
        init.resolution.reset = BGFX_RESET_CAPTURE;
        if (bgfx::init(init)) {
            bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x000000ff, 1.0f, 0);
            NVGcontext* vg = createNanovgContext(1, 0);
            bgfx::setViewMode(0, bgfx::ViewMode::Sequential);
            ok = vg != nullptr;
            for (int i = 0; vg != nullptr && i < kFrames; ++i) {
                nvgBeginFrame(vg, kW, kH, 1.0f);
                nvgBeginPath(vg);
                nvgRect(vg, float(i % 100), 10, 20, 20); // moves one pixel per frame
                nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
                nvgFill(vg);
                nvgEndFrame(vg);
                bgfx::touch(0);
                bgfx::frame();
            }
            if (vg != nullptr) {
                deleteNanovgContext(vg);
            }
            bgfx::shutdown();
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const bgfx::RenderFrame::Enum r = bgfx::renderFrame(50);
        if (done && r == bgfx::RenderFrame::NoContext) {
            break;
        }
    }
    app.join();
    bgfx::setFrameObserver(nullptr, nullptr);
    ASSERT_TRUE(done) << "no deadlock at shutdown";
    ASSERT_TRUE(ok);
    ASSERT_EQ(seen.size(), size_t(kFrames));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i);
    }
    // The last drawn frame's rectangle starts at x = (kFrames - 1) % 100.
    auto capture = bgfx::getLastCapture();
    ASSERT_TRUE(capture);
    const int x0 = (kFrames - 1) % 100;
    EXPECT_GT(capture->rgba[(size_t(20) * kW + x0 + 10) * 4], 200);
    EXPECT_LT(capture->rgba[(size_t(20) * kW + x0 + 25) * 4], 50);
}

} // namespace
