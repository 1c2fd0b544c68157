// Veltrim's program entry and, until the application's screens exist, a minimal application object
// that starts the renderer, draws a few empty frames and ends.
#include "bgfx/bgfx.h"
#include "bx/timer.h"
#include "common/app_clock.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "entry/renderer_choice.h"
#include "entry/window.h"

#include <cstdint>
#include <malloc.h>

namespace {

constexpr uint32_t kBaseWidth = 860;
constexpr uint32_t kBaseHeight = 620;
constexpr int kFramesToRun = 3;

class Calvera : public entry::AppI {
public:
    Calvera() : entry::AppI("Veltrim", "", "") {}

    void init(int32_t argc, const char* const* argv, uint32_t width, uint32_t height) override {
        const RendererChoice choice(argc, argv);
        m_width = width;
        m_height = height;

        bgfx::Init init;
        // Without a renderer word the stand-in draws nothing, so it runs without a GPU or display.
        init.type = choice.type == bgfx::RendererType::Count ? bgfx::RendererType::Noop : choice.type;
        init.vendorId = choice.vendorId;
        init.platformData.nwh = entry::nativeWindowOf(0);
        init.platformData.ndt = entry::nativeDisplay();
        init.resolution.width = m_width;
        init.resolution.height = m_height;
        init.resolution.reset = m_resetFlags;
        bgfx::init(init);
        bgfx::setDebug(m_debugFlags);
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x303030ff, 1.0f, 0);

        SetApplicationStartMark(bx::getHPCounter());
    }

    bool update() override {
        if (entry::pollEvents(m_width, m_height, m_debugFlags, m_resetFlags, &m_mouse)) {
            return false;
        }
        bgfx::setViewRect(0, 0, 0, uint16_t(m_width), uint16_t(m_height));
        bgfx::touch(0);
        bgfx::frame(false);
        return ++m_frames < kFramesToRun;
    }

    int32_t teardown() override {
        bgfx::shutdown();
        return 0;
    }

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_debugFlags = 0;
    uint32_t m_resetFlags = BGFX_RESET_VSYNC;
    entry::MouseSnapshot m_mouse;
    int m_frames = 0;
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
