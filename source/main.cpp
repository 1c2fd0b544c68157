// Veltrim's program entry and, until the application's screens exist, a minimal application object
// that opens the renderer, draws the program's name and version with nanovg every frame, and ends on
// the framework's exit (Ctrl+Q, the window's close, SIGTERM).
#include "bgfx/bgfx.h"
#include "bx/timer.h"
#include "common/app_clock.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "entry/renderer_choice.h"
#include "entry/window.h"
#include "upload/results_upload.h"
#include "nanovg/nanovg_bgfx.h"
#include "nanovg.h"

#include <cstdint>
#include <malloc.h>

namespace {

constexpr uint32_t kBaseWidth = 860;
constexpr uint32_t kBaseHeight = 620;

class Calvera : public entry::AppI {
public:
    Calvera() : entry::AppI("Veltrim", "", "") {}

    void init(int32_t argc, const char* const* argv, uint32_t width, uint32_t height) override {
        const RendererChoice choice(argc, argv);
        m_width = width;
        m_height = height;

        bgfx::Init init;
        // Without a renderer word the layer picks OpenGL and falls back to Noop.
        init.type = choice.type;
        init.vendorId = choice.vendorId;
        init.platformData.nwh = entry::nativeWindowOf(0);
        init.platformData.ndt = entry::nativeDisplay();
        init.resolution.width = m_width;
        init.resolution.height = m_height;
        init.resolution.reset = m_resetFlags;
        bgfx::init(init);
        bgfx::setDebug(m_debugFlags);
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x303030ff, 1.0f, 0);

        m_vg = createNanovgContext(1, 0);
        if (m_vg != nullptr) {
            m_font = nvgCreateFont(m_vg, "regular", "assets/fonts/roboto-regular.ttf");
        }
        // Finished benchmark runs are uploaded from here on.
        InstallResultsUpload();
        SetApplicationStartMark(bx::getHPCounter());
    }

    bool update() override {
        if (entry::pollEvents(m_width, m_height, m_debugFlags, m_resetFlags, &m_mouse)) {
            return false;
        }
        bgfx::setViewRect(0, 0, 0, uint16_t(m_width), uint16_t(m_height));
        bgfx::touch(0);
        if (m_vg != nullptr && m_font >= 0) {
            nvgBeginFrame(m_vg, float(m_width), float(m_height), 1.0f);
            nvgFontFaceId(m_vg, m_font);
            nvgFontSize(m_vg, 28.0f);
            nvgFillColor(m_vg, nvgRGBA(230, 230, 230, 255));
            nvgTextAlign(m_vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
            nvgText(m_vg, float(m_width) * 0.5f, float(m_height) * 0.5f, GetVersionText(), nullptr);
            nvgEndFrame(m_vg);
        }
        bgfx::frame(false);
        return true;
    }

    int32_t teardown() override {
        if (m_vg != nullptr) {
            deleteNanovgContext(m_vg);
            m_vg = nullptr;
        }
        bgfx::shutdown();
        return 0;
    }

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_debugFlags = 0;
    uint32_t m_resetFlags = BGFX_RESET_VSYNC;
    entry::MouseSnapshot m_mouse;
    NVGcontext* m_vg = nullptr;
    int m_font = -1;
};

} // namespace

int32_t AppMain(int32_t argc, char** argv) {
    Calvera app;
    SetActiveApplication(&app);
    return entry::runApplication(&app, uint32_t(argc), argv, int32_t(kBaseWidth), int32_t(kBaseHeight), true);
}

int main(int argc, char** argv) {
    // glibc's heap trimming makes software-rendered frames several times slower.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return entry::runMainLoop(argc, argv);
}
