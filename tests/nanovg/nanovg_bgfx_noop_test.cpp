// The nanovg backend's submits, recorded by the Noop renderer: fills, strokes, blend state, textures and
// the truncation of frames that outgrow the transient buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "nanovg/nanovg_additions.h"
#include "nanovg/nanovg_bgfx.h"

namespace {

constexpr uint64_t kDefaultBlend = 0x000000000626200fULL; // one, one minus source alpha, for colour and alpha

class NanovgNoop : public ::testing::Test {
protected:
    void start(uint32_t vbSize = BGFX_CONFIG_TRANSIENT_VERTEX_BUFFER_SIZE,
               uint32_t ibSize = BGFX_CONFIG_TRANSIENT_INDEX_BUFFER_SIZE) {
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        init.resolution.width = 200;
        init.resolution.height = 100;
        init.limits.transientVbSize = vbSize;
        init.limits.transientIbSize = ibSize;
        ASSERT_TRUE(bgfx::init(init));
        vg = createNanovgContext(1, 0);
        ASSERT_NE(vg, nullptr);
        gl = static_cast<NanovgBgfxContext*>(nvgInternalParams(vg)->userPtr);
        bgfx::frame(); // creation commands
    }
    void TearDown() override {
        if (vg != nullptr) {
            deleteNanovgContext(vg);
        }
        bgfx::shutdown();
    }
    // Ends the nanovg frame and hands the layer's frame over; returns what the Noop renderer saw.
    std::shared_ptr<const bgfx::FrameRecord> endFrame() {
        nvgEndFrame(vg);
        bgfx::frame();
        return bgfx::getLastRecordedFrame();
    }
    // The values of a uniform as in force for a draw (last update at or before it).
    static std::vector<float> uniformAt(const bgfx::Frame& f, size_t drawIndex, bgfx::UniformHandle u) {
        std::vector<float> value;
        for (size_t d = 0; d <= drawIndex; ++d) {
            const bgfx::Draw& draw = f.draws[d];
            for (uint32_t i = draw.uniformBegin; i < draw.uniformEnd; ++i) {
                const bgfx::UniformUpdate& up = f.uniformUpdates[i];
                if (up.handle == u.idx) {
                    const uint32_t n = up.type == bgfx::UniformType::Mat3 ? 9 : 4;
                    value.assign(f.uniformData.begin() + up.offset, f.uniformData.begin() + up.offset + n);
                }
            }
        }
        return value;
    }
    // Every draw reads only vertices and indices that were allocated in this frame.
    static void expectWithinBuffers(const bgfx::Frame& f) {
        for (const bgfx::Draw& d : f.draws) {
            if (d.layout == UINT16_MAX) {
                continue;
            }
            const uint32_t stride = f.layouts[d.layout].getStride();
            EXPECT_LE(uint64_t(d.startVertex + d.numVertices) * stride, f.transientVbUsed);
            if (d.indexed) {
                EXPECT_LE(uint64_t(d.startIndex + d.numIndices) * 2, f.transientIbUsed);
                const auto* idx = reinterpret_cast<const uint16_t*>(f.transientIb.data()) + d.startIndex;
                for (uint32_t i = 0; i < d.numIndices; ++i) {
                    EXPECT_LT(idx[i], d.numVertices);
                }
            }
        }
    }
    void concavePath(float x, float y) {
        // An L shape: one concave path.
        nvgBeginPath(vg);
        nvgMoveTo(vg, x, y);
        nvgLineTo(vg, x + 40, y);
        nvgLineTo(vg, x + 40, y + 10);
        nvgLineTo(vg, x + 10, y + 10);
        nvgLineTo(vg, x + 10, y + 40);
        nvgLineTo(vg, x, y + 40);
        nvgClosePath(vg);
    }

    NVGcontext* vg = nullptr;
    NanovgBgfxContext* gl = nullptr;
};

TEST_F(NanovgNoop, ConvexFillDrawsWithoutStencil) {
    start();
    // The same frame a few times: by the last, the forms it needs have been made (one a frame).
    std::shared_ptr<const bgfx::FrameRecord> f;
    for (int frame = 0; frame < 5; ++frame) {
        nvgBeginFrame(vg, 200, 100, 1);
        nvgBeginPath(vg);
        nvgRect(vg, 10, 10, 50, 30);
        nvgFillColor(vg, nvgRGBAf(1, 0, 0, 0.5f));
        nvgFill(vg);
        f = endFrame();
    }
    ASSERT_TRUE(f);
    ASSERT_EQ(f->draws.size(), 2u); // the fan, then the anti-aliased fringe
    EXPECT_EQ(f->draws[0].state, kDefaultBlend);
    EXPECT_EQ(f->draws[0].fstencil, 0u);
    EXPECT_TRUE(f->draws[0].indexed);
    EXPECT_EQ(f->draws[0].numIndices, (f->draws[0].numVertices - 2) * 3);
    EXPECT_EQ(f->draws[1].state, kDefaultBlend | BGFX_STATE_PT_TRISTRIP);
    EXPECT_FALSE(f->draws[1].indexed);
    for (const bgfx::Draw& d : f->draws) {
        EXPECT_EQ(d.view, 0);
        EXPECT_EQ(d.textures[0].handle, gl->placeholderTexture.idx);
    }
    // A single colour without a scissor: the fan in the form without coverage or scissor work, the
    // fringe strip in the form that takes its coverage from the texture coordinates.
    EXPECT_EQ(f->draws[0].program, gl->forms[0].idx);
    EXPECT_EQ(f->draws[1].program, gl->forms[2].idx);
    EXPECT_NE(f->draws[0].program, gl->prog.idx);
    // Premultiplied inner colour; gradient shader with a feather above zero.
    EXPECT_EQ(uniformAt(*f, 0, gl->u_innerCol), (std::vector<float>{0.5f, 0, 0, 0.5f}));
    const std::vector<float> params = uniformAt(*f, 0, gl->u_params);
    ASSERT_EQ(params.size(), 4u);
    EXPECT_GT(params[0], 0.0f);
    EXPECT_EQ(params[3], 0.0f);
    EXPECT_EQ(uniformAt(*f, 0, gl->u_viewSize)[0], 200.0f);
    expectWithinBuffers(*f);
}

// The context's first frame makes no specialised form and a later frame at most one: the general form
// draws what has none yet.
TEST_F(NanovgNoop, OneFormIsMadeAFrameAndTheGeneralFormDrawsMeanwhile) {
    start();
    std::vector<std::pair<uint16_t, uint16_t>> programs; // fan, fringe
    for (int frame = 0; frame < 4; ++frame) {
        nvgBeginFrame(vg, 200, 100, 1);
        nvgBeginPath(vg);
        nvgRect(vg, 10, 10, 50, 30);
        nvgFillColor(vg, nvgRGBA(0, 0, 255, 255));
        nvgFill(vg);
        auto f = endFrame();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->draws.size(), 2u);
        programs.emplace_back(f->draws[0].program, f->draws[1].program);
    }
    const uint16_t fan = gl->forms[0].idx, fringe = gl->forms[2].idx, general = gl->prog.idx;
    EXPECT_EQ(programs[0], std::make_pair(general, general));
    EXPECT_EQ(programs[1], std::make_pair(fan, general));
    EXPECT_EQ(programs[2], std::make_pair(fan, fringe));
    EXPECT_EQ(programs[3], std::make_pair(fan, fringe));
}

TEST_F(NanovgNoop, ConcaveFillUsesTwoSidedStencilThenCover) {
    start();
    std::shared_ptr<const bgfx::FrameRecord> f;
    for (int frame = 0; frame < 5; ++frame) { // until its forms are made
        nvgBeginFrame(vg, 200, 100, 1);
        concavePath(10, 10);
        nvgFillColor(vg, nvgRGBA(0, 255, 0, 255));
        nvgFill(vg);
        f = endFrame();
    }
    ASSERT_TRUE(f);
    ASSERT_EQ(f->draws.size(), 3u);
    const bgfx::Draw& stencil = f->draws[0];
    EXPECT_EQ(stencil.state, 0u);
    EXPECT_EQ(stencil.fstencil, 0x3118ff00u);
    EXPECT_EQ(stencil.bstencil, 0x5118ff00u);
    EXPECT_TRUE(stencil.indexed);
    EXPECT_EQ(uniformAt(*f, 0, gl->u_params)[3], 2.0f); // stencil only
    const bgfx::Draw& fringe = f->draws[1];
    EXPECT_EQ(fringe.state, kDefaultBlend | BGFX_STATE_PT_TRISTRIP);
    EXPECT_EQ(fringe.fstencil, 0x1113ff00u);
    EXPECT_EQ(fringe.bstencil, 0u);
    const bgfx::Draw& cover = f->draws[2];
    EXPECT_EQ(cover.state, kDefaultBlend);
    EXPECT_EQ(cover.fstencil, 0x0006ff00u);
    EXPECT_EQ(cover.numVertices, 6u);
    EXPECT_FALSE(cover.indexed);
    EXPECT_EQ(uniformAt(*f, 2, gl->u_params)[3], 0.0f);
    // The stencil pass in its own form; fringe and cover in the single-colour forms for strips and fans.
    EXPECT_EQ(stencil.program, gl->stencilProg.idx);
    EXPECT_EQ(fringe.program, gl->forms[2].idx);
    EXPECT_EQ(cover.program, gl->forms[0].idx);
    expectWithinBuffers(*f);
}

TEST_F(NanovgNoop, StrokesAreStripsWithTheirWidth) {
    start();
    nvgBeginFrame(vg, 200, 100, 1);
    nvgBeginPath(vg);
    nvgMoveTo(vg, 10, 10);
    nvgLineTo(vg, 100, 50);
    nvgMoveTo(vg, 10, 80);
    nvgLineTo(vg, 100, 80);
    nvgStrokeWidth(vg, 3.0f);
    nvgStrokeColor(vg, nvgRGBA(255, 255, 255, 255));
    nvgStroke(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->draws.size(), 2u); // one strip per sub-path
    for (size_t i = 0; i < f->draws.size(); ++i) {
        EXPECT_EQ(f->draws[i].state, kDefaultBlend | BGFX_STATE_PT_TRISTRIP);
        EXPECT_EQ(f->draws[i].fstencil, 0u);
        EXPECT_FALSE(f->draws[i].indexed);
        // Stroke multiplier (width/2 + fringe/2) / fringe with fringe 1.
        EXPECT_FLOAT_EQ(uniformAt(*f, i, gl->u_params)[1], 2.0f);
    }
    expectWithinBuffers(*f);
}

TEST_F(NanovgNoop, EmptyPathsDrawNothing) {
    start();
    nvgBeginFrame(vg, 200, 100, 1);
    nvgBeginPath(vg);
    nvgFill(vg);
    nvgStroke(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->draws.empty());
}

TEST_F(NanovgNoop, BlendFactorsMapToLayerState) {
    struct Case {
        int src, dst, srcA, dstA;
        uint64_t expected;
    } cases[] = {
        {NVG_ONE, NVG_ONE_MINUS_SRC_ALPHA, NVG_ONE, NVG_ONE_MINUS_SRC_ALPHA, kDefaultBlend},
        {NVG_SRC_ALPHA, NVG_ONE_MINUS_SRC_ALPHA, NVG_ONE, NVG_ZERO,
         BGFX_STATE_BLEND_FUNC_SEPARATE(BGFX_STATE_BLEND_SRC_ALPHA, BGFX_STATE_BLEND_INV_SRC_ALPHA,
                                        BGFX_STATE_BLEND_ONE, BGFX_STATE_BLEND_ZERO) |
             0xf},
        {NVG_DST_COLOR, NVG_ONE_MINUS_DST_COLOR, NVG_DST_ALPHA, NVG_ONE_MINUS_DST_ALPHA,
         BGFX_STATE_BLEND_FUNC_SEPARATE(BGFX_STATE_BLEND_DST_COLOR, BGFX_STATE_BLEND_INV_DST_COLOR,
                                        BGFX_STATE_BLEND_DST_ALPHA, BGFX_STATE_BLEND_INV_DST_ALPHA) |
             0xf},
        {NVG_SRC_COLOR, NVG_ONE_MINUS_SRC_COLOR, NVG_SRC_ALPHA_SATURATE, NVG_ONE,
         BGFX_STATE_BLEND_FUNC_SEPARATE(BGFX_STATE_BLEND_SRC_COLOR, BGFX_STATE_BLEND_INV_SRC_COLOR,
                                        BGFX_STATE_BLEND_SRC_ALPHA_SAT, BGFX_STATE_BLEND_ONE) |
             0xf},
        // No bit, or only bits above 10: source alpha saturated. Several bits: the lowest counts.
        {0, 1 << 11, NVG_ONE | NVG_SRC_ALPHA, NVG_ZERO | NVG_ONE,
         BGFX_STATE_BLEND_FUNC_SEPARATE(BGFX_STATE_BLEND_SRC_ALPHA_SAT, BGFX_STATE_BLEND_SRC_ALPHA_SAT,
                                        BGFX_STATE_BLEND_ONE, BGFX_STATE_BLEND_ZERO) |
             0xf},
    };
    start();
    nvgBeginFrame(vg, 200, 100, 1);
    for (const Case& c : cases) {
        nvgGlobalCompositeBlendFuncSeparate(vg, c.src, c.dst, c.srcA, c.dstA);
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, 10, 10);
        nvgFill(vg);
    }
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->draws.size(), 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(f->draws[2 * i].state, cases[i].expected) << "case " << i;
    }
}

TEST_F(NanovgNoop, TexturesCreateUpdateDelete) {
    start();
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = uint8_t(i);
    }
    const int image = nvgCreateImageRGBA(vg, 4, 4, 0, pixels.data());
    ASSERT_GT(image, 0);
    const int kept = nvgCreateImageRGBA(vg, 2, 2, NVG_IMAGE_NODELETE, pixels.data());
    ASSERT_GT(kept, 0);
    NVGparams* p = nvgInternalParams(vg);
    // A sub-rectangle copies only its rows, at the image's own pitch.
    EXPECT_EQ(p->renderUpdateTexture(p->userPtr, image, 1, 2, 2, 2, pixels.data()), 1);
    bgfx::frame();
    auto f = bgfx::getLastRecordedFrame();
    ASSERT_TRUE(f);
    std::vector<const bgfx::ResourceCommand*> creates, updates;
    for (const bgfx::ResourceCommand& c : f->pre) {
        if (c.kind == bgfx::ResourceCommand::CreateTexture)
            creates.push_back(&c);
        if (c.kind == bgfx::ResourceCommand::UpdateTexture)
            updates.push_back(&c);
    }
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0]->handle, image);
    EXPECT_EQ(creates[0]->format, bgfx::TextureFormat::RGBA8);
    EXPECT_EQ(creates[0]->hasMips, false);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0]->width, 4);
    EXPECT_EQ(memcmp(updates[0]->mem->data, pixels.data(), 64), 0);
    const bgfx::ResourceCommand& sub = *updates[2];
    EXPECT_EQ(sub.x, 1);
    EXPECT_EQ(sub.y, 2);
    EXPECT_EQ(sub.width, 2);
    EXPECT_EQ(sub.height, 2);
    ASSERT_EQ(sub.mem->size, 16u);
    EXPECT_EQ(memcmp(sub.mem->data, &pixels[(2 * 4 + 1) * 4], 8), 0);
    EXPECT_EQ(memcmp(sub.mem->data + 8, &pixels[(3 * 4 + 1) * 4], 8), 0);

    int w = 0, h = 0;
    EXPECT_EQ(p->renderGetTextureSize(p->userPtr, image, &w, &h), 1);
    EXPECT_EQ(w, 4);
    // Image 0 and ids of no live entry are refused; free entries never match.
    EXPECT_EQ(p->renderGetTextureSize(p->userPtr, 0, &w, &h), 0);
    EXPECT_EQ(p->renderDeleteTexture(p->userPtr, 0), 0);
    EXPECT_EQ(p->renderDeleteTexture(p->userPtr, 0xffff), 0);
    EXPECT_EQ(p->renderUpdateTexture(p->userPtr, 0xffff, 0, 0, 1, 1, pixels.data()), 0);

    nvgDeleteImage(vg, image);
    nvgDeleteImage(vg, kept);
    EXPECT_EQ(p->renderDeleteTexture(p->userPtr, image), 0); // already gone
    EXPECT_EQ(p->renderUpdateTexture(p->userPtr, image, 0, 0, 1, 1, pixels.data()), 0);
    bgfx::frame();
    f = bgfx::getLastRecordedFrame();
    ASSERT_EQ(f->post.size(), 1u); // the NODELETE image keeps its texture
    EXPECT_EQ(f->post[0].kind, bgfx::ResourceCommand::DestroyTexture);
    EXPECT_EQ(f->post[0].handle, image);
}

TEST_F(NanovgNoop, TextureZeroNeverBecomesAnImage) {
    // Another texture holds index 0 while the context is made; freed, index 0 comes back to the next
    // image, which must not become image 0 ("no image" to nanovg).
    bgfx::Init init;
    init.type = bgfx::RendererType::Noop;
    ASSERT_TRUE(bgfx::init(init));
    const bgfx::TextureHandle other = bgfx::createTexture2D(1, 1, false, 1, bgfx::TextureFormat::RGBA8);
    ASSERT_EQ(other.idx, 0);
    vg = createNanovgContext(1, 0);
    ASSERT_NE(vg, nullptr);
    gl = static_cast<NanovgBgfxContext*>(nvgInternalParams(vg)->userPtr);
    bgfx::destroy(other);
    bgfx::frame();
    const uint8_t white[4] = {255, 255, 255, 255};
    const int image = nvgCreateImageRGBA(vg, 1, 1, 0, white);
    ASSERT_GT(image, 0);
    EXPECT_EQ(nanovgBgfxFindTexture(gl, 0), nullptr);
    nvgBeginFrame(vg, 200, 100, 1);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, 20, 20);
    nvgFillPaint(vg, nvgImagePattern(vg, 0, 0, 20, 20, 0, image, 1.0f));
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->draws.empty());
    EXPECT_EQ(f->draws[0].textures[0].handle, image);
    EXPECT_EQ(uniformAt(*f, 0, gl->u_params)[3], 1.0f);
}

TEST_F(NanovgNoop, MissingImagePatternFillsInTintWithoutDividingByZero) {
    start();
    nvgSetImageTint(0, 0, 1);
    nvgBeginFrame(vg, 200, 100, 1);
    for (int image : {0, 999}) {
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, 20, 20);
        nvgFillPaint(vg, nvgImagePattern(vg, 0, 0, 0, 0, 0, image, 1.0f));
        nvgFill(vg);
    }
    nvgSetImageTint(1, 1, 1);
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->draws.size(), 4u);
    for (size_t d : {size_t(0), size_t(2)}) {
        EXPECT_EQ(uniformAt(*f, d, gl->u_innerCol), (std::vector<float>{0, 0, 1, 1}));
        const std::vector<float> params = uniformAt(*f, d, gl->u_params);
        EXPECT_EQ(params[3], 0.0f); // drawn in its colour
        EXPECT_GT(params[0], 0.0f); // feather is a divisor
        EXPECT_EQ(f->draws[d].textures[0].handle, gl->placeholderTexture.idx);
    }
}

TEST_F(NanovgNoop, ImagePatternOfZeroSizeKeepsExtentAboveZero) {
    start();
    const uint8_t white[4] = {255, 255, 255, 255};
    const int image = nvgCreateImageRGBA(vg, 1, 1, NVG_IMAGE_PREMULTIPLIED, white);
    nvgBeginFrame(vg, 200, 100, 1);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, 20, 20);
    nvgFillPaint(vg, nvgImagePattern(vg, 0, 0, 0, 0, 0, image, 1.0f));
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->draws.empty());
    const std::vector<float> extent = uniformAt(*f, 0, gl->u_extentRadius);
    EXPECT_GT(extent[0], 0.0f);
    EXPECT_GT(extent[1], 0.0f);
    EXPECT_EQ(uniformAt(*f, 0, gl->u_params)[3], 1.0f);
    EXPECT_EQ(uniformAt(*f, 0, gl->u_params)[2], 0.0f); // premultiplied RGBA
    EXPECT_EQ(f->draws[0].textures[0].handle, image);
}

TEST_F(NanovgNoop, ShortVertexBufferDrawsWholeCallsOnly) {
    // Room for 300 vertices: a few fills fit, the rest of the frame is dropped call by call.
    start(300 * 16);
    nvgBeginFrame(vg, 200, 100, 1);
    for (int i = 0; i < 40; ++i) {
        concavePath(float(i), 5);
        nvgFill(vg);
    }
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->draws.empty());
    ASSERT_LT(f->draws.size(), 40u * 3);
    EXPECT_EQ(f->draws.size() % 3, 0u); // stencil, fringe, cover for each fill drawn: no half fill
    EXPECT_EQ(f->draws.back().fstencil, 0x0006ff00u);
    expectWithinBuffers(*f);
}

TEST_F(NanovgNoop, ShortIndexBufferDropsFillsItsFansDoNotFit) {
    start(BGFX_CONFIG_TRANSIENT_VERTEX_BUFFER_SIZE, 2 * 6);
    nvgBeginFrame(vg, 200, 100, 1);
    nvgBeginPath(vg); // 4 fill vertices: 6 fan indices
    nvgRect(vg, 0, 0, 10, 10);
    nvgFill(vg);
    nvgBeginPath(vg); // a circle's fan needs many more
    nvgCircle(vg, 50, 50, 30);
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    expectWithinBuffers(*f);
    // The rectangle's fan needs 6 indices and fits; the circle's does not, so the frame ends before it.
    ASSERT_EQ(f->draws.size(), 2u);
    EXPECT_EQ(f->draws[0].numIndices, 6u);
}

TEST_F(NanovgNoop, TinyVertexBufferDropsTheFrame) {
    start(16);
    nvgBeginFrame(vg, 200, 100, 1);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, 10, 10);
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->draws.empty());
    // The next frame records from empty arrays again.
    EXPECT_EQ(gl->ncalls, 0);
    EXPECT_EQ(gl->nverts, 0);
}

TEST_F(NanovgNoop, FansPastVertex65536AreIndexedFromTheirBase) {
    start();
    nvgBeginFrame(vg, 200, 100, 1);
    // Fill enough vertices first that the last fan starts above 65,535.
    while (gl->nverts < 70000) {
        nvgBeginPath(vg);
        nvgCircle(vg, 50, 50, 40);
        nvgFill(vg);
    }
    concavePath(10, 10);
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    const bgfx::Draw& stencil = f->draws[f->draws.size() - 3];
    EXPECT_EQ(stencil.fstencil, 0x3118ff00u);
    EXPECT_GT(stencil.startVertex, 65536u);
    expectWithinBuffers(*f);
}

TEST_F(NanovgNoop, ViewportScalesTheViewRectByThePixelRatio) {
    start();
    nvgBeginFrame(vg, 860.5f, 620, 2.0f);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, 10, 10);
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->views[0].width, 1721);
    EXPECT_EQ(f->views[0].height, 1240);
    EXPECT_EQ(uniformAt(*f, 0, gl->u_viewSize)[0], 860.5f);
}

TEST_F(NanovgNoop, TextureTypeAndScissorUniforms) {
    start();
    const uint8_t rgba[4] = {255, 255, 255, 255};
    struct Case {
        int image;
        float texType;
    } cases[] = {
        {nvgCreateImageRGBA(vg, 1, 1, NVG_IMAGE_PREMULTIPLIED, rgba), 0.0f},
        {nvgCreateImageRGBA(vg, 1, 1, 0, rgba), 1.0f},
        {nvgCreateImageRaw(vg, 1, 1, 0, NVG_TEXTURE_ALPHA, rgba), 2.0f},
    };
    // This nanovg copy's colour-only formats are refused.
    EXPECT_EQ(nvgCreateImageRaw(vg, 1, 1, 0, NVG_TEXTURE_RGB, rgba), 0);
    nvgBeginFrame(vg, 200, 100, 1);
    for (const Case& c : cases) {
        ASSERT_GT(c.image, 0);
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, 10, 10);
        nvgFillPaint(vg, nvgImagePattern(vg, 0, 0, 10, 10, 0, c.image, 1));
        nvgFill(vg);
    }
    nvgScissor(vg, 10, 20, 30, 40);
    nvgBeginPath(vg);
    nvgRect(vg, 0, 0, 10, 10);
    nvgFill(vg);
    auto f = endFrame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->draws.size(), 2 * std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(uniformAt(*f, 2 * i, gl->u_params)[2], cases[i].texType) << i;
        // No scissor: zero matrix, extent 1, scale 1.
        EXPECT_EQ(uniformAt(*f, 2 * i, gl->u_scissorMat), std::vector<float>(9, 0.0f));
        EXPECT_EQ(uniformAt(*f, 2 * i, gl->u_scissorExtScale), (std::vector<float>{1, 1, 1, 1}));
    }
    // Scissored: extent is half the size; the inverse transform moves the centre to the origin.
    const std::vector<float> ext = uniformAt(*f, 2 * std::size(cases), gl->u_scissorExtScale);
    EXPECT_EQ(ext, (std::vector<float>{15, 20, 1, 1}));
    const std::vector<float> m = uniformAt(*f, 2 * std::size(cases), gl->u_scissorMat);
    EXPECT_FLOAT_EQ(m[6], -25.0f);
    EXPECT_FLOAT_EQ(m[7], -40.0f);
}

TEST(NanovgNoopFailedInit, ContextIsNotMadeWithoutTheLayer) {
    // After a failed (here: absent) init the layer refuses everything; nanovg's context is not made.
    NVGcontext* vg = createNanovgContext(1, 0);
    EXPECT_EQ(vg, nullptr);
}

} // namespace
