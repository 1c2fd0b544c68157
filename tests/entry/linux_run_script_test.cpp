// The run command on a machine without a display: scripts/run.sh starts Xvfb, runs the program there,
// saves a screenshot of its window and ends it. The probe application stands in for the program (a link
// named "veltrim" in a build folder of its own), since it stays open until it is told to end.
#include "linux_window_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

extern char** environ;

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

// A build folder of its own whose bin/veltrim is the probe application.
fs::path probeBuild(const std::string& tag) {
    const fs::path build = probe::uniqueDir(tag);
    fs::create_directories(build / "bin");
    fs::create_symlink(VELTRIM_PROBE_APP, build / "bin" / "veltrim");
    return build;
}

std::string resourcesDir() {
    return fs::canonical(fs::path(VELTRIM_PROBE_APP).parent_path() / ".." / "Resources").string();
}

TEST(LinuxRunScript, WithoutADisplayRunsOnXvfbAndSavesAScreenshot) {
    const fs::path build = probeBuild("run-script");
    probe::Probe run;
    ASSERT_TRUE(run.start({{"DISPLAY", ""},
                           {"SDL_VIDEODRIVER", ""},
                           {"VELTRIM_SHOT_DELAY", "1"},
                           {"VELTRIM_RESOURCES_DIR", resourcesDir()}},
                          {VELTRIM_SOURCE_SCRIPTS "/run.sh", build.string(), "--gl"}, "/bin/bash"));
    const auto status = run.waitExit();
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
    EXPECT_TRUE(run.waitFor("teardown")) << run.log();
}

TEST(LinuxRunScript, AMissingProgramIsNamed) {
    probe::Probe run;
    const std::string build = probe::uniqueDir("run-script-empty");
    ASSERT_TRUE(run.start({{"DISPLAY", ""}}, {VELTRIM_SOURCE_SCRIPTS "/run.sh", build}, "/bin/bash"));
    EXPECT_EQ(run.waitExit(), 1);
    EXPECT_NE(run.stderrText().find(build + "/bin/veltrim is missing"), std::string::npos)
        << run.stderrText();
}

// With no delay the screenshot still shows a drawn frame: the probe's background, not a black window.
TEST(LinuxRunScript, ADelayOfZeroStillSavesADrawnFrame) {
    const fs::path build = probeBuild("run-script-zero");
    probe::Probe run;
    ASSERT_TRUE(run.start({{"DISPLAY", ""},
                           {"SDL_VIDEODRIVER", ""},
                           {"VELTRIM_SHOT_DELAY", "0"},
                           {"VELTRIM_RESOURCES_DIR", resourcesDir()}},
                          {VELTRIM_SOURCE_SCRIPTS "/run.sh", build.string(), "--gl"}, "/bin/bash"));
    ASSERT_EQ(run.waitExit(), 0) << run.stdoutText() << run.stderrText();
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load((build / "veltrim-screenshot.png").c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(width, 800);
    const unsigned char* px = pixels + (5 * width + 5) * 3;
    EXPECT_NEAR(px[0], 0x20, 2);
    EXPECT_NEAR(px[1], 0x40, 2);
    EXPECT_NEAR(px[2], 0xc0, 2);
    stbi_image_free(pixels);
}

// A delay that is not a number is refused before anything starts.
TEST(LinuxRunScript, ABadDelayIsRefused) {
    for (const char* delay : {"abc", "-1", "1s", "4 "}) {
        SCOPED_TRACE(delay);
        const fs::path build = probeBuild("run-script-bad");
        probe::Probe run;
        ASSERT_TRUE(run.start({{"DISPLAY", ""}, {"VELTRIM_SHOT_DELAY", delay}},
                              {VELTRIM_SOURCE_SCRIPTS "/run.sh", build.string()}, "/bin/bash"));
        EXPECT_EQ(run.waitExit(), 2);
        EXPECT_NE(
            run.stderrText().find(std::string("VELTRIM_SHOT_DELAY must be a number of seconds, such as 4 or "
                                              "0.5, not '") +
                                  delay + "'"),
            std::string::npos)
            << run.stderrText();
        EXPECT_EQ(run.stdoutText().find("starting the program"), std::string::npos) << run.stdoutText();
    }
}

// Ctrl+C in the terminal reaches the whole foreground process group. The script's background program
// ignores SIGINT (as every background job of a script does), so the script must end it, before the
// virtual display, and leave nothing running.
TEST(LinuxRunScript, CtrlCEndsTheProgramAndTheDisplay) {
    const fs::path build = probeBuild("run-script-ctrlc");
    const std::string log = (build / "probe.log").string();
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("SDL_VIDEODRIVER=", 0) != 0 &&
            entry.rfind("VELTRIM_RESOURCES_DIR=", 0) != 0) {
            envs.push_back(entry);
        }
    }
    envs.push_back("VELTRIM_SHOT_DELAY=60");
    envs.push_back("VELTRIM_PROBE_LOG=" + log);
    envs.push_back("VELTRIM_RESOURCES_DIR=" + resourcesDir());
    std::vector<char*> envp;
    for (std::string& e : envs) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string script = VELTRIM_SOURCE_SCRIPTS "/run.sh", folder = build.string(), bash = "/bin/bash";
    char* argv[] = {bash.data(), script.data(), folder.data(), nullptr};

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0); // a process group of its own, as a terminal's job has
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (build / "run.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string err = (build / "run.err").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, bash.c_str(), &actions, &attr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // The probe has drawn frames: the script is in its screenshot delay.
    const auto until = std::chrono::steady_clock::now() + probe::kHung;
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < until) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        drawn = text.find("frames 30") != std::string::npos;
        if (!drawn) {
            std::this_thread::sleep_for(50ms);
        }
    }
    if (!drawn) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the program under the script drew no frames";
    }
    // The virtual display's server runs in a session of its own, out of the script's process group, as
    // the script's child. (Its display number says little afterwards: another test may start a display
    // that gets the same number.)
    pid_t xvfb = -1;
    for (const auto& proc : fs::directory_iterator("/proc")) {
        const std::string name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue; // not a process
        }
        std::ifstream statIn(proc.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statIn)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (stat.find("(Xvfb)") == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        if (rest >> state >> parent && parent == pid) {
            xvfb = pid_t(std::stol(name));
        }
    }
    ASSERT_GT(xvfb, 0) << "no virtual display was started";
    ASSERT_EQ(::kill(-pid, SIGINT), 0);
    int status = 0;
    pid_t ended = 0;
    const auto limit = std::chrono::steady_clock::now() + probe::kHung;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    if (ended == 0) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the script did not end after Ctrl+C";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nteardown\n"), std::string::npos) << "the program was not ended in order\n" << text;
    // It ended before its display did.
    std::ifstream errIn(err);
    const std::string errText((std::istreambuf_iterator<char>(errIn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(errText.find("lost its connection"), std::string::npos) << errText;
    // Nothing of the job is left: neither the program nor Xvfb.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(-pid, 0) != 0 && errno == ESRCH;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "processes of the script's group are still running";
    if (!gone) {
        ::kill(-pid, SIGKILL);
    }
    bool displayGone = false;
    for (int i = 0; i < 100 && !displayGone; ++i) {
        displayGone = ::kill(xvfb, 0) != 0 && errno == ESRCH;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(displayGone) << "the virtual display's server (pid " << xvfb << ") still runs";
}

} // namespace
