// The backend's offscreen framebuffers, view choice and outside textures, as the Noop renderer records
// them: image entries, image ids, binding and restoring views, and who destroys which texture.
#include <gtest/gtest.h>

#include <string>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/debug.h"
#include "nanovg/nanovg_bgfx.h"

namespace {

class NanovgFramebufferNoop : public ::testing::Test {
protected:
    void SetUp() override {
        previousSink = bx::setDebugSink([this](std::string_view text) { traces += std::string(text); });
    }
    void start() {
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        init.resolution.width = 200;
        init.resolution.height = 100;
        ASSERT_TRUE(bgfx::init(init));
        // A texture made before the context holds index 0; freed, index 0 is free for the next texture.
        const bgfx::TextureHandle early = bgfx::createTexture2D(1, 1, false, 1, bgfx::TextureFormat::RGBA8);
        ASSERT_EQ(early.idx, 0);
        vg = createNanovgContext(1, 0);
        bgfx::destroy(early);
        bgfx::frame();
        ASSERT_NE(vg, nullptr);
        gl = static_cast<NanovgBgfxContext*>(nvgInternalParams(vg)->userPtr);
        bgfx::frame();
    }
    void TearDown() override {
        if (vg != nullptr) {
            deleteNanovgContext(vg);
        }
        bgfx::shutdown();
        bx::setDebugSink(previousSink);
    }
    std::shared_ptr<const bgfx::FrameRecord> frame() {
        bgfx::frame();
        return bgfx::getLastRecordedFrame();
    }
    static int destroyed(const bgfx::Frame& f, uint16_t texture) {
        int n = 0;
        for (const bgfx::ResourceCommand& c : f.post) {
            n += c.kind == bgfx::ResourceCommand::DestroyTexture && c.handle == texture ? 1 : 0;
        }
        return n;
    }
    // One filled rectangle in a nanovg frame; returns the views its submits went to.
    std::vector<bgfx::ViewId> drawViews() {
        nvgBeginFrame(vg, 50, 50, 1);
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, 10, 10);
        nvgFillColor(vg, nvgRGBA(255, 0, 0, 255));
        nvgFill(vg);
        nvgEndFrame(vg);
        auto f = frame();
        std::vector<bgfx::ViewId> views;
        for (const bgfx::Draw& d : f->draws) {
            if (views.empty() || views.back() != d.view) {
                views.push_back(d.view);
            }
        }
        return views;
    }

    NVGcontext* vg = nullptr;
    NanovgBgfxContext* gl = nullptr;
    std::string traces;
    bx::DebugSink previousSink;
};

TEST_F(NanovgFramebufferNoop, FramebufferIsAPremultipliedFlippedImageOfItsFrameBuffer) {
    start();
    NanovgFramebuffer* fb = createNanovgFramebufferOnView(vg, 64, 32, 0, 5);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->ctx, vg);
    EXPECT_EQ(fb->viewId, 5);
    ASSERT_GT(fb->image, 0);
    EXPECT_EQ(nanovgImageTexture(vg, fb->image).idx, bgfx::getTexture(fb->handle, 0).idx);
    const NanovgBgfxTexture* tex = nanovgBgfxFindTexture(gl, fb->image);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->type, NVG_TEXTURE_RGBA);
    EXPECT_NE(tex->flags & NVG_IMAGE_PREMULTIPLIED, 0);
    EXPECT_NE(tex->flags & NVG_IMAGE_FLIPY, 0);
    int w = 0, h = 0;
    nvgImageSize(vg, fb->image, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    // The view draws into the frame buffer, in submission order.
    bgfx::touch(5);
    auto f = frame();
    EXPECT_EQ(f->views[5].frameBuffer, fb->handle.idx);
    EXPECT_EQ(f->views[5].mode, bgfx::ViewMode::Sequential);

    NanovgFramebuffer* whole = createNanovgBackbufferFramebuffer(vg, NVG_IMAGE_NEAREST);
    ASSERT_NE(whole, nullptr);
    nvgImageSize(vg, whole->image, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_NE(nanovgBgfxFindTexture(gl, whole->image)->flags & NVG_IMAGE_NEAREST, 0);
    EXPECT_EQ(whole->viewId, UINT16_MAX); // no view until one is set

    EXPECT_EQ(createNanovgFramebuffer(vg, 0, 10, 0), nullptr);
    EXPECT_EQ(createNanovgFramebuffer(vg, 10, 70000, 0), nullptr);
    EXPECT_EQ(createNanovgFramebuffer(nullptr, 10, 10, 0), nullptr);
    deleteNanovgFramebuffer(fb);
    deleteNanovgFramebuffer(whole);
}

TEST_F(NanovgFramebufferNoop, DeletingFreesTheFrameBufferTexturesOnceAndTheEntryForTheNextImage) {
    start();
    deleteNanovgFramebuffer(nullptr);
    NanovgFramebuffer* fb = createNanovgFramebuffer(vg, 16, 16, 0);
    ASSERT_NE(fb, nullptr);
    const int image = fb->image;
    const uint16_t colour = bgfx::getTexture(fb->handle, 0).idx;
    const uint16_t depth = bgfx::getTexture(fb->handle, 1).idx;
    const int entries = gl->ntextures;
    frame();
    deleteNanovgFramebuffer(fb);
    EXPECT_EQ(nanovgBgfxFindTexture(gl, image), nullptr);
    auto f = frame();
    EXPECT_EQ(destroyed(*f, colour), 1);
    EXPECT_EQ(destroyed(*f, depth), 1);
    // The freed entry is taken by the next image; deleting the context destroys nothing twice.
    const uint8_t pixel[4] = {1, 2, 3, 4};
    const int next = nvgCreateImageRGBA(vg, 1, 1, 0, pixel);
    ASSERT_GT(next, 0);
    EXPECT_EQ(gl->ntextures, entries);
}

TEST_F(NanovgFramebufferNoop, ImageZeroIsNeverHandedOutForFramebuffers) {
    // Texture index 0 is free while the context lives, so a framebuffer's colour texture would get it:
    // it is kept out of the image table and the image is another texture.
    start();
    NanovgFramebuffer* fb = createNanovgFramebuffer(vg, 8, 8, 0);
    ASSERT_NE(fb, nullptr);
    EXPECT_GT(fb->image, 0);
    EXPECT_NE(bgfx::getTexture(fb->handle, 0).idx, 0);
    EXPECT_EQ(nanovgBgfxFindTexture(gl, 0), nullptr);
    // An outside texture of index 0 cannot be an image at all.
    deleteNanovgFramebuffer(fb);
    frame();
    traces.clear();
    EXPECT_EQ(createNanovgImageFromTexture(vg, bgfx::TextureHandle{0}, 8, 8, 0), 0);
    EXPECT_NE(traces.find("texture 0"), std::string::npos) << traces;
}

TEST_F(NanovgFramebufferNoop, OutsideTexturesBelongToTheContextUnlessNodelete) {
    start();
    const bgfx::TextureHandle zero = bgfx::createTexture2D(1, 1, false, 1, bgfx::TextureFormat::RGBA8);
    ASSERT_EQ(zero.idx, 0); // index 0 taken, so the textures below can be images
    const bgfx::TextureHandle owned = bgfx::createTexture2D(4, 4, false, 1, bgfx::TextureFormat::RGBA8);
    const bgfx::TextureHandle kept = bgfx::createTexture2D(4, 4, false, 1, bgfx::TextureFormat::RGBA8);
    const int ownedImage = createNanovgImageFromTexture(vg, owned, 4, 4, 0);
    const int keptImage = createNanovgImageFromTexture(vg, kept, 4, 4, NVG_IMAGE_NODELETE);
    ASSERT_EQ(ownedImage, owned.idx);
    ASSERT_EQ(keptImage, kept.idx);
    EXPECT_EQ(nanovgImageTexture(vg, ownedImage).idx, owned.idx);
    EXPECT_FALSE(bgfx::isValid(nanovgImageTexture(vg, 999)));
    // Registered twice, one texture would be destroyed twice (or a later texture given its handle).
    traces.clear();
    EXPECT_EQ(createNanovgImageFromTexture(vg, owned, 4, 4, 0), 0);
    EXPECT_NE(traces.find("already image"), std::string::npos) << traces;
    EXPECT_EQ(createNanovgImageFromTexture(vg, bgfx::TextureHandle BGFX_INVALID_HANDLE, 4, 4, 0), 0);
    EXPECT_EQ(createNanovgImageFromTexture(vg, bgfx::TextureHandle{0}, 4, 4, 0), 0);
    frame();
    nvgDeleteImage(vg, ownedImage);
    nvgDeleteImage(vg, keptImage);
    auto f = frame();
    EXPECT_EQ(destroyed(*f, owned.idx), 1);
    EXPECT_EQ(destroyed(*f, kept.idx), 0);
    bgfx::destroy(kept);
    bgfx::destroy(zero);
}

TEST_F(NanovgFramebufferNoop, BindingRedirectsAndRestoresTheContextsView) {
    start();
    bindNanovgFramebuffer(nullptr); // before any bind: nothing changes
    EXPECT_EQ(getNanovgViewId(vg), 0);
    setNanovgViewId(vg, 2);
    EXPECT_EQ(getNanovgViewId(vg), 2);

    // A framebuffer whose view was never set binds nothing.
    NanovgFramebuffer* viewless = createNanovgFramebuffer(vg, 8, 8, 0);
    ASSERT_NE(viewless, nullptr);
    traces.clear();
    bindNanovgFramebuffer(viewless);
    EXPECT_EQ(getNanovgViewId(vg), 2);
    EXPECT_NE(traces.find("no view"), std::string::npos) << traces;
    EXPECT_EQ(drawViews(), (std::vector<bgfx::ViewId>{2}));

    NanovgFramebuffer* a = createNanovgFramebufferOnView(vg, 8, 8, 0, 7);
    NanovgFramebuffer* b = createNanovgFramebufferOnView(vg, 8, 8, 0, 9);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    bindNanovgFramebuffer(a);
    EXPECT_EQ(getNanovgViewId(vg), 7);
    EXPECT_EQ(drawViews(), (std::vector<bgfx::ViewId>{7}));
    bindNanovgFramebuffer(nullptr);
    EXPECT_EQ(getNanovgViewId(vg), 2);
    // Two binds in a row: the restore returns to the first framebuffer's view.
    bindNanovgFramebuffer(a);
    bindNanovgFramebuffer(b);
    EXPECT_EQ(getNanovgViewId(vg), 9);
    bindNanovgFramebuffer(nullptr);
    EXPECT_EQ(getNanovgViewId(vg), 7);
    setNanovgFramebufferView(11, viewless);
    bindNanovgFramebuffer(viewless);
    EXPECT_EQ(getNanovgViewId(vg), 11);
    bindNanovgFramebuffer(nullptr);
    deleteNanovgFramebuffer(a);
    deleteNanovgFramebuffer(b);
    deleteNanovgFramebuffer(viewless);
}

TEST_F(NanovgFramebufferNoop, RestoringAfterTheBoundContextWasDeletedTouchesNothing) {
    start();
    NanovgFramebuffer* fb = createNanovgFramebufferOnView(vg, 8, 8, 0, 3);
    ASSERT_NE(fb, nullptr);
    bindNanovgFramebuffer(fb);
    bindNanovgFramebuffer(nullptr);
    deleteNanovgFramebuffer(fb);
    deleteNanovgContext(vg); // the remembered context is gone
    vg = createNanovgContext(1, 4);
    ASSERT_NE(vg, nullptr);
    bindNanovgFramebuffer(nullptr); // under the sanitizer a use of the freed context would show here
    EXPECT_EQ(getNanovgViewId(vg), 4);
}

} // namespace
