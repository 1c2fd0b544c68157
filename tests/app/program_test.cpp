// The program as a person starts it: on a private Xvfb, with a settings folder of its own. It opens its
// window at the size its settings ask for, draws its interface, and ends with status 0 on Ctrl+Q.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "linux_window_harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many distinct colours the window shows, up to a small limit: a cleared window has one.
size_t ColourCount(const probe::Image& image) {
    std::vector<uint32_t> seen;
    for (int y = 0; y < image.height && seen.size() < 16; y += 7) {
        for (int x = 0; x < image.width && seen.size() < 16; x += 7) {
            const unsigned char* p = image.at(x, y);
            const uint32_t c = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) {
                seen.push_back(c);
            }
        }
    }
    return seen.size();
}

struct Row {
    const char* what;
    std::optional<std::string> userFile; // the user's settings.json, none when absent
    int width, height;
    bool keptAside; // the user's file was unusable and is kept as settings.json.bad
};

void RunProgram(const Row& row) {
    SCOPED_TRACE(row.what);
    probe::Xvfb x;
    ASSERT_TRUE(x.start(1600, 1200));
    const fs::path config = probe::uniqueDir("program-config");
    const fs::path settings = config / "veltrim" / "settings.json";
    if (row.userFile) {
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << *row.userFile;
    }
    probe::Probe program;
    ASSERT_TRUE(
        program.start({{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_CONFIG_HOME", config}}, {},
                      VELTRIM_PROGRAM));
    const auto window = probe::findWindow(x.display(), "veltrim", 20s);
    ASSERT_TRUE(window) << program.stdoutText() << program.stderrText();
    const auto sized = probe::waitGeometry(
        x.display(), *window, {(1600 - row.width) / 2, (1200 - row.height) / 2, row.width, row.height}, 10s);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->width, row.width);
    EXPECT_EQ(sized->height, row.height);

    // The interface is drawn (not only the cleared view) within a few seconds.
    size_t colours = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (colours < 8 && std::chrono::steady_clock::now() < deadline) {
        const auto shot =
            probe::screenshot(x.display(), *window, probe::uniqueDir("program-shot") + "/w.ppm");
        colours = shot ? ColourCount(*shot) : 0;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(colours, 8u);

    // Keys reach the window under the pointer (there is no window manager to give it focus).
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove", "--window", *window, "400", "300"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"key", "ctrl+q"}));
    EXPECT_EQ(program.waitExit(20s), 0) << program.stdoutText() << program.stderrText();
    EXPECT_NE(program.stdoutText().find("Added color theme: "), std::string::npos) << program.stdoutText();
    EXPECT_EQ(program.stderrText().find("startup:"), std::string::npos) << "no start-up trace unless asked";

    EXPECT_EQ(fs::exists(settings.string() + ".bad"), row.keptAside);
    if (row.keptAside) {
        EXPECT_EQ(ReadText(settings.string() + ".bad"), *row.userFile);
        EXPECT_NE(ReadText(settings).find("\"GUIScale\": 1.0"), std::string::npos) << ReadText(settings);
    } else if (row.userFile) {
        EXPECT_EQ(ReadText(settings), *row.userFile); // a run without changes writes nothing
    } else {
        EXPECT_FALSE(fs::exists(settings)); // the shipped default is read, nothing is written
    }
}

TEST(Program, OpensAtTheSizeOfItsSettingsAndEndsOnCtrlQ) {
    const Row rows[] = {
        {"no settings of the user's", std::nullopt, 860, 620, false},
        {"scale 0.75", R"({"GUIScale": 0.75, "ColorThemeValues": ["1D3557-48CAE4-F1FAEE-23395B"]})", 645, 465,
         false},
        {"an unusable settings file", "{\"GUIScale\": 0.75,", 860, 620, true},
    };
    for (const Row& row : rows) {
        RunProgram(row);
    }
}

// With VELTRIM_TRACE_STARTUP=1 each start-up step is written to standard error with its time, in the
// order they ran: the interface reaches the screen before the results upload is set up, and the
// first disk list arrives from the worker after init has asked for it.
TEST(Program, TheStartupTraceWritesEachStepInOrder) {
    probe::Xvfb x;
    ASSERT_TRUE(x.start(1600, 1200));
    const fs::path config = probe::uniqueDir("program-trace-config");
    probe::Probe program;
    ASSERT_TRUE(program.start({{"DISPLAY", x.display()},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"XDG_CONFIG_HOME", config},
                               {"VELTRIM_TRACE_STARTUP", "1"}},
                              {}, VELTRIM_PROGRAM));
    const auto window = probe::findWindow(x.display(), "veltrim", 20s);
    ASSERT_TRUE(window) << program.stderrText();
    const char* const steps[] = {
        "main",
        "video started (display connection)",
        "window opened",
        "application thread started",
        "settings loaded",
        "init: renderer started",
        "init: vector-graphics context made",
        "init: fonts and images loaded",
        "init: first discovery asked of the worker",
        "first frame with draws rendered and presented",
        "results upload set up",
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((program.stderrText().find("results upload set up") == std::string::npos ||
            program.stderrText().find("disk list arrived") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove", "--window", *window, "400", "300"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"key", "ctrl+q"}));
    EXPECT_EQ(program.waitExit(20s), 0) << program.stderrText();

    const std::string trace = program.stderrText();
    // Each line: "startup: <ms> ms <step>", the times rising with the lines.
    size_t at = 0;
    double lastMs = -1;
    for (const char* step : steps) {
        const std::string tail = std::string(" ms ") + step + "\n";
        const size_t found = trace.find(tail, at);
        ASSERT_NE(found, std::string::npos) << "no step '" << step << "' after the previous one in:\n"
                                            << trace;
        const size_t lineStart = trace.rfind("startup:", found);
        ASSERT_NE(lineStart, std::string::npos);
        const double ms = std::stod(trace.substr(lineStart + 8, found - lineStart - 8));
        EXPECT_GE(ms, lastMs) << step;
        lastMs = ms;
        at = found + tail.size();
    }
    const size_t asked = trace.find("init: first discovery asked of the worker");
    const size_t arrived = trace.find(" ms disk list arrived\n");
    ASSERT_NE(arrived, std::string::npos) << trace;
    EXPECT_GT(arrived, asked) << trace;
}

} // namespace
