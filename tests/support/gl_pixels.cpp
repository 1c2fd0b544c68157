/*
 * Carries a pixel test from starting the renderer to reading colours back. Start must succeed
 * before fonts are loaded or anything is drawn, and EndFrame must have kept a capture before a
 * pixel is probed. The probes index that capture with the width stored by Start.
 */
#include "gl_pixels.h"

namespace glpixels {

std::string FontsDir() {
    const char* dir = std::getenv("VELTRIM_RESOURCES_DIR");
    // An empty variable counts as unset.
    if (dir == nullptr || dir[0] == '\0') {
        dir = VELTRIM_DEFAULT_RESOURCES_DIR;
    }
    return std::string(dir) + "/assets/fonts/";
}

// A failed assertion returns only from this function, so callers have to check for fatal failures
// themselves.
void GlPixelTest::Start(int w, int h, uint32_t clearRgba, bgfx::ViewId view) {
    width = w;
    height = h;
    bgfx::Init init;
    init.type = bgfx::RendererType::OpenGL;
    init.resolution.width = uint32_t(w);
    init.resolution.height = uint32_t(h);
    init.resolution.reset = BGFX_RESET_CAPTURE;
    ASSERT_TRUE(bgfx::init(init)) << "OpenGL on EGL surfaceless is needed (Mesa)";
    ASSERT_EQ(bgfx::getRendererType(), bgfx::RendererType::OpenGL);
    bgfx::setViewClear(view, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, clearRgba, 1.0f, 0);
    bgfx::setViewMode(view, bgfx::ViewMode::Sequential);
    vg = createNanovgContext(1, view);
    ASSERT_NE(vg, nullptr);
}

void GlPixelTest::TearDown() {
    if (vg != nullptr) {
        // The context goes first, while the layer that holds its resources is still running.
        deleteNanovgContext(vg);
        vg = nullptr;
    }
    bgfx::shutdown();
}

void GlPixelTest::LoadFont(const char* name, const char* file) {
    const std::string path = FontsDir() + file;
    ASSERT_GE(nvgCreateFont(vg, name, path.c_str()), 0) << path;
}

void GlPixelTest::EndFrame(bgfx::ViewId view) {
    bgfx::touch(view);
    bgfx::frame();
    KeepCapture();
}

void GlPixelTest::KeepCapture() {
    capture = bgfx::getLastCapture();
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->width, uint32_t(width));
    ASSERT_EQ(capture->height, uint32_t(height));
}

Rgb GlPixelTest::RgbAt(float x, float y) const {
    // Coordinates are truncated and must lie inside the frame: at width 160, (64, 34) starts at
    // byte (34 * 160 + 64) * 4 = 22016.
    const uint8_t* p = &capture->rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

Rgba GlPixelTest::RgbaAt(float x, float y) const {
    const uint8_t* p = &capture->rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

} // namespace glpixels
