// The window target: an SDL window on a private Xvfb server handed to the layer as the native window,
// its GL context made on the render thread, and a concave nanovg fill (which needs the stencil) read back.
#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "nanovg/nanovg_bgfx.h"

// POSIX leaves this variable for the program to declare; it is handed to the spawn so that Xvfb
// inherits the test's environment.
extern char** environ;

namespace {

constexpr int kW = 160;
constexpr int kH = 120;

class NanovgWindow : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Descriptors made by pipe stay open across exec, so the child can write its display
        // number to this same number.
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen",  "0",
                              "320x240x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        ASSERT_EQ(posix_spawnp(&m_xvfb, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ), 0)
            << "Xvfb (xvfb) is needed";
        // With the parent's copy of the write end left open, a server that died early would never
        // give end of file, and the read below would hang.
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = 0, got;
        // A pipe may deliver the number in pieces, so reading goes on to the newline, end of file,
        // an error or a full buffer.
        while (n < ssize_t(sizeof(buf) - 1) &&
               (got = read(fds[0], buf + n, sizeof(buf) - 1 - size_t(n))) > 0) {
            n += got;
            if (buf[n - 1] == '\n') {
                break;
            }
        }
        close(fds[0]);
        ASSERT_GT(n, 0) << "Xvfb gave no display number";
        // Drops the newline: "99\n" gives n = 3 and the display ":99". It must be set before
        // SDL_Init, which connects to the display.
        setenv("DISPLAY", (":" + std::string(buf, size_t(n - 1))).c_str(), 1);

        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        // The GL attributes have to precede SDL_CreateWindow, which chooses the window's pixel
        // format from them.
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        m_window = SDL_CreateWindow("veltrim test", 0, 0, kW, kH, SDL_WINDOW_OPENGL);
        ASSERT_NE(m_window, nullptr) << SDL_GetError();
    }
    // Also runs after a failed assertion in SetUp, hence the checks. SDL lets go of the display
    // before its server is stopped, and waitpid reaps the child.
    void TearDown() override {
        if (m_window != nullptr) {
            SDL_DestroyWindow(m_window);
        }
        SDL_Quit();
        if (m_xvfb > 0) {
            kill(m_xvfb, SIGTERM);
            waitpid(m_xvfb, nullptr, 0);
        }
    }

    // Zero means not started; kill with pid 0 would signal the test's own process group.
    pid_t m_xvfb = 0;
    SDL_Window* m_window = nullptr;
};

TEST_F(NanovgWindow, ConcaveFillOnTheWindowNeedsAndGetsTheStencil) {
    bgfx::Init init;
    init.type = bgfx::RendererType::OpenGL;
    init.platformData.nwh = m_window;
    init.resolution.width = kW;
    init.resolution.height = kH;
    init.resolution.reset = BGFX_RESET_CAPTURE;
    ASSERT_TRUE(bgfx::init(init));
    EXPECT_EQ(bgfx::getRendererType(), bgfx::RendererType::OpenGL);
    bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x000000ff, 1.0f, 0);
    NVGcontext* vg = createNanovgContext(1, 0);
    ASSERT_NE(vg, nullptr);
    // The stencil pass must run before the cover pass that reads it, so draws keep their
    // submission order.
    bgfx::setViewMode(0, bgfx::ViewMode::Sequential);
    std::shared_ptr<const bgfx::BackBufferCapture> capture;
    for (int frame = 0; frame < 2; ++frame) {
        nvgBeginFrame(vg, kW, kH, 1.0f);
        nvgBeginPath(vg);
        // An L shape: a bar over x 20 to 100, y 20 to 40, and a leg over x 20 to 40 down to y 100.
        nvgMoveTo(vg, 20, 20);
        nvgLineTo(vg, 100, 20);
        nvgLineTo(vg, 100, 40);
        nvgLineTo(vg, 40, 40);
        nvgLineTo(vg, 40, 100);
        nvgLineTo(vg, 20, 100);
        nvgClosePath(vg);
        nvgFillColor(vg, nvgRGBA(0, 255, 0, 255));
        nvgFill(vg);
        nvgEndFrame(vg);
        bgfx::touch(0);
        bgfx::frame();
        capture = bgfx::getLastCapture();
    }
    deleteNanovgContext(vg);
    bgfx::shutdown();
    ASSERT_TRUE(capture);
    ASSERT_EQ(capture->width, uint32_t(kW));
    // Four bytes a pixel, green second: (30, 60) reads byte (60 * 160 + 30) * 4 + 1 = 38521.
    auto green = [&](int x, int y) { return capture->rgba[(size_t(y) * kW + x) * 4 + 1]; };
    EXPECT_GT(green(30, 60), 240);
    EXPECT_GT(green(80, 30), 240);
    EXPECT_LT(green(70, 70), 10); // the notch: without a stencil the cover quad would fill it
}

} // namespace
