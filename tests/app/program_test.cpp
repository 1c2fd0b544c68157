// The program as a person starts it: on a private Xvfb, with a settings folder of its own. It opens its
// window at the size its settings ask for, draws its interface, and ends with status 0 on Ctrl+Q.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "linux_window_harness.h"
#include "test_mounts.h"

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
    const auto window = probe::findWindow(x.display(), "veltrim", probe::kHung);
    ASSERT_TRUE(window) << program.stdoutText() << program.stderrText();
    const auto sized = probe::waitGeometry(
        x.display(), *window,
        {(row.screenWidth - row.width) / 2, (row.screenHeight - row.height) / 2, row.width, row.height},
        probe::kHung);
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->width, row.width);
    EXPECT_EQ(sized->height, row.height);

    // The interface is drawn (not only the cleared view).
    size_t colours = 0;
    const auto deadline = std::chrono::steady_clock::now() + probe::kHung;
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
    EXPECT_EQ(program.waitExit(), 0) << program.stdoutText() << program.stderrText();
    EXPECT_NE(program.stdoutText().find("Added color theme: "), std::string::npos) << program.stdoutText();
    EXPECT_EQ(program.stderrText().find("startup:"), std::string::npos) << "no start-up trace unless asked";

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

bool Near(const unsigned char* p, int r, int g, int b, int tolerance) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}

// What the probes of one screenshot of the main window (860 x 620 at scale 1) see.
struct MainWindowLook {
    bool cardInPlace = false; // the selected card's header band stands at the top of the row
    int countPixels = 0;      // white pixels where the disk-count label is drawn
    bool volumeDialog = false;
};

MainWindowLook Look(const probe::Image& shot) {
    MainWindowLook look;
    // The band is the default theme's FOCU, (0xB5, 0xF4, 0x4A), from y 40 of a card at x 50.
    look.cardInPlace =
        Near(shot.at(60, 50), 0xB5, 0xF4, 0x4A, 24) && Near(shot.at(280, 70), 0xB5, 0xF4, 0x4A, 24);
    // The label "1 Disk" is centred across the strip at three quarters of its height (y 272 to 336).
    for (int y = 276; y < 334; ++y) {
        for (int x = 330; x < 530; ++x) {
            const unsigned char* p = shot.at(x, y);
            look.countPixels += p[0] > 235 && p[1] > 235 && p[2] > 235 ? 1 : 0;
        }
    }
    // The dialog (250, 190, 360, 240) is filled with BODY x 0.7 of the default theme.
    look.volumeDialog =
        Near(shot.at(262, 420), 0x5F, 0x04, 0x42, 16) && Near(shot.at(600, 230), 0x5F, 0x04, 0x42, 16);
    return look;
}

// A tmpfs and a loop image mounted and unmounted while the program shows its disk: they add no volume of
// a listed disk, so nothing on screen changes: the card does not drop to rise again, the disk count does
// not show again, and the open volume dialog stays open.
TEST(Program, UnrelatedMountsChangeNothingOnScreen) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    probe::Xvfb x;
    ASSERT_TRUE(x.start(1600, 1200));
    const fs::path work = probe::uniqueDir("program-mounts");
    fs::create_directories(work / "home");
    probe::Probe program;
    ASSERT_TRUE(program.start({{"DISPLAY", x.display()},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"XDG_CONFIG_HOME", (work / "config").string()},
                               {"HOME", (work / "home").string()}},
                              {}, VELTRIM_PROGRAM));
    const auto window = probe::findWindow(x.display(), "veltrim", probe::kHung);
    ASSERT_TRUE(window) << program.stdoutText() << program.stderrText();
    ASSERT_TRUE(probe::waitGeometry(x.display(), *window, {370, 290, 860, 620}, probe::kHung));
    int shots = 0;
    const auto look = [&]() -> std::optional<MainWindowLook> {
        const auto shot = probe::screenshot(x.display(), *window,
                                            (work / ("shot" + std::to_string(shots++) + ".ppm")).string());
        if (!shot || shot->width < 860 || shot->height < 620) {
            return std::nullopt;
        }
        return Look(*shot);
    };
    // Screenshots for a while after a change (at least three, however slow they come): every one must pass.
    const auto holdsFor = [&](std::chrono::milliseconds span,
                              const std::function<bool(const MainWindowLook&)>& ok, const char* what) {
        const auto end = std::chrono::steady_clock::now() + span;
        for (int seen = 0; seen < 3 || std::chrono::steady_clock::now() < end; ++seen) {
            const auto l = look();
            ASSERT_TRUE(l);
            ASSERT_TRUE(ok(*l)) << what << " (card in place " << l->cardInPlace << ", count pixels "
                                << l->countPixels << ", dialog " << l->volumeDialog << ")";
        }
    };
    const auto waitFor = [&](std::chrono::milliseconds limit,
                             const std::function<bool(const MainWindowLook&)>& ok) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (const auto l = look(); l && ok(*l)) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };

    // The card has risen and the disk count has faded out.
    ASSERT_TRUE(
        waitFor(probe::kHung, [](const MainWindowLook& l) { return l.cardInPlace && l.countPixels == 0; }));
    {
        vt_test_support::TestMount tmpfs(vt_test_support::TestMount::Kind::Tmpfs, work);
        ASSERT_TRUE(tmpfs.ok()) << tmpfs.why();
        holdsFor(
            2500ms, [](const MainWindowLook& l) { return l.cardInPlace && l.countPixels == 0; },
            "after a tmpfs was mounted");

        // The card's volume button (its first, at (80, 240) and 180 x 24) opens the dialog.
        ASSERT_TRUE(
            probe::xdotool(x.display(), {"mousemove", "--window", *window, "170", "252", "click", "1"}));
        ASSERT_TRUE(waitFor(probe::kHung, [](const MainWindowLook& l) { return l.volumeDialog; }));

        vt_test_support::TestMount loop(vt_test_support::TestMount::Kind::LoopExt4, work);
        if (loop.ok()) {
            holdsFor(
                2500ms, [](const MainWindowLook& l) { return l.volumeDialog; },
                "after a loop image was mounted");
            loop.unmount();
            holdsFor(
                2500ms, [](const MainWindowLook& l) { return l.volumeDialog; }, "after it was unmounted");
        } else {
            std::printf("no loop image here: %s\n", loop.why().c_str());
        }
        tmpfs.unmount();
        holdsFor(
            2500ms, [](const MainWindowLook& l) { return l.volumeDialog; }, "after the tmpfs was unmounted");
    }
    // Esc closes the dialog; the card stands where it stood.
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove", "--window", *window, "700", "300"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"key", "Escape"}));
    EXPECT_TRUE(
        waitFor(probe::kHung, [](const MainWindowLook& l) { return !l.volumeDialog && l.cardInPlace; }));
    ASSERT_TRUE(probe::xdotool(x.display(), {"key", "ctrl+q"}));
    EXPECT_EQ(program.waitExit(), 0) << program.stdoutText() << program.stderrText();
    fs::remove_all(work);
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
    const auto window = probe::findWindow(x.display(), "veltrim", probe::kHung);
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
    const auto deadline = std::chrono::steady_clock::now() + probe::kHung;
    while ((program.stderrText().find("results upload set up") == std::string::npos ||
            program.stderrText().find("disk list arrived") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(probe::xdotool(x.display(), {"mousemove", "--window", *window, "400", "300"}));
    ASSERT_TRUE(probe::xdotool(x.display(), {"key", "ctrl+q"}));
    EXPECT_EQ(program.waitExit(), 0) << program.stderrText();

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
