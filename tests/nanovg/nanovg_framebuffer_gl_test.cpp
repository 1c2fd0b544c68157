// nanovg drawn into an offscreen framebuffer and composited as an image, on OpenGL (EGL surfaceless
// Mesa): orientation and premultiplied alpha by pixel probe.
#include <gtest/gtest.h>

#include "gl_pixels.h"
#include "nanovg/nanovg_additions.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 120;
constexpr int kFb = 40;
constexpr bgfx::ViewId kFbView = 0; // drawn before the screen's view, so its texture is ready
constexpr bgfx::ViewId kScreenView = 1;
constexpr int kTolerance = 3;

using glpixels::Rgba;

::testing::AssertionResult near(const Rgba& got, const Rgba& want) {
    return glpixels::Near(got, want, kTolerance);
}

class NanovgFramebufferGl : public glpixels::GlPixelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start(kW, kH, 0x0000ffff, kScreenView));
        fb = createNanovgFramebufferOnView(vg, kFb, kFb, 0, kFbView);
        ASSERT_NE(fb, nullptr);
        // Cleared transparent, so what is composited is what was drawn.
        bgfx::setViewClear(kFbView, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x00000000, 1.0f, 0);
        nvgSetImageTint(1, 1, 1);
    }
    void TearDown() override {
        deleteNanovgFramebuffer(fb);
        GlPixelTest::TearDown();
    }
    // Draws `content` into the framebuffer, then the framebuffer's image at (x, y) on the screen.
    template <typename Fn> void drawComposited(float x, float y, Fn content) {
        bindNanovgFramebuffer(fb);
        nvgBeginFrame(vg, kFb, kFb, 1.0f);
        content();
        nvgEndFrame(vg);
        bindNanovgFramebuffer(nullptr);
        ASSERT_EQ(getNanovgViewId(vg), kScreenView);

        nvgBeginFrame(vg, kW, kH, 1.0f);
        nvgBeginPath(vg);
        nvgRect(vg, x, y, kFb, kFb);
        nvgFillPaint(vg, nvgImagePattern(vg, x, y, kFb, kFb, 0, fb->image, 1.0f));
        nvgFill(vg);
        nvgEndFrame(vg);
        EndFrame(kScreenView);
    }
    void rect(float x, float y, float w, float h, NVGcolor c) {
        nvgBeginPath(vg);
        nvgRect(vg, x, y, w, h);
        nvgFillColor(vg, c);
        nvgFill(vg);
    }

    NanovgFramebuffer* fb = nullptr;
};

TEST_F(NanovgFramebufferGl, ShapesKeepTheirPlaceWhenComposited) {
    drawComposited(60, 30, [this] {
        rect(0, 0, 10, 10, nvgRGBA(255, 0, 0, 255));   // top left
        rect(30, 30, 10, 10, nvgRGBA(0, 255, 0, 255)); // bottom right
    });
    EXPECT_TRUE(near(RgbaAt(64, 34), {255, 0, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(95, 65), {0, 255, 0, 255}));
    EXPECT_TRUE(near(RgbaAt(64, 65), {0, 0, 255, 255})); // bottom left: nothing drawn, the screen shows
    EXPECT_TRUE(near(RgbaAt(95, 34), {0, 0, 255, 255})); // top right: nothing drawn
    EXPECT_TRUE(near(RgbaAt(30, 34), {0, 0, 255, 255})); // outside the image
}

TEST_F(NanovgFramebufferGl, HalfTransparentContentCompositesAsPremultiplied) {
    // Half-transparent red over blue: red 128 and blue 127 when the stored colour is taken as
    // premultiplied; taken as straight alpha it would lose half its red (64).
    drawComposited(60, 30, [this] { rect(0, 0, kFb, kFb, nvgRGBA(255, 0, 0, 128)); });
    EXPECT_TRUE(near(RgbaAt(80, 50), {128, 0, 127, 255}));
    // Transparent framebuffer pixels leave the screen as it was.
    drawComposited(60, 30, [this] { rect(0, 0, 10, 10, nvgRGBA(255, 255, 255, 255)); });
    EXPECT_TRUE(near(RgbaAt(80, 50), {0, 0, 255, 255}));
    EXPECT_TRUE(near(RgbaAt(62, 32), {255, 255, 255, 255}));
}

} // namespace
