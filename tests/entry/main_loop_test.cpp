// The headless main loop with a real application thread, and the program itself as a process.
#include "framework_fixture.h"

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "entry/window.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
                    firstEvents.push_back("Resize " + std::to_string(r->width) + "x" +
                                          std::to_string(r->height));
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

// Runs the program through the shell with `envPrefix` before it. With `readyText` it is sent SIGTERM
// once its output holds that text (the program stays open until told to end) and `settleMs` more have
// passed, or after 60 s when the text never comes: a loaded machine, or a sanitizer build, can take
// seconds to start. Returns its exit status.
int runProgram(const std::string& envPrefix, std::string* output, const std::string& readyText = {},
               int settleMs = 0) {
    std::string cmd = envPrefix + " '" + vt_test::binaryDir() + "/bin/veltrim' --noop";
    if (!readyText.empty()) {
        const std::string log =
            vt_test::binaryDir() + "/test-tmp/program-output-" + std::to_string(::getpid()) + ".txt";
        std::string quoted; // readyText inside single quotes
        for (const char c : readyText) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        // The log exists before the program starts: its redirection is made in the forked shell, which
        // a busy machine can run after the first grep.
        cmd = "(: > '" + log + "'; " + cmd + " > '" + log +
              "' 2>&1 & pid=$!; i=0; while [ $i -lt 600 ] && ! grep -qF -- '" + quoted + "' '" + log +
              "'; do sleep 0.1; i=$((i+1)); done; sleep " + std::to_string(settleMs / 1000.0) +
              "; kill -TERM $pid; wait $pid; status=$?; cat '" + log + "'; rm -f '" + log +
              "'; exit $status)";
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
                         &out, "Added color theme", 1000),
              0)
        << out;
    EXPECT_EQ(std::regex_replace(out, std::regex("Added color theme: [0-9a-f ]+\n"), ""), "") << out;
}

TEST(Program, RefusesToStartWithoutItsResourcesDirectory) {
    std::string out;
    EXPECT_EQ(runProgram("VELTRIM_RESOURCES_DIR=/nonexistent/veltrim-resources", &out), 1);
    EXPECT_NE(out.find("its resources directory \"/nonexistent/veltrim-resources\" is missing"),
              std::string::npos)
        << out;
}

// Runs a shell command to its end; its status, with standard output and error in `output`.
int runShell(const std::string& cmd, std::string* output) {
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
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

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --help prints the options the README lists, and nothing starts.
TEST(Program, HelpPrintsTheOptionsTheReadmeListsAndExitsZero) {
    const std::string readme = readText(std::filesystem::path(VELTRIM_TEST_SOURCE_DIR) / "README.md");
    for (const char* flag : {"--help", "-h", "--HELP"}) {
        SCOPED_TRACE(flag);
        std::string out;
        EXPECT_EQ(runShell("env -u DISPLAY '" + vt_test::binaryDir() + "/bin/veltrim' " + flag, &out), 0);
        for (const char* option : {"--widgets-demo", "--gl", "--noop", "--vk", "--d3d9", "--d3d11", "--d3d12",
                                   "--mtl", "--amd", "--nvidia", "--intel", "--sw", "VELTRIM_RESULTS_HOST",
                                   "VELTRIM_RESULTS_CA_BUNDLE", "Ctrl+Q", "F1", "F7"}) {
            EXPECT_NE(out.find(option), std::string::npos) << option << " is not in the help\n" << out;
            // The README writes "--d3d9/11/12".
            const std::string inReadme = std::string(option) == "--d3d11" || std::string(option) == "--d3d12"
                                             ? "--d3d9/11/12"
                                             : option;
            EXPECT_NE(readme.find(inReadme), std::string::npos) << option << " is not in the README";
        }
        // Printed before anything else: no display was needed.
        EXPECT_EQ(out.find("DISPLAY is not set"), std::string::npos) << out;
    }
}

// A font link whose package is missing is named once, with its package, instead of text silently not
// being drawn.
TEST(Program, AMissingFontIsReportedOnceWithItsPackage) {
    namespace fs = std::filesystem;
    const fs::path resources =
        fs::path(vt_test::binaryDir()) / "test-tmp" / ("missing-font-" + std::to_string(::getpid()));
    fs::remove_all(resources);
    fs::copy(vt_test::resourcesDir(), resources,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(resources / "assets/fonts/roboto-bold.ttf");
    fs::create_symlink("/nonexistent/Roboto-Bold.ttf", resources / "assets/fonts/roboto-bold.ttf");
    std::string out;
    const std::string message = "Veltrim is missing assets/fonts/roboto-bold.ttf (from the Debian package "
                                "fonts-roboto-unhinted), so text in this font is not drawn. Install it with "
                                "`sudo apt-get install fonts-roboto-unhinted`";
    // A second of frames after the message, in which it must not come again.
    runProgram("VELTRIM_RESOURCES_DIR='" + resources.string() + "' SDL_VIDEODRIVER=offscreen", &out, message,
               1000);
    const size_t at = out.find(message);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(message, at + 1), std::string::npos) << "said more than once\n" << out;
    // The fonts that are there are not named.
    EXPECT_EQ(out.find("roboto-regular.ttf"), std::string::npos) << out;
    fs::remove_all(resources);
}

// The resources directory is a build step: run on an empty folder it lays the whole directory out, and
// run again it leaves an unchanged directory as it is.
TEST(Program, TheResourcesStepLaysOutTheDirectory) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::path(vt_test::binaryDir()) / "test-tmp" / ("resources-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string step = std::string("'" VELTRIM_TEST_CMAKE_COMMAND "' -DVELTRIM_RESOURCES_DIR='") +
                             dir.string() + "' -DVELTRIM_SOURCE_DIR='" VELTRIM_TEST_SOURCE_DIR "' -P '" +
                             VELTRIM_TEST_SOURCE_DIR "/cmake/resources.cmake'";
    std::string out;
    ASSERT_EQ(runShell(step, &out), 0) << out;
    for (const char* link :
         {"assets/fonts/entypo.ttf", "assets/fonts/roboto-regular.ttf", "assets/fonts/roboto-bold.ttf",
          "assets/fonts/neogram.ttf", "assets/fonts/symbols.ttf", "assets/tools/smartctl"}) {
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_NE(readText(dir / "dependencies.txt").find(std::string(link) + "\t"), std::string::npos)
            << link;
    }
    for (const char* file : {"assets/images/image0.png", "assets/config/settings.json"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(dir / "temp"));

    const auto stamp = fs::symlink_status(dir / "assets/fonts/entypo.ttf");
    const auto linkTime = fs::last_write_time(dir / "dependencies.txt");
    out.clear();
    ASSERT_EQ(runShell(step, &out), 0) << out;
    EXPECT_EQ(fs::last_write_time(dir / "dependencies.txt"), linkTime)
        << "an unchanged listing was rewritten";
    EXPECT_EQ(fs::symlink_status(dir / "assets/fonts/entypo.ttf").type(), stamp.type());
    fs::remove_all(dir);
}

} // namespace
