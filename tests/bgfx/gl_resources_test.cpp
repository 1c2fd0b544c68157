// The layer's frame buffers, static buffers, transforms, texture kinds and shader checks on OpenGL (EGL
// surfaceless Mesa), by pixels read back from the back buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/debug.h"

namespace {

constexpr uint16_t kW = 64;
constexpr uint16_t kH = 32;

// Positions are used as given (x, y, z in clip space); texture coordinates pass on.
const char kVs[] = "VSH\x01"
                   "#version 330 core\n"
                   "in vec3 a_position;\n"
                   "in vec2 a_texcoord0;\n"
                   "out vec2 v_uv;\n"
                   "void main() { v_uv = a_texcoord0; gl_Position = vec4(a_position, 1.0); }\n";
// Colour, or a 2D texture, by u_mode.x (0, 1).
const char kFs[] = "FSH\x01"
                   "#version 330 core\n"
                   "uniform vec4 u_color;\n"
                   "uniform vec4 u_mode;\n"
                   "uniform sampler2D s_tex;\n"
                   "in vec2 v_uv;\n"
                   "out vec4 o_color;\n"
                   "void main() { o_color = u_mode.x == 1.0 ? texture(s_tex, v_uv) : u_color; }\n";
// A cube map side towards u_mode.yzw (u_mode.x 2) or a volume at depth u_mode.y (u_mode.x 3). Samplers of
// different kinds need their own stages, set by every draw of this program.
const char kFsKinds[] = "FSH\x01"
                        "#version 330 core\n"
                        "uniform vec4 u_mode;\n"
                        "uniform samplerCube s_cube;\n"
                        "uniform sampler3D s_volume;\n"
                        "out vec4 o_color;\n"
                        "void main() {\n"
                        "  if (u_mode.x == 2.0) o_color = texture(s_cube, u_mode.yzw);\n"
                        "  else o_color = texture(s_volume, vec3(0.5, 0.5, u_mode.y)).rrra;\n"
                        "}\n";
// The model, view and projection matrices of the layer's predefined uniform.
const char kVsTransform[] = "VSH\x01"
                            "#version 330 core\n"
                            "in vec3 a_position;\n"
                            "uniform mat4 u_modelViewProj;\n"
                            "void main() { gl_Position = u_modelViewProj * vec4(a_position, 1.0); }\n";

using Rgba = std::array<int, 4>;

struct Vertex {
    float x, y, z, u, v;
};

class GlResources : public ::testing::Test {
protected:
    void SetUp() override {
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.resolution.width = kW;
        init.resolution.height = kH;
        init.resolution.reset = BGFX_RESET_CAPTURE;
        ASSERT_TRUE(bgfx::init(init)) << "OpenGL on EGL surfaceless is needed (Mesa)";
        layout.begin()
            .add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float)
            .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
            .end();
        program = makeProgram(kVs, sizeof(kVs) - 1, kFs, sizeof(kFs) - 1);
        ASSERT_TRUE(bgfx::isValid(program));
        u_color = bgfx::createUniform("u_color", bgfx::UniformType::Vec4);
        u_mode = bgfx::createUniform("u_mode", bgfx::UniformType::Vec4);
        s_tex = bgfx::createUniform("s_tex", bgfx::UniformType::Sampler);
        s_cube = bgfx::createUniform("s_cube", bgfx::UniformType::Sampler);
        s_volume = bgfx::createUniform("s_volume", bgfx::UniformType::Sampler);
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x000000ff, 1.0f, 0);
        previousSink = bx::setDebugSink([this](std::string_view text) { traces += std::string(text); });
    }
    void TearDown() override {
        bx::setDebugSink(previousSink);
        bgfx::shutdown();
    }
    static bgfx::ProgramHandle makeProgram(const char* vs, uint32_t vsSize, const char* fs, uint32_t fsSize) {
        return bgfx::createProgram(bgfx::createShader(bgfx::copy(vs, vsSize)),
                                   fs != nullptr ? bgfx::createShader(bgfx::copy(fs, fsSize))
                                                 : bgfx::ShaderHandle BGFX_INVALID_HANDLE,
                                   true);
    }
    // A rectangle in clip space at depth z; texture v runs 0 at the bottom to 1 at the top (GL's rows).
    void rect(bgfx::ViewId view, float x0, float y0, float x1, float y1, float z = 0.0f,
              uint64_t state = BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A,
              bgfx::ProgramHandle prog = BGFX_INVALID_HANDLE) {
        bgfx::TransientVertexBuffer tvb;
        bgfx::allocTransientVertexBuffer(&tvb, 6, layout);
        ASSERT_EQ(tvb.size, 6u * sizeof(Vertex));
        const Vertex v[6] = {{x0, y0, z, 0, 0}, {x1, y0, z, 1, 0}, {x1, y1, z, 1, 1},
                             {x0, y0, z, 0, 0}, {x1, y1, z, 1, 1}, {x0, y1, z, 0, 1}};
        memcpy(tvb.data, v, sizeof(v));
        bgfx::setVertexBuffer(0, &tvb);
        bgfx::setState(state);
        bgfx::submit(view, bgfx::isValid(prog) ? prog : program);
    }
    void setColor(float r, float g, float b, float a) {
        const float c[4] = {r, g, b, a};
        bgfx::setUniform(u_color, c);
    }
    void setMode(float mode, float y = 0, float z = 0, float w = 0) {
        const float m[4] = {mode, y, z, w};
        bgfx::setUniform(u_mode, m);
    }
    void frame() {
        bgfx::frame();
        capture = bgfx::getLastCapture();
        ASSERT_TRUE(capture);
    }
    Rgba px(int x, int y) const {
        const uint8_t* p = &capture->rgba[(size_t(y) * capture->width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    bgfx::VertexLayout layout;
    bgfx::ProgramHandle program = BGFX_INVALID_HANDLE;
    bgfx::UniformHandle u_color = BGFX_INVALID_HANDLE, u_mode = BGFX_INVALID_HANDLE,
                        s_tex = BGFX_INVALID_HANDLE, s_cube = BGFX_INVALID_HANDLE,
                        s_volume = BGFX_INVALID_HANDLE;
    std::shared_ptr<const bgfx::BackBufferCapture> capture;
    std::string traces;
    bx::DebugSink previousSink;
};

TEST_F(GlResources, ViewDrawsIntoItsFrameBufferWhichALaterViewSamples) {
    const bgfx::FrameBufferHandle fb = bgfx::createFrameBuffer(16, 8, bgfx::TextureFormat::RGBA8);
    ASSERT_TRUE(bgfx::isValid(fb));
    bgfx::setViewFrameBuffer(1, fb);
    bgfx::setViewClear(1, BGFX_CLEAR_COLOR, 0xff0000ff, 1.0f, 0);
    setMode(0);
    setColor(0, 0, 1, 1);
    rect(1, -1, 0, 1, 1); // the frame buffer's top half blue
    // View 2 draws the texture over the whole back buffer, v from the bottom as the texture's rows.
    bgfx::setViewClear(2, BGFX_CLEAR_COLOR, 0x00ff00ff, 1.0f, 0);
    setMode(1);
    bgfx::setTexture(0, s_tex, bgfx::getTexture(fb), BGFX_SAMPLER_POINT);
    rect(2, -1, -1, 1, 1);
    frame();
    EXPECT_EQ(px(32, 4), (Rgba{0, 0, 255, 255})) << traces; // top: the blue half
    EXPECT_EQ(px(32, 28), (Rgba{255, 0, 0, 255}));          // bottom: the frame buffer's clear
    bgfx::destroy(fb);
    bgfx::touch(0);
    frame();
}

TEST_F(GlResources, BackbufferRatioFrameBufferIsResizedWithTheBackBuffer) {
    const bgfx::FrameBufferHandle fb =
        bgfx::createFrameBuffer(bgfx::BackbufferRatio::Half, bgfx::TextureFormat::RGBA8);
    ASSERT_TRUE(bgfx::isValid(fb));
    bgfx::touch(0);
    frame();
    // Now 128x64 behind, so the frame buffer is 64x32: a view rectangle 32 wide clears its left half.
    bgfx::reset(128, 64, BGFX_RESET_CAPTURE);
    bgfx::setViewFrameBuffer(1, fb);
    bgfx::setViewClear(1, BGFX_CLEAR_COLOR, 0xff0000ff, 1.0f, 0);
    bgfx::touch(1);
    bgfx::setViewFrameBuffer(2, fb);
    bgfx::setViewRect(2, 0, 0, 32, 32);
    bgfx::setViewClear(2, BGFX_CLEAR_COLOR, 0x00ff00ff, 1.0f, 0);
    bgfx::touch(2);
    setMode(1);
    bgfx::setTexture(0, s_tex, bgfx::getTexture(fb), BGFX_SAMPLER_POINT);
    rect(3, -1, -1, 1, 1);
    frame();
    ASSERT_EQ(capture->width, 128u);
    EXPECT_EQ(px(20, 32), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(px(100, 32), (Rgba{255, 0, 0, 255}));
    bgfx::destroy(fb);
}

TEST_F(GlResources, StaticBuffersDrawWithModelViewProjection) {
    const bgfx::ProgramHandle transformed =
        makeProgram(kVsTransform, sizeof(kVsTransform) - 1, kFs, sizeof(kFs) - 1);
    ASSERT_TRUE(bgfx::isValid(transformed));
    const Vertex quad[4] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}};
    const bgfx::VertexBufferHandle vb = bgfx::createVertexBuffer(bgfx::copy(quad, sizeof(quad)), layout);
    const uint16_t indices16[6] = {0, 1, 2, 0, 2, 3};
    const uint32_t indices32[6] = {0, 1, 2, 0, 2, 3};
    const bgfx::IndexBufferHandle ib = bgfx::createIndexBuffer(bgfx::copy(indices16, sizeof(indices16)));
    const bgfx::IndexBufferHandle ib32 =
        bgfx::createIndexBuffer(bgfx::copy(indices32, sizeof(indices32)), BGFX_BUFFER_INDEX32);
    ASSERT_TRUE(bgfx::isValid(vb) && bgfx::isValid(ib) && bgfx::isValid(ib32));
    // The view moves everything right by a quarter of the width (0.5 in clip space).
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    bgfx::setViewTransform(0, view, nullptr);
    // Model: scaled by a half, moved to the bottom-left corner; and a second one to the top-left corner.
    const float models[2][16] = {{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1},
                                 {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, -1, 0.5f, 0, 1}};
    setColor(1, 1, 0, 1);
    setMode(0);
    const uint32_t cache = bgfx::setTransform(models[0], 2);
    bgfx::setVertexBuffer(0, vb);
    bgfx::setIndexBuffer(ib);
    bgfx::setState(BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A);
    bgfx::submit(0, transformed);
    bgfx::setTransform(cache + 1);
    bgfx::setVertexBuffer(0, vb);
    bgfx::setIndexBuffer(ib32);
    bgfx::setState(BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A);
    bgfx::submit(0, transformed);
    frame();
    // First quad: clip x -0.5..0, y -1..-0.5 -> pixels x 16..32, rows 24..32.
    EXPECT_EQ(px(24, 28), (Rgba{255, 255, 0, 255})) << traces;
    EXPECT_EQ(px(8, 28), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(40, 28), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(24, 20), (Rgba{0, 0, 0, 255}));
    // Second: y 0.5..1 -> rows 0..8.
    EXPECT_EQ(px(24, 4), (Rgba{255, 255, 0, 255}));
    EXPECT_EQ(px(24, 12), (Rgba{0, 0, 0, 255}));
    bgfx::destroy(vb);
    bgfx::destroy(ib);
    bgfx::destroy(ib32);
    bgfx::destroy(transformed);
}

TEST_F(GlResources, ProgramWithoutFragmentShaderDrawsDepthOnly) {
    const bgfx::ProgramHandle depthOnly = makeProgram(kVs, sizeof(kVs) - 1, nullptr, 0);
    ASSERT_TRUE(bgfx::isValid(depthOnly));
    // Left half at depth 0 (z 0 in clip space), depth only; then red everywhere at z 0.5, depth tested.
    rect(0, -1, -1, 0, 1, 0.0f, BGFX_STATE_WRITE_Z | BGFX_STATE_DEPTH_TEST_LESS, depthOnly);
    setMode(0);
    setColor(1, 0, 0, 1);
    rect(0, -1, -1, 1, 1, 0.5f, BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A | BGFX_STATE_DEPTH_TEST_LESS);
    frame();
    EXPECT_EQ(px(16, 16), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(48, 16), (Rgba{255, 0, 0, 255})) << traces;
    EXPECT_EQ(traces.find("does not link"), std::string::npos) << traces;
}

TEST_F(GlResources, CubeAndVolumeTexturesSample) {
    // Sides +x, -x, +y, -y, +z, -z of one pixel each.
    const uint8_t sides[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                 {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
    const bgfx::TextureHandle cube = bgfx::createTextureCube(
        1, false, 1, bgfx::TextureFormat::RGBA8, BGFX_SAMPLER_POINT, bgfx::copy(sides, sizeof(sides)));
    const uint8_t slices[2] = {50, 200};
    const bgfx::TextureHandle volume = bgfx::createTexture3D(
        1, 1, 2, false, bgfx::TextureFormat::R8, BGFX_SAMPLER_POINT, bgfx::copy(slices, sizeof(slices)));
    ASSERT_TRUE(bgfx::isValid(cube) && bgfx::isValid(volume));
    const bgfx::ProgramHandle kinds = makeProgram(kVs, sizeof(kVs) - 1, kFsKinds, sizeof(kFsKinds) - 1);
    ASSERT_TRUE(bgfx::isValid(kinds));
    bgfx::setTexture(1, s_cube, cube);
    bgfx::setTexture(2, s_volume, volume);
    setMode(2, 0, 0, -1); // towards -z
    rect(0, -1, -1, -0.5f, 1, 0, BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A, kinds);
    bgfx::setTexture(1, s_cube, cube);
    bgfx::setTexture(2, s_volume, volume);
    setMode(2, 0, 1, 0); // towards +y
    rect(0, -0.5f, -1, 0, 1, 0, BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A, kinds);
    bgfx::setTexture(1, s_cube, cube);
    bgfx::setTexture(2, s_volume, volume);
    setMode(3, 0.75f); // second slice
    rect(0, 0, -1, 1, 1, 0, BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A, kinds);
    frame();
    EXPECT_EQ(px(8, 16), (Rgba{255, 0, 255, 255}));
    EXPECT_EQ(px(24, 16), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(px(48, 16), (Rgba{200, 200, 200, 255}));
    bgfx::destroy(cube);
    bgfx::destroy(volume);
    bgfx::destroy(kinds);
}

TEST_F(GlResources, ShadersOfOtherContainersAreRefusedAndATerminatingZeroIsIgnored) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case refused[] = {
        {"another version of the header", std::string("VSH\x0b", 4) + "#version 330 core\nvoid main() {}\n"},
        {"a compute header", std::string("CSH\x01", 4) + "#version 330 core\nvoid main() {}\n"},
        {"no header", "#version 330 core\nvoid main() {}\n"},
        {"too short", "VS"},
    };
    for (const Case& c : refused) {
        traces.clear();
        EXPECT_FALSE(bgfx::isValid(bgfx::createShader(bgfx::copy(c.bytes.data(), uint32_t(c.bytes.size())))))
            << c.what;
        EXPECT_NE(traces.find("refused"), std::string::npos) << c.what << ": " << traces;
    }
    // Source loaded with its terminating zero byte (as file loaders leave it) still compiles.
    const bgfx::ProgramHandle withZero = makeProgram(kVs, sizeof(kVs), kFs, sizeof(kFs));
    ASSERT_TRUE(bgfx::isValid(withZero));
    traces.clear();
    setMode(0);
    setColor(0, 1, 0, 1);
    rect(0, -1, -1, 1, 1, 0, BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A, withZero);
    frame();
    EXPECT_EQ(px(32, 16), (Rgba{0, 255, 0, 255})) << traces;
    bgfx::destroy(withZero);
}

} // namespace
