// nanovg drawn into an offscreen framebuffer and composited as an image, on OpenGL (EGL surfaceless
// Mesa): orientation and premultiplied alpha by pixel probe.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "nanovg/nanovg_additions.h"
#include "nanovg/nanovg_bgfx.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 120;
constexpr int kFb = 40;
constexpr bgfx::ViewId kFbView = 0; // drawn before the screen's view, so its texture is ready
constexpr bgfx::ViewId kScreenView = 1;
constexpr int kTolerance = 3;

using Rgba = std::array<int, 4>;

::testing::AssertionResult near(const Rgba& got, const Rgba& want) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(got[i] - want[i]) > kTolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << "), want ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

class NanovgFramebufferGl : public ::testing::Test {
protected:
    void SetUp() override {
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.resolution.width = kW;
        init.resolution.height = kH;
        init.resolution.reset = BGFX_RESET_CAPTURE;
        ASSERT_TRUE(bgfx::init(init)) << "OpenGL on EGL surfaceless is needed (Mesa)";
        bgfx::setViewClear(kScreenView, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x0000ffff, 1.0f, 0);
        bgfx::setViewMode(kScreenView, bgfx::ViewMode::Sequential);
        vg = createNanovgContext(1, kScreenView);
        ASSERT_NE(vg, nullptr);
        fb = createNanovgFramebufferOnView(vg, kFb, kFb, 0, kFbView);
        ASSERT_NE(fb, nullptr);
        // Cleared transparent, so what is composited is what was drawn.
        bgfx::setViewClear(kFbView, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x00000000, 1.0f, 0);
        nvgSetImageTint(1, 1, 1);
    }
    void TearDown() override {
        deleteNanovgFramebuffer(fb);
        if (vg != nullptr) {
            deleteNanovgContext(vg);
        }
        bgfx::shutdown();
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
        bgfx::touch(kScreenView);
        bgfx::frame();
        capture = bgfx::getLastCapture();
        ASSERT_TRUE(capture);
    }
    void rect(float x, float y, float w, float h, NVGcolor c) {
        nvgBeginPath(vg);
        nvgRect(vg, x, y, w, h);
        nvgFillColor(vg, c);
        nvgFill(vg);
    }
    Rgba px(int x, int y) const {
        const uint8_t* p = &capture->rgba[(size_t(y) * kW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    NVGcontext* vg = nullptr;
    NanovgFramebuffer* fb = nullptr;
    std::shared_ptr<const bgfx::BackBufferCapture> capture;
};

TEST_F(NanovgFramebufferGl, ShapesKeepTheirPlaceWhenComposited) {
    drawComposited(60, 30, [this] {
        rect(0, 0, 10, 10, nvgRGBA(255, 0, 0, 255));   // top left
        rect(30, 30, 10, 10, nvgRGBA(0, 255, 0, 255)); // bottom right
    });
    EXPECT_TRUE(near(px(64, 34), {255, 0, 0, 255}));
    EXPECT_TRUE(near(px(95, 65), {0, 255, 0, 255}));
    EXPECT_TRUE(near(px(64, 65), {0, 0, 255, 255})); // bottom left: nothing drawn, the screen shows
    EXPECT_TRUE(near(px(95, 34), {0, 0, 255, 255})); // top right: nothing drawn
    EXPECT_TRUE(near(px(30, 34), {0, 0, 255, 255})); // outside the image
}

TEST_F(NanovgFramebufferGl, HalfTransparentContentCompositesAsPremultiplied) {
    // Half-transparent red over blue: red 128 and blue 127 when the stored colour is taken as
    // premultiplied; taken as straight alpha it would lose half its red (64).
    drawComposited(60, 30, [this] { rect(0, 0, kFb, kFb, nvgRGBA(255, 0, 0, 128)); });
    EXPECT_TRUE(near(px(80, 50), {128, 0, 127, 255}));
    // Transparent framebuffer pixels leave the screen as it was.
    drawComposited(60, 30, [this] { rect(0, 0, 10, 10, nvgRGBA(255, 255, 255, 255)); });
    EXPECT_TRUE(near(px(80, 50), {0, 0, 255, 255}));
    EXPECT_TRUE(near(px(62, 32), {255, 255, 255, 255}));
}

} // namespace
