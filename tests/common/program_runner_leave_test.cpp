// Leaving the program: every tool still running under a time limit is killed with what it started, its
// runner returns at once, and no tool starts afterwards. Leaving cannot be undone, so these cases have a
// test program of their own.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/program_runner.h"
#include "common/text_helpers.h"
#include "temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process is gone, or only a zombie left for its parent to collect.
bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0)
        return true;
    const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool GoneWithin(pid_t pid, double seconds) {
    const auto start = Clock::now();
    while (!Gone(pid)) {
        if (SecondsSince(start) > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The pids a stand-in tool wrote into the file once it is running ("<shell> <background child>").
std::pair<pid_t, pid_t> WaitForPids(const std::string& file) {
    const auto start = Clock::now();
    while (SecondsSince(start) < 10) {
        std::ifstream in(file);
        pid_t shell = 0, child = 0;
        if (in >> shell >> child)
            return {shell, child};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {0, 0};
}

TEST(ProgramRunnerLeaving, RunningToolsAreKilledAndNoneStartsAfterwards) {
    vt_test_support::TempFolder dir;
    // Two tools on two threads, as a SMART report and a discovery's health read: each a shell that starts
    // a long sleep and waits for it, far within its limit.
    std::future<ProgramRun> runs[2];
    std::pair<pid_t, pid_t> pids[2];
    for (int i = 0; i < 2; ++i) {
        const std::string file = (dir.path() / ("pids" + std::to_string(i))).string();
        const std::string script = "sleep 60 & child=$!; echo $$ $child > '" + file + ".part'; mv '" + file +
                                   ".part' '" + file + "'; printf partial; wait";
        runs[i] = std::async(std::launch::async, [script] { return RunProgram({"sh", "-c", script}, 30); });
        pids[i] = WaitForPids(file);
        ASSERT_GT(pids[i].first, 0) << "tool " << i << " did not start";
    }
    // A file panel or the URL opener (no limit) is the user's: leaving does not touch it.
    const std::string panelFile = (dir.path() / "panel").string();
    auto panel = std::async(std::launch::async, [&] {
        return RunProgram({"sh", "-c", "echo $$ 0 > '" + panelFile + "'; sleep 1; printf chosen"}, 0);
    });
    ASSERT_GT(WaitForPids(panelFile).first, 0);

    const auto leaving = Clock::now();
    EndRunningPrograms();
    const double took = SecondsSince(leaving);
    EXPECT_LT(took, 0.5) << "leaving waits for nothing";
    for (int i = 0; i < 2; ++i) {
        // Killed before EndRunningPrograms returned (a zombie at most until its runner collects it), and
        // the sleep it started with it.
        EXPECT_TRUE(Gone(pids[i].first) || GoneWithin(pids[i].first, 0.2)) << "tool " << i;
        EXPECT_TRUE(GoneWithin(pids[i].second, 2)) << "the sleep that tool " << i << " started";
        ASSERT_EQ(runs[i].wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << "the runner of tool " << i << " still waits";
        const ProgramRun run = runs[i].get();
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.ended);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitStatus, -1);
    }
    EXPECT_LT(SecondsSince(leaving), 3.0);

    const ProgramRun panelRun = panel.get();
    EXPECT_FALSE(panelRun.ended);
    EXPECT_EQ(panelRun.output, "chosen");
    EXPECT_EQ(panelRun.exitStatus, 0);

    // After leaving, no tool starts; a program without a limit still does.
    const ProgramRun late = RunProgram({"printf", "late"}, 5);
    EXPECT_FALSE(late.started);
    EXPECT_EQ(late.startError, ECANCELED);
    EXPECT_EQ(late.output, "");
    EXPECT_EQ(RunProgram({"printf", "user's"}, 0).output, "user's");
}

} // namespace
