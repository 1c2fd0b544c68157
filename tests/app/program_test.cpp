// The program as a person starts it: on a private Xvfb, with a settings folder of its own. It opens its
// window at the size its settings ask for, draws its interface, and ends with status 0 on Ctrl+Q.
#include <sys/stat.h>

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
    bool keptAside;         // the user's file was unusable and is kept as settings.json.bad
    bool fifo = false;      // the user's settings.json is a FIFO that nothing writes into
    int screenWidth = 1600; // the display's size
    int screenHeight = 1200;
    const char* line = ""; // a line the program prints, when not empty
};

void RunProgram(const Row& row) {
    SCOPED_TRACE(row.what);
    probe::Xvfb x;
    ASSERT_TRUE(x.start(row.screenWidth, row.screenHeight));
    const fs::path config = probe::uniqueDir("program-config");
    const fs::path settings = config / "veltrim" / "settings.json";
    if (row.fifo) {
        fs::create_directories(settings.parent_path());
        ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    } else if (row.userFile) {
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
        x.display(), *window,
        {(row.screenWidth - row.width) / 2, (row.screenHeight - row.height) / 2, row.width, row.height}, 10s);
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

    EXPECT_NE(program.stdoutText().find(row.line), std::string::npos) << program.stdoutText();

    EXPECT_EQ(fs::exists(settings.string() + ".bad"), row.keptAside);
    if (row.fifo) {
        EXPECT_TRUE(fs::is_fifo(settings.string() + ".bad"));
        EXPECT_NE(ReadText(settings).find("\"GUIScale\": 1.0"), std::string::npos) << ReadText(settings);
    } else if (row.keptAside) {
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
        // Start-up neither waits on a FIFO nor runs out of stack on a deeply nested file.
        {"a FIFO", std::nullopt, 860, 620, true, true},
        {"100,000 nested lists", std::string(100000, '[') + std::string(100000, ']'), 860, 620, true},
        // A window that the screen cannot hold is made as large as the screen allows.
        {"scale 3.0 on a small screen", R"({"GUIScale": 3.0})", 1023, 737, false, false, 1024, 768,
         "GUIScale 3 gives a 2580 x 1860 window, larger than the 1024 x 768 screen: using 1.19\n"},
    };
    for (const Row& row : rows) {
        RunProgram(row);
    }
}

} // namespace
