// The run command on a machine without a display: scripts/run.sh starts Xvfb, runs the program there,
// saves a screenshot of its window and ends it. The probe application stands in for the program (a link
// named "veltrim" in a build folder of its own), since it stays open until it is told to end.
#include "linux_window_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Width and height from a PNG file's header (IHDR follows the 8-byte signature and the chunk head).
bool pngSize(const std::string& path, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0 || data.compare(12, 4, "IHDR") != 0) {
        return false;
    }
    const auto be32 = [&](size_t at) {
        return int((uint8_t(data[at]) << 24) | (uint8_t(data[at + 1]) << 16) | (uint8_t(data[at + 2]) << 8) |
                   uint8_t(data[at + 3]));
    };
    width = be32(16);
    height = be32(20);
    return true;
}

TEST(LinuxRunScript, WithoutADisplayRunsOnXvfbAndSavesAScreenshot) {
    const fs::path build = probe::uniqueDir("run-script");
    fs::create_directories(build / "bin");
    fs::create_symlink(VELTRIM_PROBE_APP, build / "bin" / "veltrim");
    const fs::path resources = fs::path(VELTRIM_PROBE_APP).parent_path() / ".." / "Resources";

    probe::Probe run;
    ASSERT_TRUE(run.start({{"DISPLAY", ""},
                           {"SDL_VIDEODRIVER", ""},
                           {"VELTRIM_SHOT_DELAY", "1"},
                           {"VELTRIM_RESOURCES_DIR", fs::canonical(resources).string()}},
                          {VELTRIM_SOURCE_SCRIPTS "/run.sh", build.string()}, "/bin/bash"));
    const auto status = run.waitExit(30s);
    const std::string out = run.stdoutText();
    ASSERT_EQ(status, 0) << out << run.stderrText();
    EXPECT_NE(out.find("no display (DISPLAY is not set)"), std::string::npos) << out;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("screenshot of the window: (\\S+)"))) << out;
    const std::string shot = m[1];
    EXPECT_EQ(fs::path(shot).parent_path(), fs::canonical(build));
    int width = 0, height = 0;
    ASSERT_TRUE(pngSize(shot, width, height)) << shot;
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    // The program was ended the orderly way.
    EXPECT_NE(out.find("the program ended (exit status 0)"), std::string::npos) << out;
    EXPECT_TRUE(run.waitFor("teardown", 1s)) << run.log();
}

TEST(LinuxRunScript, AMissingProgramIsNamed) {
    probe::Probe run;
    const std::string build = probe::uniqueDir("run-script-empty");
    ASSERT_TRUE(run.start({{"DISPLAY", ""}}, {VELTRIM_SOURCE_SCRIPTS "/run.sh", build}, "/bin/bash"));
    EXPECT_EQ(run.waitExit(10s), 1);
    EXPECT_NE(run.stderrText().find(build + "/bin/veltrim is missing"), std::string::npos)
        << run.stderrText();
}

} // namespace
