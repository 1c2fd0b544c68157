// The OpenGL renderer on EGL surfaceless Mesa, through the layer's own calls: renderer choice, views,
// uniforms that persist, texture updates, state left by a stencil pass, and a failed start-up.
#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"

namespace {

// Size of the fixture's back buffer in pixels. px() also takes its row stride from kW, so it reads
// the right pixel only while the back buffer is kW wide.
constexpr uint16_t kW = 64;
constexpr uint16_t kH = 32;

const char kVs[] = "VSH\x01"
                   "#version 330 core\n"
                   "in vec2 a_position;\n"
                   "in vec2 a_texcoord0;\n"
                   "out vec2 v_uv;\n"
                   "void main() { v_uv = a_texcoord0; gl_Position = vec4(a_position, 0.0, 1.0); }\n";
// u_mode.x picks the source with a threshold of 0.5: 0 gives u_color, 1 gives the texture. The
// swizzle rrra spreads the one channel of an R8 texture over red, green and blue; GL reads its
// missing alpha as 1.
const char kFs[] = "FSH\x01"
                   "#version 330 core\n"
                   "uniform vec4 u_color;\n"
                   "uniform vec4 u_mode;\n"
                   "uniform sampler2D s_tex;\n"
                   "in vec2 v_uv;\n"
                   "out vec4 o_color;\n"
                   "void main() { o_color = u_mode.x > 0.5 ? texture(s_tex, v_uv).rrra : u_color; }\n";

using Rgba = std::array<int, 4>;

// Gives each test its own start-up and shutdown of the layer. A test sets uniforms with setMode()
// and setColor(), records draws with rect(), then calls frame(), which has to come before px()
// because px() reads the capture that frame() stores.
class GlRenderer : public ::testing::Test {
protected:
    // When an assertion here fails, GoogleTest skips the test body but still runs TearDown(), so
    // shutdown() can follow an init() that failed. The capture flag is there for getLastCapture(),
    // which the pixel checks depend on.
    void SetUp() override {
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.resolution.width = kW;
        init.resolution.height = kH;
        init.resolution.reset = BGFX_RESET_CAPTURE;
        ASSERT_TRUE(bgfx::init(init));
        layout.begin()
            .add(bgfx::Attrib::Position, 2, bgfx::AttribType::Float)
            .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
            .end();
        program = bgfx::createProgram(bgfx::createShader(bgfx::copy(kVs, sizeof(kVs) - 1)),
                                      bgfx::createShader(bgfx::copy(kFs, sizeof(kFs) - 1)), true);
        ASSERT_TRUE(bgfx::isValid(program));
        u_color = bgfx::createUniform("u_color", bgfx::UniformType::Vec4);
        u_mode = bgfx::createUniform("u_mode", bgfx::UniformType::Vec4);
        s_tex = bgfx::createUniform("s_tex", bgfx::UniformType::Sampler);
        bgfx::setViewRect(0, 0, 0, kW, kH);
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x000000ff, 1.0f, 0);
    }
    void TearDown() override { bgfx::shutdown(); }

    // A rectangle in normalised device coordinates, texture coordinates 0..1 across it.
    void rect(bgfx::ViewId view, float x0, float y0, float x1, float y1,
              uint64_t state = BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A,
              uint32_t stencil = BGFX_STENCIL_NONE) {
        bgfx::TransientVertexBuffer tvb;
        bgfx::allocTransientVertexBuffer(&tvb, 6, layout);
        ASSERT_EQ(tvb.size, 6u * 16);
        // Texture coordinate v is 0 at the top edge and 1 at the bottom, so the first row of
        // uploaded texture data appears at the top of the picture.
        const float v[6][4] = {{x0, y0, 0, 1}, {x1, y0, 1, 1}, {x1, y1, 1, 0},
                               {x0, y0, 0, 1}, {x1, y1, 1, 0}, {x0, y1, 0, 0}};
        memcpy(tvb.data, v, sizeof(v));
        bgfx::setVertexBuffer(0, &tvb);
        bgfx::setState(state);
        bgfx::setStencil(stencil);
        bgfx::submit(view, program);
    }
    void setColor(float r, float g, float b, float a) {
        const float c[4] = {r, g, b, a};
        bgfx::setUniform(u_color, c);
    }
    void setMode(float textured) {
        const float m[4] = {textured, 0, 0, 0};
        bgfx::setUniform(u_mode, m);
    }
    void frame() {
        bgfx::frame();
        capture = bgfx::getLastCapture();
        ASSERT_TRUE(capture);
    }
    // Row 0 is the top of the picture and a pixel takes four bytes: (10, 10) starts at byte (10 *
    // 64 + 10) * 4 = 2600. The channels are widened to int, so a failed comparison prints numbers
    // and not characters.
    Rgba px(int x, int y) const {
        const uint8_t* p = &capture->rgba[(size_t(y) * kW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    bgfx::VertexLayout layout;
    bgfx::ProgramHandle program = BGFX_INVALID_HANDLE;
    bgfx::UniformHandle u_color = BGFX_INVALID_HANDLE, u_mode = BGFX_INVALID_HANDLE,
                        s_tex = BGFX_INVALID_HANDLE;
    std::shared_ptr<const bgfx::BackBufferCapture> capture;
};

// Only the first rectangle follows a uniform call. The second draw and the next frame's draw would
// lose their colour if values were reset after a submit or at the end of a frame.
TEST_F(GlRenderer, UniformValuesPersistAcrossDrawsAndFrames) {
    setMode(0);
    setColor(1, 0, 0, 1);
    rect(0, -1, -1, 0, 1); // left half red
    rect(0, 0, -1, 1, 1);  // right half: no new value, still red
    frame();
    EXPECT_EQ(px(10, 10), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(px(50, 10), (Rgba{255, 0, 0, 255}));
    rect(0, -1, -1, 1, 1); // next frame, still red
    frame();
    EXPECT_EQ(px(32, 16), (Rgba{255, 0, 0, 255}));
}

TEST_F(GlRenderer, ViewsDrawInIdOrderWithTopLeftRects) {
    // View 1 covers the top-left quarter and is cleared green; its draw is submitted before view 0's.
    bgfx::setViewRect(1, 0, 0, kW / 2, kH / 2);
    bgfx::setViewClear(1, BGFX_CLEAR_COLOR, 0x00ff00ff, 1.0f, 0);
    setMode(0);
    // Blue is set for the draw submitted first, white for the second, yet view 0 is rendered
    // first. Both colours come out right only if a draw keeps the uniform values that held when it
    // was submitted.
    setColor(0, 0, 1, 1);
    // View 1 is 32 by 16 pixels, so -1..0 in x gives columns 0..15 and -1..0 in y gives rows
    // 8..15, where (4, 12) lies.
    rect(1, -1, -1, 0, 0); // bottom-left quarter of view 1's own rectangle
    setColor(1, 1, 1, 1);
    rect(0, -1, -1, 1, 1); // view 0 everywhere white, drawn first since its id is lower
    frame();
    EXPECT_EQ(px(48, 24), (Rgba{255, 255, 255, 255})); // view 0 only
    EXPECT_EQ(px(24, 2), (Rgba{0, 255, 0, 255}));      // view 1's clear, top-right of its quarter
    EXPECT_EQ(px(4, 12), (Rgba{0, 0, 255, 255}));      // view 1's draw, bottom-left of its quarter
}

TEST_F(GlRenderer, TextureSubRectangleUpdatesWithPitch) {
    // A 3x2 one-byte texture (odd rows), point sampled, then its middle column updated from a wider block.
    const uint8_t initial[6] = {0, 0, 0, 0, 0, 0};
    // Three one-byte texels make a row of 3 bytes. OpenGL's default unpack alignment is 4, under
    // which the second row would be read from the wrong offset.
    bgfx::TextureHandle tex = bgfx::createTexture2D(3, 2, false, 1, bgfx::TextureFormat::R8,
                                                    BGFX_SAMPLER_POINT, bgfx::copy(initial, sizeof(initial)));
    ASSERT_TRUE(bgfx::isValid(tex));
    const uint8_t column[2 * 5] = {255, 9, 9, 9, 9, 255, 9, 9, 9, 9}; // pitch 5, one byte used per row
    // Replaces column 1 over both rows: the source bytes are at offsets 0 and 5, both 255. With
    // the pitch ignored the second row would get the byte at offset 1, a 9.
    bgfx::updateTexture2D(tex, 0, 0, 1, 0, 1, 2, bgfx::copy(column, sizeof(column)), 5);
    // A rectangle that would reach outside the texture is ignored, not clipped into other rows.
    bgfx::updateTexture2D(tex, 0, 0, 2, 1, 2, 2, bgfx::copy(column, sizeof(column)), 5);
    setMode(1);
    bgfx::setTexture(0, s_tex, tex);
    rect(0, -1, -1, 1, 1);
    frame();
    // Rows 4 and 28 fall in the upper and lower texel row; columns 10, 32 and 54 fall in the three
    // texel columns, each about 21 pixels wide. Had the second update been clipped instead of
    // ignored, 255 would show at (54, 28).
    for (int y : {4, 28}) {
        EXPECT_EQ(px(10, y)[0], 0) << y;
        EXPECT_EQ(px(32, y)[0], 255) << y;
        EXPECT_EQ(px(54, y)[0], 0) << y;
    }
    bgfx::destroy(tex);
    bgfx::destroy(tex); // twice: ignored
    frame();
}

TEST_F(GlRenderer, TextureOnAnotherStageIsBoundAgainWhenItsHandleIsReused) {
    // Drawn from stage 1, destroyed, and its handle given to a new texture: the new texture is sampled.
    const uint8_t bright = 255, dim = 128;
    const bgfx::TextureHandle first = bgfx::createTexture2D(1, 1, false, 1, bgfx::TextureFormat::R8,
                                                            BGFX_SAMPLER_POINT, bgfx::copy(&bright, 1));
    setMode(1);
    bgfx::setTexture(1, s_tex, first);
    rect(0, -1, -1, 1, 1);
    frame();
    EXPECT_EQ(px(32, 16)[0], 255);
    bgfx::destroy(first);
    bgfx::touch(0);
    frame(); // the handle is free again once this frame has been rendered
    const bgfx::TextureHandle second = bgfx::createTexture2D(1, 1, false, 1, bgfx::TextureFormat::R8,
                                                             BGFX_SAMPLER_POINT, bgfx::copy(&dim, 1));
    // The check below means something only with the same index: a renderer that remembers stage 1
    // by handle alone would skip the bind and go on showing 255 from the old texture.
    ASSERT_EQ(second.idx, first.idx);
    bgfx::setTexture(1, s_tex, second);
    rect(0, -1, -1, 1, 1);
    frame();
    EXPECT_EQ(px(32, 16)[0], 128);
    bgfx::destroy(second);
}

TEST_F(GlRenderer, ClearWorksAfterAStencilPassLeftMasksOff) {
    setMode(0);
    setColor(1, 1, 1, 1);
    // State 0 turns colour and depth writes off while the stencil test passes everywhere and
    // increments, so the covered pixels go from 0 to 1.
    rect(0, -1, -1, 1, 1, 0,
         BGFX_STENCIL_TEST_ALWAYS | BGFX_STENCIL_OP_PASS_Z_INCR | BGFX_STENCIL_FUNC_RMASK(0xff));
    frame();
    EXPECT_EQ(px(32, 16), (Rgba{0, 0, 0, 255})); // state 0 writes no colour
    EXPECT_NE(capture->stencil[size_t(16) * kW + 32], 0);
    // glClear obeys the colour and depth write masks. The masks left off by the previous draw have
    // to be turned on again first, or the new colour 0x336699ff would not appear.
    bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x336699ff, 1.0f, 0);
    bgfx::touch(0);
    frame();
    EXPECT_EQ(px(32, 16), (Rgba{0x33, 0x66, 0x99, 0xff}));
    EXPECT_EQ(capture->stencil[size_t(16) * kW + 32], 0); // the clear resets the stencil too
}

TEST_F(GlRenderer, ResetResizesTheBackBuffer) {
    bgfx::reset(40, 20, BGFX_RESET_CAPTURE);
    bgfx::touch(0);
    frame();
    EXPECT_EQ(capture->width, 40u);
    EXPECT_EQ(capture->height, 20u);
}

// Count names no renderer and leaves the choice to the layer, so it gives OpenGL without a trace.
// Types that are asked for by name and replaced give exactly one line on stderr.
TEST(GlRendererChoice, RequestedTypesAndFallback) {
    struct Case {
        bgfx::RendererType::Enum requested;
        bgfx::RendererType::Enum expected;
        bool traced;
    } cases[] = {
        {bgfx::RendererType::Noop, bgfx::RendererType::Noop, false},
        {bgfx::RendererType::OpenGL, bgfx::RendererType::OpenGL, false},
        {bgfx::RendererType::Count, bgfx::RendererType::OpenGL, false},
        {bgfx::RendererType::Vulkan, bgfx::RendererType::OpenGL, true},
        {bgfx::RendererType::Metal, bgfx::RendererType::OpenGL, true},
        {bgfx::RendererType::Direct3D11, bgfx::RendererType::OpenGL, true},
    };
    for (const Case& c : cases) {
        bgfx::Init init;
        init.type = c.requested;
        init.resolution.width = 16;
        init.resolution.height = 16;
        ::testing::internal::CaptureStderr();
        const bool ok = bgfx::init(init);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << int(c.requested);
        EXPECT_EQ(bgfx::getRendererType(), c.expected) << int(c.requested);
        const size_t lines = size_t(std::count(err.begin(), err.end(), '\n'));
        EXPECT_EQ(lines, c.traced ? 1u : 0u) << err;
        if (c.traced) {
            EXPECT_NE(err.find("using OpenGL"), std::string::npos) << err;
        }
        bgfx::shutdown();
    }
}

// A window made without OpenGL cannot take a context: init fails and every later call is harmless.
TEST(GlRendererFailedInit, EveryCallIsSafeAfterAFailedInit) {
    // SDL uses the hint during SDL_Init(), so it has to be set first. The offscreen driver lets
    // the window exist without a display.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("no gl", 0, 0, 32, 32, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    bgfx::Init init;
    init.type = bgfx::RendererType::OpenGL;
    init.platformData.nwh = window;
    EXPECT_FALSE(bgfx::init(init));

    bgfx::reset(10, 10);
    bgfx::setDebug(BGFX_DEBUG_WIREFRAME);
    bgfx::setViewRect(0, 0, 0, 10, 10);
    bgfx::setViewClear(0, BGFX_CLEAR_COLOR);
    bgfx::touch(0);
    EXPECT_FALSE(bgfx::isValid(bgfx::createShader(bgfx::copy(kVs, sizeof(kVs)))));
    EXPECT_FALSE(bgfx::isValid(bgfx::createProgram(bgfx::ShaderHandle{0}, bgfx::ShaderHandle{1}, true)));
    const bgfx::UniformHandle u = bgfx::createUniform("u_color", bgfx::UniformType::Vec4);
    EXPECT_FALSE(bgfx::isValid(u));
    const float c[4] = {1, 1, 1, 1};
    bgfx::setUniform(u, c);
    const bgfx::TextureHandle t = bgfx::createTexture2D(4, 4, false, 1, bgfx::TextureFormat::RGBA8);
    EXPECT_FALSE(bgfx::isValid(t));
    bgfx::updateTexture2D(bgfx::TextureHandle{0}, 0, 0, 0, 0, 1, 1, bgfx::alloc(4));
    bgfx::destroy(bgfx::TextureHandle{0});
    bgfx::VertexLayout layout;
    layout.begin().add(bgfx::Attrib::Position, 2, bgfx::AttribType::Float).end();
    EXPECT_EQ(bgfx::getAvailTransientVertexBuffer(10, layout), 0u);
    bgfx::TransientIndexBuffer tib;
    bgfx::allocTransientIndexBuffer(&tib, 10);
    // A null data pointer is how a caller learns that nothing was allocated; the empty buffer is
    // then passed on, which has to be accepted as well.
    EXPECT_EQ(tib.data, nullptr);
    bgfx::setIndexBuffer(&tib);
    bgfx::setState(BGFX_STATE_DEFAULT);
    bgfx::setStencil(0x3118ff00, 0x5118ff00);
    bgfx::setTexture(0, u, t);
    bgfx::submit(0, BGFX_INVALID_HANDLE);
    bgfx::discard();
    bgfx::requestScreenShot(BGFX_INVALID_HANDLE, "never");
    EXPECT_EQ(bgfx::frame(), 0u);
    bgfx::shutdown();

    SDL_DestroyWindow(window);
    SDL_Quit();
}

TEST(GlRendererFailedInit, RenderThreadReportsFailureWithoutHanging) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("no gl", 0, 0, 32, 32, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    // Calling renderFrame() before init() makes this thread the render thread, so the init() on
    // the other thread depends on the calls made here.
    ASSERT_EQ(bgfx::renderFrame(0), bgfx::RenderFrame::NoContext);
    std::atomic<int> result{-1};
    std::thread api([&] {
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.platformData.nwh = window;
        result = bgfx::init(init) ? 1 : 0;
        bgfx::frame();
        bgfx::shutdown();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Serves the render side until the api thread has its result. After that this thread stops
    // calling renderFrame(), so join() returns only if frame() and shutdown() do not wait for a
    // render thread after a failed init().
    while (result < 0 && std::chrono::steady_clock::now() < deadline) {
        bgfx::renderFrame(10);
    }
    api.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bgfx::renderFrame(0), bgfx::RenderFrame::NoContext);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

} // namespace
