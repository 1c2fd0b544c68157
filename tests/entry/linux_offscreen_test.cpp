// The same probe application on SDL's offscreen video driver: the parts of the window layer that need
// no X server (start-up checks, window operations in call order, the task queue in the real loop, the
// orderly end).
#include "linux_window_harness.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::map<std::string, std::string> offscreen(std::map<std::string, std::string> env = {}) {
    env["SDL_VIDEODRIVER"] = "offscreen";
    env["DISPLAY"] = "";
    return env;
}

// The log lines that start with "event " or "did " or "sync ", in order.
std::vector<std::string> story(const probe::Probe& app) {
    std::vector<std::string> out;
    for (const std::string& line : app.logLines()) {
        if (line.rfind("event ", 0) == 0 || line.rfind("did ", 0) == 0 || line.rfind("sync ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(LinuxOffscreen, WindowOperationsTakeEffectInCallOrder) {
    probe::Probe app;
    ASSERT_TRUE(app.start(
        offscreen({{"VELTRIM_PROBE_MODE", "raw"},
                   {"VELTRIM_PROBE_SCRIPT",
                    "5:resize 640 480;5:move 30 40;5:resize 700 500;10:resize 500 400;12:sync;20:exit"}})));
    ASSERT_EQ(app.waitExit(), 0) << app.stderrText();
    const std::vector<std::string> expected = {
        // Window creation, then the main loop's own confirmation of the content size.
        "event resize 800 600 window 0", "event native set window 0", "event resize 800 600 window 0",
        "did resize", "did move", "did resize",
        // Operations of one turn take effect in call order, so the last size of the turn is the one
        // reported (SDL folds size changes that wait in its queue into the newest).
        "event resize 700 500 window 0", "event button 1 up", "event button 3 up", "did resize",
        "event resize 500 400 window 0", "event button 1 up", "event button 3 up",
        // A synchronous hand-over from the application thread runs on the main thread.
        "sync true on main 1", "did sync", "did exit"};
    std::vector<std::string> seen = story(app);
    // SDL folds the turn's first size into the last only when both wait in its queue together; on a
    // busy machine the first may be reported on its own, before the last, which is call order too.
    const std::vector<std::string> early = {"event resize 640 480 window 0", "event button 1 up",
                                            "event button 3 up"};
    auto at = std::search(seen.begin(), seen.end(), early.begin(), early.end());
    if (at != seen.end()) {
        seen.erase(at, at + early.size());
    }
    EXPECT_EQ(seen, expected) << app.log();
}

TEST(LinuxOffscreen, WindowsOpenedFromTheApplicationThreadUpToEight) {
    std::string script;
    for (int i = 0; i < 8; ++i) {
        script += "5:open;";
    }
    script += "10:close 3;15:open;20:exit";
    probe::Probe app;
    ASSERT_TRUE(app.start(offscreen({{"VELTRIM_PROBE_MODE", "raw"}, {"VELTRIM_PROBE_SCRIPT", script}})));
    ASSERT_EQ(app.waitExit(), 0) << app.stderrText();
    std::vector<std::string> opened;
    for (const std::string& line : app.logLines()) {
        if (line.rfind("open ", 0) == 0) {
            opened.push_back(line);
        }
    }
    // Window 0 holds the first handle; the ninth window has none; a closed window's handle is reused.
    const std::vector<std::string> expected = {"open 1", "open 2", "open 3",     "open 4", "open 5",
                                               "open 6", "open 7", "open 65535", "open 3"};
    EXPECT_EQ(opened, expected);
    const std::string log = app.log();
    for (int h = 1; h <= 7; ++h) {
        EXPECT_NE(log.find("event resize 120 90 window " + std::to_string(h) + "\nevent native set window " +
                           std::to_string(h)),
                  std::string::npos)
            << h << "\n"
            << log;
    }
    EXPECT_NE(log.find("event native null window 3"), std::string::npos) << log;
}

TEST(LinuxOffscreen, ClosingWindowZeroFromTheApplicationEndsTheProgram) {
    probe::Probe app;
    ASSERT_TRUE(app.start(offscreen({{"VELTRIM_PROBE_MODE", "raw"}, {"VELTRIM_PROBE_SCRIPT", "5:close 0"}})));
    ASSERT_EQ(app.waitExit(), 0) << app.log();
    const std::string log = app.log();
    const size_t closed = log.find("event native null window 0");
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_NE(log.find("quit seen", closed), std::string::npos) << log;
}

TEST(LinuxOffscreen, FullScreenAndBackRestoresTheWindowedSize) {
    probe::Probe app;
    ASSERT_TRUE(app.start(
        offscreen({{"VELTRIM_PROBE_MODE", "raw"},
                   {"VELTRIM_PROBE_SCRIPT", "5:resize 700 500;10:fullscreen;20:fullscreen;30:exit"}})));
    ASSERT_EQ(app.waitExit(), 0) << app.stderrText();
    std::vector<std::string> sizes;
    for (const std::string& line : story(app)) {
        if (line.rfind("event resize", 0) == 0) {
            sizes.push_back(line);
        }
    }
    // The offscreen display is 1024 by 768.
    const std::vector<std::string> expected = {
        "event resize 800 600 window 0", "event resize 800 600 window 0", "event resize 700 500 window 0",
        "event resize 1024 768 window 0", "event resize 700 500 window 0"};
    EXPECT_EQ(sizes, expected) << app.log();
}

TEST(LinuxOffscreen, StartsInTheResourcesDirectory) {
    // The tests may name the directory; otherwise it is the one beside the program's folder.
    const char* named = std::getenv("VELTRIM_RESOURCES_DIR");
    const fs::path resources = named != nullptr && *named != '\0'
                                   ? fs::path(named)
                                   : fs::path(VELTRIM_PROBE_APP).parent_path() / ".." / "Resources";
    probe::Probe app;
    ASSERT_TRUE(app.start(offscreen({{"VELTRIM_PROBE_SCRIPT", "3:exit"}})));
    ASSERT_EQ(app.waitExit(), 0);
    EXPECT_TRUE(app.waitFor("cwd " + fs::canonical(resources).string())) << app.log();
}

TEST(LinuxOffscreen, SigtermEndsWithZeroAndTeardownCannotWaitForTheMainThread) {
    probe::Probe app;
    ASSERT_TRUE(app.start(offscreen({{"VELTRIM_PROBE_TEARDOWN_SYNC", "1"}})));
    ASSERT_TRUE(app.waitFor("frames 30")) << app.stderrText();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    ASSERT_EQ(app.waitExit(), 0) << app.log();
    const std::string log = app.log();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("teardown sync false ran 0 in ([0-9]+) ms"))) << log;
    EXPECT_LT(std::stoi(m[1]), 100) << "a synchronous hand-over must fail at once while the program ends";
    EXPECT_NE(log.find("teardown async ran"), std::string::npos) << log;
    EXPECT_NE(log.find("exit 0"), std::string::npos) << log;
}

struct RefusalCase {
    const char* name;
    bool copyElsewhere; // run a copy of the program that has no resources directory beside it
    std::map<std::string, std::string> env;
    const char* message;
};

class LinuxOffscreenRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LinuxOffscreenRefusal, RefusesToStartWithAClearMessage) {
    const RefusalCase& c = GetParam();
    std::string program;
    if (c.copyElsewhere) {
        const fs::path bin = fs::path(probe::uniqueDir("no-resources")) / "bin";
        fs::create_directories(bin);
        program = (bin / "linux_probe_app").string();
        fs::copy_file(VELTRIM_PROBE_APP, program);
    }
    probe::Probe app;
    ASSERT_TRUE(app.start(c.env, {}, program));
    ASSERT_EQ(app.waitExit(), 1) << app.log();
    EXPECT_NE(app.stderrText().find(c.message), std::string::npos) << app.stderrText();
    EXPECT_EQ(app.log().find("init "), std::string::npos) << "the application must not have started";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxOffscreenRefusal,
    ::testing::Values(
        RefusalCase{"MissingResources",
                    true,
                    {{"VELTRIM_RESOURCES_DIR", ""}, {"SDL_VIDEODRIVER", "offscreen"}},
                    "/no-resources-"},
        RefusalCase{"NoDisplay", false, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, "DISPLAY is not set"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

} // namespace
