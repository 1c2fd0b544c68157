// The headless main loop with a real application thread, and the program itself as a process.
#include "framework_fixture.h"

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "entry/window.h"

#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Frames the renderer finished, and on which thread.
std::atomic<int> g_rendered{0};
std::atomic<bool> g_renderedOnMainThread{true};
std::thread::id g_mainThread;

void onFrameRendered(const bgfx::Frame&, void*) {
    ++g_rendered;
    if (std::this_thread::get_id() != g_mainThread) {
        g_renderedOnMainThread = false;
    }
}

struct RenderingApp : entry::AppI {
    RenderingApp() : entry::AppI("render", "", "") {}
    void init(int32_t, const char* const*, uint32_t w, uint32_t h) override {
        width = w;
        height = h;
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        init.resolution.width = w;
        init.resolution.height = h;
        bgfx::init(init);
        // The first events, as the platform posts them before the application runs.
        for (int i = 0; i < 200 && firstEvents.size() < 3; ++i) {
            while (const entry::QueuedEvent* e = entry::nextEvent()) {
                if (e->kind == entry::EventKind::Resize) {
                    const auto* r = static_cast<const entry::ResizeEvent*>(e);
                    firstEvents.push_back("Resize " + std::to_string(r->width) + "x" + std::to_string(r->height));
                } else if (e->kind == entry::EventKind::NativeWindow) {
                    firstEvents.push_back("NativeWindow");
                }
                entry::freeEvent(e);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool update() override {
        uint32_t d = 0, r = 0;
        const bool exit = entry::pollEvents(width, height, d, r, &mouse);
        bgfx::touch(0);
        bgfx::frame(false);
        return !exit && ++frames < 5;
    }
    int32_t teardown() override {
        bgfx::shutdown();
        return 5; // the main loop still returns 0
    }
    uint32_t width = 0, height = 0;
    entry::MouseSnapshot mouse;
    int frames = 0;
    std::vector<std::string> firstEvents;
};

TEST(MainLoop, RunsTheApplicationThreadAndRendersItsFrames) {
    vt_test::drainEvents();
    ::setenv("VELTRIM_RESOURCES_DIR", vt_test::resourcesDir().c_str(), 1);
    g_mainThread = std::this_thread::get_id();
    bgfx::setFrameObserver(onFrameRendered, nullptr);
    RenderingApp app;
    std::vector<char*> argv = {const_cast<char*>("veltrim-test")};
    EXPECT_EQ(entry::runMainLoop(1, argv.data()), 0);
    EXPECT_EQ(app.frames, 5);
    ASSERT_GE(app.firstEvents.size(), 3u);
    EXPECT_EQ(app.firstEvents[0], "Resize 800x600");
    EXPECT_EQ(app.firstEvents[1], "NativeWindow");
    EXPECT_EQ(app.firstEvents[2], "Resize 800x600");
    // The application thread's frames were handed to the main thread and rendered there.
    bgfx::setFrameObserver(nullptr, nullptr);
    EXPECT_GE(g_rendered.load(), 5);
    EXPECT_TRUE(g_renderedOnMainThread);
    vt_test::drainEvents();
}

// Runs the program through the shell with `envPrefix` before it; with `stopAfterMs` >= 0 it is sent
// SIGTERM after that long (the program stays open until told to end). Returns its exit status.
int runProgram(const std::string& envPrefix, std::string* output, int stopAfterMs = -1) {
    std::string cmd = envPrefix + " '" + vt_test::binaryDir() + "/bin/veltrim' --noop";
    if (stopAfterMs >= 0) {
        cmd = "(" + cmd + " & pid=$!; sleep " + std::to_string(stopAfterMs / 1000.0) +
              "; kill -TERM $pid; wait $pid)";
    }
    cmd += " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p) != nullptr) {
        *output += buf;
    }
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, RunsUntilToldToEndAndEndsCleanly) {
    std::string out;
    // The program opens a real window: SDL's offscreen driver gives it one without an X display. Without
    // a settings file of the user's it reads the shipped one, names its colour themes and says no more.
    EXPECT_EQ(runProgram("env -u VELTRIM_RESOURCES_DIR SDL_VIDEODRIVER=offscreen "
                         "XDG_CONFIG_HOME=/nonexistent/veltrim-config",
                         &out, 1500),
              0)
        << out;
    EXPECT_EQ(std::regex_replace(out, std::regex("Added color theme: [0-9a-f ]+\n"), ""), "") << out;
}

TEST(Program, RefusesToStartWithoutItsResourcesDirectory) {
    std::string out;
    EXPECT_EQ(runProgram("VELTRIM_RESOURCES_DIR=/nonexistent/veltrim-resources", &out), 1);
    EXPECT_NE(out.find("The resources directory \"/nonexistent/veltrim-resources\" is missing"), std::string::npos)
        << out;
}

} // namespace
