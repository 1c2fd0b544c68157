// The passes with the build tree's disk not counting: its queue statistics are switched off for a while,
// machine-wide, so this program runs alone (a pass of another test spanning the switch would see its
// disk's counters stand still). Also the switch's own guard, which puts the setting back after the test is
// killed.
#include "benchmark/benchmark.h"
#include "benchmark/device_counters.h"

#include "benchmark_test_support.h"
#include "io_stats_switch.h"
#include "mounted_images.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using benchmark_test::IoStatsSwitch;
using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

constexpr uint64_t kMiB = 1 << 20;

} // namespace

// With the build tree's disk not counting (its queue statistics switched off, a documented setting), a
// run of two repetitions keeps its four passes and says once why they are unchecked.
TEST(DeviceCounters, CountersSwitchedOffLeaveThePassesUncheckedAndSaySo) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to switch a disk's statistics";
    }
    TempFolder dir("counters-off");
    std::vector<std::string> devices = benchmark_test::CountingDevices(dir.folder());
    if (devices.empty()) {
        GTEST_SKIP() << "the build tree is on no block device with counters (" << dir.folder() << ")";
    }
    std::string names;
    for (const std::string& device : devices) {
        std::string whole = std::filesystem::exists(device + "/queue/iostats")
                                ? device
                                : device.substr(0, device.find_last_of('/'));
        names += (names.empty() ? "" : ", ") + whole.substr(whole.find_last_of('/') + 1);
    }
    BenchmarkParameters request;
    request.benchmarkFolder = dir.folder();
    request.fileSize = 8 * kMiB;
    request.buffSize = kMiB;
    request.iterations = 2;
    request.numThreads = 1;
    Result progress;
    std::string out;
    BenchmarkStatus* status = nullptr;
    {
        IoStatsSwitch off(devices, "0");
        ASSERT_TRUE(off.ok()) << "the disk's queue/iostats cannot be switched";
        testing::internal::CaptureStdout();
        status = &RunWriteAndReadBenchmarks(request, progress);
        status->runFuture.get();
        out = testing::internal::GetCapturedStdout();
    }
    const std::string line = "The disk's own counters cannot be read for this folder (counters are off on " +
                             names + "): the passes are not checked against them";
    size_t said = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u) << out;
    EXPECT_EQ(out.find("Eror!"), std::string::npos) << out;
    EXPECT_EQ(status->countersUnchecked, line);
    EXPECT_TRUE(status->runError.empty()) << status->runError;
    ASSERT_EQ(status->writeResults.size(), 2u) << out;
    ASSERT_EQ(status->readResults.size(), 2u) << out;
    for (const auto* list : {&status->writeResults, &status->readResults}) {
        for (const Result& r : *list) {
            EXPECT_TRUE(r.success) << r.error;
            EXPECT_GT(r.readMBps + r.writeMBps, 0) << out;
        }
    }
}

// A test killed while a disk's statistics are switched (SIGKILL, as a time-out ends it) leaves the disk as
// it was: the switch's guard puts the old value back once the test is gone. On a loop device of its own.
TEST(DeviceCounters, SwitchedStatisticsComeBackWhenTheTestIsKilled) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to attach a loop device and switch its statistics";
    }
    TempFolder dir("counters-guard");
    const std::string image = dir.str("disk.img");
    ASSERT_TRUE(benchmark_test::MakeImage(image, 16 << 20));
    int held = -1;
    const std::string device = benchmark_test::AttachLoop(image, held);
    if (device.empty()) {
        GTEST_SKIP() << "no loop device can be attached here";
    }
    const std::string sys = "/sys/block/" + device.substr(device.find_last_of('/') + 1);
    const std::string was = ReadFirstLine(sys + "/queue/iostats");
    ASSERT_FALSE(was.empty()) << sys;
    const char* flipped = was == "0" ? "1" : "0";

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(stdout);
    pid_t test = fork();
    if (test == 0) {
        close(ready[0]);
        IoStatsSwitch on({sys}, flipped);
        char said = on.ok() ? 'y' : 'n';
        ssize_t ignored = write(ready[1], &said, 1);
        (void)ignored;
        for (;;) {
            pause(); // killed here, the switch still in force
        }
    }
    ASSERT_NE(test, -1);
    close(ready[1]);
    char said = 0;
    ssize_t got = read(ready[0], &said, 1);
    close(ready[0]);
    const std::string during = ReadFirstLine(sys + "/queue/iostats");
    kill(test, SIGKILL);
    int status = 0;
    waitpid(test, &status, 0);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(said, 'y') << "the switch did not take";
    EXPECT_EQ(during, flipped);
    std::string after;
    for (int attempt = 0; attempt < 250 && (after = ReadFirstLine(sys + "/queue/iostats")) != was;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(after, was);
    close(held); // detaches the device
}
