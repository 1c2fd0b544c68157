// The layer's frame buffers, static buffers, transforms, texture kinds and vertex-layout helpers as the
// API thread records them (Noop renderer): what is accepted, what is refused, and what a draw carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/debug.h"
#include "bx/file.h"

namespace {

// Runs the layer on the Noop renderer, so a test checks what was recorded and not what was drawn.
// A test makes its calls, ends the frame with frame(), and inspects the returned record: draws,
// views and resource commands, the last counted by count(). Messages about refused calls gather in
// traces, which a test can clear before the call it wants to check.
class LayerNoop : public ::testing::Test {
protected:
    void SetUp() override {
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        init.resolution.width = 200;
        init.resolution.height = 100;
        ASSERT_TRUE(bgfx::init(init));
        // The sink captures this fixture, so TearDown() has to put the previous one back before
        // the fixture is gone. Text is appended until a test clears it.
        previousSink = bx::setDebugSink([this](std::string_view text) { traces += std::string(text); });
    }
    void TearDown() override {
        bx::setDebugSink(previousSink);
        bgfx::shutdown();
    }
    // The shared pointer keeps a record readable after later frames. Commands and draws belong to
    // one frame, so a test can call this once to flush its set-up and again to see the effect of a
    // single call.
    std::shared_ptr<const bgfx::FrameRecord> frame() {
        bgfx::frame();
        return bgfx::getLastRecordedFrame();
    }
    // Adds up both command lists of the frame, so a test need not know which of them holds a
    // create or a destroy.
    static size_t count(const bgfx::Frame& f, bgfx::ResourceCommand::Kind kind) {
        size_t n = 0;
        for (const auto* list : {&f.pre, &f.post}) {
            for (const bgfx::ResourceCommand& c : *list) {
                n += c.kind == kind ? 1 : 0;
            }
        }
        return n;
    }
    bgfx::ProgramHandle noopProgram() {
        // Four stub bytes do as shader code here, since the Noop renderer compiles nothing. The
        // program owns both shaders.
        const uint8_t stub[4] = {'N', 'O', 'O', 'P'};
        return bgfx::createProgram(bgfx::createShader(bgfx::copy(stub, 4)),
                                   bgfx::createShader(bgfx::copy(stub, 4)), true);
    }

    std::string traces;
    bx::DebugSink previousSink;
};

// Position takes bytes 0..11 and the colour bytes 12..15, which gives the stride of 16 that the
// buffer tests count on.
bgfx::VertexLayout posColorLayout() {
    bgfx::VertexLayout layout;
    layout.begin()
        .add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float)
        .add(bgfx::Attrib::Color0, 4, bgfx::AttribType::Uint8, true)
        .end();
    return layout;
}

TEST_F(LayerNoop, FrameBufferOfTexturesOwnsThemAndViewsFollowItsLife) {
    const bgfx::TextureHandle colour =
        bgfx::createTexture2D(32, 16, false, 1, bgfx::TextureFormat::RGBA8, BGFX_TEXTURE_RT);
    const bgfx::TextureHandle depth = bgfx::createTexture2D(32, 16, false, 1, bgfx::TextureFormat::D24S8,
                                                            BGFX_TEXTURE_RT | BGFX_TEXTURE_RT_WRITE_ONLY);
    const bgfx::TextureHandle both[2] = {colour, depth};
    // The last argument passes ownership: destroying the frame buffer later also destroys both
    // textures, without a destroy call for either.
    const bgfx::FrameBufferHandle fb = bgfx::createFrameBuffer(2, both, true);
    ASSERT_TRUE(bgfx::isValid(fb));
    EXPECT_EQ(bgfx::getTexture(fb, 0).idx, colour.idx);
    EXPECT_EQ(bgfx::getTexture(fb, 1).idx, depth.idx);
    EXPECT_FALSE(bgfx::isValid(bgfx::getTexture(fb, 2)));
    bgfx::setName(fb, "offscreen");
    bgfx::setViewFrameBuffer(3, fb);
    bgfx::touch(3);
    auto f = frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->views[3].frameBuffer, fb.idx);
    ASSERT_EQ(count(*f, bgfx::ResourceCommand::CreateFrameBuffer), 1u);
    for (const bgfx::ResourceCommand& c : f->pre) {
        if (c.kind == bgfx::ResourceCommand::CreateFrameBuffer) {
            EXPECT_EQ(c.numAttachments, 2);
            EXPECT_EQ(c.attachments[0], colour.idx);
            EXPECT_EQ(c.attachments[1], depth.idx);
        }
    }

    // Destroyed: its textures go with it, and the view draws into the back buffer again.
    bgfx::destroy(fb);
    bgfx::touch(3);
    f = frame();
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::DestroyFrameBuffer), 1u);
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::DestroyTexture), 2u);
    // UINT16_MAX stands for the back buffer. Without this reset the view would keep the index of a
    // destroyed frame buffer, which a later one could receive.
    EXPECT_EQ(f->views[3].frameBuffer, UINT16_MAX);
    EXPECT_FALSE(bgfx::isValid(bgfx::getTexture(fb, 0)));
}

TEST_F(LayerNoop, RefusedFrameBuffersStillReleaseTheTexturesTheyWereToOwn) {
    struct Case {
        const char* what;
        uint16_t w2, h2;
        bgfx::TextureFormat::Enum format2;
        bool cube;
    };
    const Case cases[] = {
        {"sizes differ", 16, 16, bgfx::TextureFormat::RGBA8, false},
        {"two depth attachments", 32, 16, bgfx::TextureFormat::D24S8, false},
        {"a cube map", 0, 0, bgfx::TextureFormat::RGBA8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the case of two depth attachments the first texture has to be a depth one as well;
        // otherwise the pair would be a valid colour and depth set.
        const bgfx::TextureFormat::Enum firstFormat =
            c.format2 == bgfx::TextureFormat::D24S8 ? bgfx::TextureFormat::D24S8 : bgfx::TextureFormat::RGBA8;
        const bgfx::TextureHandle first =
            bgfx::createTexture2D(32, 16, false, 1, firstFormat, BGFX_TEXTURE_RT);
        const bgfx::TextureHandle second =
            c.cube ? bgfx::createTextureCube(16, false, 1, bgfx::TextureFormat::RGBA8)
                   : bgfx::createTexture2D(c.w2, c.h2, false, 1, c.format2, BGFX_TEXTURE_RT);
        ASSERT_TRUE(bgfx::isValid(first));
        ASSERT_TRUE(bgfx::isValid(second));
        // Ends the frame that holds the two creates, so the next record shows only what the
        // refused call caused.
        frame();
        traces.clear();
        const bgfx::TextureHandle both[2] = {first, second};
        EXPECT_FALSE(bgfx::isValid(bgfx::createFrameBuffer(2, both, true)));
        EXPECT_NE(traces.find("createFrameBuffer"), std::string::npos) << traces;
        auto f = frame();
        EXPECT_EQ(count(*f, bgfx::ResourceCommand::CreateFrameBuffer), 0u);
        // Both textures go although no frame buffer was made: the caller gave them away with the
        // call and would otherwise leak them.
        EXPECT_EQ(count(*f, bgfx::ResourceCommand::DestroyTexture), 2u);
    }
    // Without ownership the textures stay.
    const bgfx::TextureHandle a =
        bgfx::createTexture2D(8, 8, false, 1, bgfx::TextureFormat::RGBA8, BGFX_TEXTURE_RT);
    const bgfx::TextureHandle b =
        bgfx::createTexture2D(4, 4, false, 1, bgfx::TextureFormat::RGBA8, BGFX_TEXTURE_RT);
    const bgfx::TextureHandle ab[2] = {a, b};
    // The sizes differ again, 8 and 4, but ownership is not passed: the caller keeps both handles
    // and no destroy is recorded.
    EXPECT_FALSE(bgfx::isValid(bgfx::createFrameBuffer(2, ab, false)));
    EXPECT_EQ(count(*frame(), bgfx::ResourceCommand::DestroyTexture), 0u);
}

TEST_F(LayerNoop, BackbufferRatioTexturesFollowReset) {
    const bgfx::FrameBufferHandle half =
        bgfx::createFrameBuffer(bgfx::BackbufferRatio::Half, bgfx::TextureFormat::RGBA8);
    ASSERT_TRUE(bgfx::isValid(half));
    auto f = frame();
    // Guards against a loop that matches nothing, in which case none of the checks inside it would
    // run.
    bool seen = false;
    for (const bgfx::ResourceCommand& c : f->pre) {
        if (c.kind == bgfx::ResourceCommand::CreateTexture) {
            EXPECT_EQ(c.ratio, bgfx::BackbufferRatio::Half);
            EXPECT_EQ(c.width, 100);
            EXPECT_EQ(c.height, 50);
            // The caller passed no flags; the layer adds the render-target flag itself.
            EXPECT_NE(c.flags & BGFX_TEXTURE_RT, 0u);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // After a reset the texture has the new size: an update of the new extent is taken, not refused.
    bgfx::reset(400, 300);
    const bgfx::TextureHandle tex = bgfx::getTexture(half);
    // Half of 400 by 300 is 200 by 150, at 4 bytes a pixel 120000 bytes. Measured against the old
    // 100 by 50 the update would reach outside and be refused.
    bgfx::updateTexture2D(tex, 0, 0, 0, 0, 200, 150, bgfx::alloc(200 * 150 * 4));
    f = frame();
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::UpdateTexture), 1u);
}

TEST_F(LayerNoop, TextureKindsValidityAndSizes) {
    // A depth above 0 asks for a volume, cube for a cube map; both at once is invalid. 0 layers is
    // accepted like 1.
    struct Valid {
        uint16_t depth;
        bool cube;
        uint16_t layers;
        bgfx::TextureFormat::Enum format;
        uint64_t flags;
        bool want;
    };
    const Valid valid[] = {
        {0, false, 1, bgfx::TextureFormat::RGBA8, 0, true},
        {0, false, 0, bgfx::TextureFormat::R8, 0, true},
        {0, true, 1, bgfx::TextureFormat::BGRA8, 0, true},
        {4, false, 1, bgfx::TextureFormat::RGBA8, 0, true},
        {0, false, 2, bgfx::TextureFormat::RGBA8, 0, false}, // no arrays
        {0, false, 1, bgfx::TextureFormat::Count, 0, false},
        {0, true, 1, bgfx::TextureFormat::RGBA8, BGFX_TEXTURE_RT, false},
        {4, false, 1, bgfx::TextureFormat::D24S8, 0, false},
        {4, true, 1, bgfx::TextureFormat::RGBA8, 0, false},
    };
    for (const Valid& v : valid) {
        EXPECT_EQ(bgfx::isTextureValid(v.depth, v.cube, v.layers, v.format, v.flags), v.want)
            << v.depth << " " << v.cube << " " << v.layers << " " << int(v.format);
    }

    struct Size {
        uint16_t w, h, d;
        bool cube, mips;
        bgfx::TextureFormat::Enum format;
        uint32_t storage;
        uint8_t numMips;
    };
    // Each mip level halves every dimension, down to 1 at the least: the 4x2x2 R8 texture takes
    // 16, then 2x1x1 = 2, then 1 byte. A cube counts six sides of 8 * 8 * 4 = 256 bytes. Rows are
    // not padded, so 5x3 in R8 is 15, and sizes of 0 count as 1, giving one RGBA8 texel of 4
    // bytes.
    const Size sizes[] = {
        {4, 4, 1, false, false, bgfx::TextureFormat::RGBA8, 64, 1},
        {4, 4, 1, false, true, bgfx::TextureFormat::RGBA8, 64 + 16 + 4, 3},
        {5, 3, 1, false, false, bgfx::TextureFormat::R8, 15, 1},
        {8, 8, 1, true, false, bgfx::TextureFormat::BGRA8, 6 * 256, 1},
        {4, 2, 2, false, true, bgfx::TextureFormat::R8, 16 + 2 + 1, 3},
        {0, 0, 0, false, false, bgfx::TextureFormat::RGBA8, 4, 1},
    };
    for (const Size& s : sizes) {
        bgfx::TextureInfo info;
        bgfx::calcTextureSize(info, s.w, s.h, s.d, s.cube, s.mips, 1, s.format);
        EXPECT_EQ(info.storageSize, s.storage) << s.w << "x" << s.h << "x" << s.d;
        EXPECT_EQ(info.numMips, s.numMips);
        EXPECT_EQ(info.cubeMap, s.cube);
        EXPECT_EQ(info.format, s.format);
    }

    // Cube and volume textures are made (and named); a 2D update of them is refused with a trace.
    const bgfx::TextureHandle cube =
        bgfx::createTextureCube(8, false, 1, bgfx::TextureFormat::RGBA8, 0, bgfx::alloc(6 * 8 * 8 * 4));
    const bgfx::TextureHandle volume =
        bgfx::createTexture3D(4, 4, 4, false, bgfx::TextureFormat::R8, 0, bgfx::alloc(64));
    ASSERT_TRUE(bgfx::isValid(cube));
    ASSERT_TRUE(bgfx::isValid(volume));
    bgfx::setName(cube, "sky");
    EXPECT_FALSE(bgfx::isValid(bgfx::createTexture3D(4, 4, 4, false, bgfx::TextureFormat::D24S8)));
    // Refused because the texture is a cube map, although the rectangle would fit. The trace gives
    // the reason and no update command is recorded.
    bgfx::updateTexture2D(cube, 0, 0, 0, 0, 1, 1, bgfx::alloc(4));
    EXPECT_NE(traces.find("not a 2D colour texture"), std::string::npos) << traces;
    auto f = frame();
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::UpdateTexture), 0u);
    int kinds = 0;
    for (const bgfx::ResourceCommand& c : f->pre) {
        if (c.kind == bgfx::ResourceCommand::CreateTexture && c.handle == cube.idx) {
            EXPECT_EQ(c.textureKind, bgfx::ResourceCommand::TextureCube);
            ++kinds;
        }
        if (c.kind == bgfx::ResourceCommand::CreateTexture && c.handle == volume.idx) {
            EXPECT_EQ(c.textureKind, bgfx::ResourceCommand::Texture3D);
            EXPECT_EQ(c.depth, 4);
            ++kinds;
        }
    }
    EXPECT_EQ(kinds, 2);
}

TEST_F(LayerNoop, StaticBuffersDrawWithTheirLayoutAndClippedRanges) {
    const bgfx::VertexLayout layout = posColorLayout();
    ASSERT_EQ(layout.getStride(), 16);
    const bgfx::VertexBufferHandle vb = bgfx::createVertexBuffer(bgfx::alloc(10 * 16), layout);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    const bgfx::IndexBufferHandle ib = bgfx::createIndexBuffer(bgfx::copy(indices, sizeof(indices)));
    // 12 bytes make three 32-bit indices. The flag matters: read as 16-bit they would be six, and
    // the clipped count checked below would be 5.
    const bgfx::IndexBufferHandle ib32 = bgfx::createIndexBuffer(bgfx::alloc(12), BGFX_BUFFER_INDEX32);
    ASSERT_TRUE(bgfx::isValid(vb));
    ASSERT_TRUE(bgfx::isValid(ib));
    ASSERT_TRUE(bgfx::isValid(ib32));
    bgfx::setName(vb, "quad");
    bgfx::setName(ib, "quad");
    const bgfx::ProgramHandle program = noopProgram();

    bgfx::setVertexBuffer(0, vb);
    bgfx::setIndexBuffer(ib);
    bgfx::submit(0, program);
    bgfx::setVertexBuffer(0, vb, 8, 100); // clipped to the two vertices left
    bgfx::setIndexBuffer(ib32, 1, 100);   // clipped to two indices
    bgfx::submit(0, program);
    bgfx::setVertexBuffer(0, bgfx::VertexBufferHandle{1234}); // not a buffer: no stream
    bgfx::submit(0, program);
    auto f = frame();
    ASSERT_EQ(f->draws.size(), 3u);
    const bgfx::Draw& d0 = f->draws[0];
    EXPECT_EQ(d0.vertexBuffer, vb.idx);
    ASSERT_NE(d0.layout, UINT16_MAX);
    // A draw holds an index into the frame's table of layouts, not the layout itself; equal hashes
    // show that the entry matches the one given to createVertexBuffer().
    EXPECT_EQ(f->layouts[d0.layout].m_hash, layout.m_hash);
    EXPECT_EQ(d0.startVertex, 0u);
    EXPECT_EQ(d0.numVertices, 10u);
    EXPECT_TRUE(d0.indexed);
    EXPECT_EQ(d0.indexBuffer, ib.idx);
    EXPECT_FALSE(d0.index32);
    EXPECT_EQ(d0.numIndices, 6u);
    const bgfx::Draw& d1 = f->draws[1];
    EXPECT_EQ(d1.startVertex, 8u);
    EXPECT_EQ(d1.numVertices, 2u);
    EXPECT_TRUE(d1.index32);
    EXPECT_EQ(d1.startIndex, 1u);
    EXPECT_EQ(d1.numIndices, 2u);
    EXPECT_EQ(f->draws[2].layout, UINT16_MAX);
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::CreateVertexBuffer), 1u);
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::CreateIndexBuffer), 2u);

    bgfx::destroy(vb);
    bgfx::destroy(ib);
    bgfx::destroy(ib32);
    bgfx::destroy(program);
    f = frame();
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::DestroyVertexBuffer), 1u);
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::DestroyIndexBuffer), 2u);
}

TEST_F(LayerNoop, VertexBuffersWhoseLayoutOverrunsItsStrideAreRefused) {
    struct Case {
        const char* what;
        uint16_t stride;
        uint16_t colourOffset;
        uint32_t bytes;
    };
    // Stride 14 fails since the colour starts at 12 and needs 4 bytes, so it ends at 16. In the
    // last case the layout is sound, but 15 bytes do not hold one vertex of 16.
    const Case cases[] = {
        {"stride 0", 0, 12, 64},
        {"attribute past the stride", 14, 12, 64},
        {"no whole vertex", 16, 12, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The builder would work out a matching stride, so offset and stride are overwritten by
        // hand and end() is called again to close the changed layout.
        bgfx::VertexLayout layout = posColorLayout();
        layout.m_offset[bgfx::Attrib::Color0] = c.colourOffset;
        layout.m_stride = c.stride;
        layout.end();
        traces.clear();
        EXPECT_FALSE(bgfx::isValid(bgfx::createVertexBuffer(bgfx::alloc(c.bytes), layout)));
        EXPECT_NE(traces.find("createVertexBuffer"), std::string::npos) << traces;
    }
    EXPECT_EQ(count(*frame(), bgfx::ResourceCommand::CreateVertexBuffer), 0u);
    EXPECT_FALSE(bgfx::isValid(bgfx::createIndexBuffer(bgfx::alloc(1))));
}

TEST_F(LayerNoop, TransformsAreCachedPerFrameAndDiscardedOnlyWhenAsked) {
    const bgfx::ProgramHandle program = noopProgram();
    float m[2][16] = {};
    // Values that name their origin: element 5 is 5 in the first matrix and 105 in the second,
    // which the checks on the cache below use.
    for (int i = 0; i < 16; ++i) {
        m[0][i] = float(i);
        m[1][i] = float(100 + i);
    }
    // Returns the cache index of the first matrix; the second is at cache + 1 and can be picked
    // later without passing it again.
    const uint32_t cache = bgfx::setTransform(m, 2);
    EXPECT_EQ(cache, 1u); // matrix 0 is the identity
    bgfx::setState(BGFX_STATE_WRITE_RGB);
    // The flags name what submit() drops. Only the buffers go here, so the second draw still has
    // the transform and the state.
    bgfx::submit(0, program, 0, BGFX_DISCARD_INDEX_BUFFER | BGFX_DISCARD_VERTEX_STREAMS);
    bgfx::submit(0, program, 0, BGFX_DISCARD_TRANSFORM); // keeps state, drops the transform
    // With no flags given, submit() drops everything after this draw; the state set once above has
    // reached its third and last draw.
    bgfx::submit(0, program);
    bgfx::setTransform(cache + 1, 1);
    bgfx::submit(0, program);
    bgfx::setTransform(999, 1); // not in the cache: identity
    bgfx::submit(0, program);
    auto f = frame();
    ASSERT_EQ(f->draws.size(), 5u);
    EXPECT_EQ(f->draws[0].transform, 1u);
    EXPECT_EQ(f->draws[0].numTransforms, 2);
    EXPECT_EQ(f->draws[1].transform, 1u);
    EXPECT_EQ(f->draws[1].state, BGFX_STATE_WRITE_RGB);
    EXPECT_EQ(f->draws[2].transform, 0u);
    EXPECT_EQ(f->draws[2].state, BGFX_STATE_WRITE_RGB);
    EXPECT_EQ(f->draws[3].transform, 2u);
    EXPECT_EQ(f->draws[4].transform, 0u);
    ASSERT_EQ(f->matrices.size(), 3u * 16);
    EXPECT_EQ(f->matrices[0], 1.0f);
    EXPECT_EQ(f->matrices[16 + 5], 5.0f);
    EXPECT_EQ(f->matrices[32 + 5], 105.0f);
    // The next frame's cache starts again from the identity alone.
    bgfx::submit(0, program);
    f = frame();
    EXPECT_EQ(f->matrices.size(), 16u);

    const float view[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // A null projection is recorded as the identity, so projMtx[0] is 1 while the view matrix
    // carries its scale of 2.
    bgfx::setViewTransform(4, view, nullptr);
    bgfx::touch(4);
    f = frame();
    EXPECT_EQ(f->views[4].viewMtx[0], 2.0f);
    EXPECT_EQ(f->views[4].projMtx[0], 1.0f);
    bgfx::destroy(program);
}

TEST_F(LayerNoop, ProgramWithoutFragmentShaderIsMade) {
    const uint8_t stub[4] = {'N', 'O', 'O', 'P'};
    const bgfx::ShaderHandle vs = bgfx::createShader(bgfx::copy(stub, 4));
    const bgfx::ProgramHandle program = bgfx::createProgram(vs, BGFX_INVALID_HANDLE, true);
    ASSERT_TRUE(bgfx::isValid(program));
    auto f = frame();
    bool seen = false;
    for (const bgfx::ResourceCommand& c : f->pre) {
        if (c.kind == bgfx::ResourceCommand::CreateProgram) {
            EXPECT_EQ(c.vsh, vs.idx);
            EXPECT_EQ(c.fsh, UINT16_MAX);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // A stale fragment handle is still refused, and releases the vertex shader it was to own.
    const bgfx::ShaderHandle vs2 = bgfx::createShader(bgfx::copy(stub, 4));
    // Handle 300 was never created. Unlike BGFX_INVALID_HANDLE, which asks for no fragment shader,
    // it makes the call fail, and vs2 is released because ownership was passed.
    EXPECT_FALSE(bgfx::isValid(bgfx::createProgram(vs2, bgfx::ShaderHandle{300}, true)));
    bgfx::destroy(program); // releases vs with it
    f = frame();
    EXPECT_EQ(count(*f, bgfx::ResourceCommand::DestroyShader), 2u);
}

TEST(VertexPacking, RoundTripsThroughEveryAttributeType) {
    struct Case {
        bgfx::AttribType::Enum type;
        uint8_t num;
        bool normalized;
        float in[4];
        float out[4];
        float tolerance;
    };
    // Normalised values scale to the type's maximum and round to nearest: 0.5 * 255 = 127.5
    // becomes 128, 0.25 * 32767 = 8191.75 becomes 8192, 0.5 * 1023 = 511.5 becomes 512. Values out
    // of range are clamped, 300 to 255 and -40000 to -32768. Components the attribute lacks come
    // back as 0, such as the fourth of the three floats.
    const Case cases[] = {
        {bgfx::AttribType::Float, 3, false, {1.5f, -2.25f, 1e6f, 9}, {1.5f, -2.25f, 1e6f, 0}, 0},
        {bgfx::AttribType::Half,
         4,
         false,
         {0.5f, -3.0f, 1000.0f, 6e-5f},
         {0.5f, -3.0f, 1000.0f, 6e-5f},
         1e-6f},
        {bgfx::AttribType::Uint8,
         4,
         true,
         {0.0f, 1.0f, 0.5f, 2.0f},
         {0.0f, 1.0f, 128.0f / 255.0f, 1.0f},
         1e-6f},
        {bgfx::AttribType::Uint8, 2, false, {7.0f, 300.0f, 0, 0}, {7.0f, 255.0f, 0, 0}, 0},
        {bgfx::AttribType::Int16, 2, true, {-1.0f, 0.25f, 0, 0}, {-1.0f, 8192.0f / 32767.0f, 0, 0}, 1e-6f},
        {bgfx::AttribType::Int16, 1, false, {-40000.0f, 0, 0, 0}, {-32768.0f, 0, 0, 0}, 0},
        {bgfx::AttribType::Uint10,
         4,
         true,
         {1.0f, 0.0f, 0.5f, 1.0f},
         {1.0f, 0.0f, 512.0f / 1023.0f, 1.0f},
         1e-6f},
    };
    for (const Case& c : cases) {
        bgfx::VertexLayout layout;
        layout.begin()
            .add(bgfx::Attrib::Position, 2, bgfx::AttribType::Float)
            .add(bgfx::Attrib::Normal, c.num, c.type, c.normalized)
            .end();
        // Room for three vertices filled with a marker byte, so that a write outside the packed
        // attribute shows up.
        std::vector<uint8_t> data(size_t(layout.getStride()) * 3, 0xcd);
        bgfx::vertexPack(c.in, false, bgfx::Attrib::Normal, layout, data.data(), 2);
        float out[4];
        bgfx::vertexUnpack(out, bgfx::Attrib::Normal, layout, data.data(), 2);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i], c.out[i], c.tolerance) << "type " << int(c.type) << " component " << i;
        }
        // Only vertex 2's own bytes change.
        for (size_t i = 0; i < size_t(layout.getStride()) * 2; ++i) {
            ASSERT_EQ(data[i], 0xcd) << i;
        }
        // Position comes before the normal in the same vertex, so this catches a pack that starts
        // at the vertex and ignores the attribute's offset.
        EXPECT_EQ(data[size_t(layout.getStride()) * 2 + layout.getOffset(bgfx::Attrib::Position)], 0xcd);
    }
    // An attribute the layout lacks reads as zeros and is never written.
    bgfx::VertexLayout layout;
    layout.begin().add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float).end();
    float out[4] = {9, 9, 9, 9};
    uint8_t bytes[12] = {};
    bgfx::vertexUnpack(out, bgfx::Attrib::Tangent, layout, bytes);
    EXPECT_EQ(out[0], 0.0f);
    const float in[4] = {1, 1, 1, 1};
    bgfx::vertexPack(in, true, bgfx::Attrib::Tangent, layout, bytes);
    for (uint8_t b : bytes) {
        EXPECT_EQ(b, 0);
    }
}

// A reader over bytes in memory.
class MemoryReader : public bx::ReaderI {
public:
    explicit MemoryReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    // Copies at most what is left and advances by that amount. A short read still returns the
    // bytes it got and sets the error if one was passed: asked for 2 with 1 left, it copies 1,
    // returns 1 and reports the end.
    int32_t read(void* data, int32_t size, bx::Error* error) override {
        const int32_t n = std::min<int32_t>(size, int32_t(m_bytes.size() - m_pos));
        memcpy(data, m_bytes.data() + m_pos, size_t(n));
        m_pos += size_t(n);
        if (n < size && error != nullptr) {
            error->set("end of data");
        }
        return n;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

void put16(std::vector<uint8_t>& v, uint16_t x) {
    // Low byte first, so 28 becomes 0x1c 0x00 whatever the byte order of the machine.
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// attribute: offset, id, count, type id, normalised, as-integer
void putAttrib(std::vector<uint8_t>& v, uint16_t offset, uint16_t id, uint8_t num, uint16_t type,
               uint8_t norm) {
    // One record is 9 bytes: three 16-bit fields and three single bytes.
    put16(v, offset);
    put16(v, id);
    v.push_back(num);
    put16(v, type);
    v.push_back(norm);
    v.push_back(0);
}

TEST(VertexLayoutRead, ReadsFileIdsKeepsOffsetsAndSkipsUnknownOnes) {
    std::vector<uint8_t> bytes;
    bytes.push_back(4);                         // attributes
    put16(bytes, 28);                           // stride
    putAttrib(bytes, 0, 0x0001, 3, 0x0004, 0);  // position, 3 floats
    putAttrib(bytes, 12, 0x7777, 2, 0x0004, 0); // unknown attribute: skipped
    putAttrib(bytes, 20, 0x0018, 4, 0x0001, 1); // colour 2, 4 normalised bytes
    putAttrib(bytes, 24, 0x0011, 2, 0x0003, 0); // texcoord 1, 2 halves
    bytes.push_back(0xee);                      // the next chunk's first byte: not read
    MemoryReader reader(bytes);
    bgfx::VertexLayout layout;
    bx::Error err;
    // 3 bytes of header and four records of 9 make 39 of the 40 bytes; the marker byte stays for
    // whoever reads on.
    EXPECT_EQ(bgfx::read(&reader, layout, &err), int32_t(bytes.size() - 1));
    EXPECT_TRUE(err.isOk());
    // The stride comes from the file. Adding up only the known attributes would give 12 + 4 + 4 =
    // 20 and lose the gap left by the unknown one.
    EXPECT_EQ(layout.getStride(), 28);
    EXPECT_TRUE(layout.has(bgfx::Attrib::Position));
    EXPECT_TRUE(layout.has(bgfx::Attrib::Color2));
    EXPECT_TRUE(layout.has(bgfx::Attrib::TexCoord1));
    EXPECT_FALSE(layout.has(bgfx::Attrib::TexCoord0));
    EXPECT_EQ(layout.getOffset(bgfx::Attrib::Color2), 20);
    EXPECT_EQ(layout.getOffset(bgfx::Attrib::TexCoord1), 24);
    uint8_t num;
    bgfx::AttribType::Enum type;
    bool normalized, asInt;
    layout.decode(bgfx::Attrib::Color2, num, type, normalized, asInt);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(type, bgfx::AttribType::Uint8);
    EXPECT_TRUE(normalized);
    layout.decode(bgfx::Attrib::TexCoord1, num, type, normalized, asInt);
    EXPECT_EQ(type, bgfx::AttribType::Half);

    // Cut inside the third attribute: the error is set and the count says how far it got.
    bytes.resize(3 + 10 + 10 + 4);
    // 27 bytes are left. The third record starts at 3 + 2 * 9 = 21, so the cut falls after its
    // sixth byte, halfway through the type id, and that byte is still counted in the result.
    MemoryReader shortReader(bytes);
    bx::Error shortErr;
    EXPECT_EQ(bgfx::read(&shortReader, layout, &shortErr), int32_t(bytes.size()));
    EXPECT_FALSE(shortErr.isOk());
}

} // namespace
