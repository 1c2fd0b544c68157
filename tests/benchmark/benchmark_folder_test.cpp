// The test folder as the run finds it and as it changes during a run: missing, on a read-only file
// system, removed, or hidden by a file system mounted over it. The run names
// the folder's state, ends at once where nothing can be measured any more, and never leaves its file.
#include "benchmark/benchmark.h"
#include "benchmark/device_counters.h"

#include "benchmark_test_support.h"
#include "io_stats_switch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using benchmark_test::Exists;
using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Waits until the run has written something in its first repetition (or has ended).
void WaitForFirstWrite(BenchmarkStatus& status, const Result& progress) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (IsBenchmarkRunActive(status) && std::chrono::steady_clock::now() < until &&
           SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

// A folder that is not there, or that lies on a read-only file system, is named as such before any
// file is made.
TEST(BenchmarkFolder, FolderThatCannotTakeTheFileIsNamed) {
    TempFolder dir("bm-folder-state");
    const std::string missing = dir.folder() + "missing/";
    const std::string plain = dir.folder() + "plain";
    {
        FILE* f = fopen(plain.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    struct Case {
        std::string folder;
        std::string reason;
    } cases[] = {
        {missing, "The folder " + missing + " does not exist"},
        {plain + "/", "The path " + plain + "/ does not lead to a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        BenchmarkParameters request;
        request.benchmarkFolder = c.folder;
        request.fileSize = 1 << 20;
        request.iterations = 2;
        Result progress;
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        status.runFuture.get();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status.runError, c.reason);
        EXPECT_NE(out.find("Eror! " + c.reason + "\n"), std::string::npos) << out;
        EXPECT_TRUE(status.writeResults.empty());
    }
    EXPECT_EQ(dir.entryCount(), 1u);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a read-only bind mount";
    }
    std::string readOnly = (dir.path() / "ro").string();
    std::filesystem::create_directory(readOnly);
    if (mount(dir.path().c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount2(readOnly.c_str(), MNT_DETACH);
        GTEST_SKIP() << "cannot make a read-only bind mount here: " << strerror(errno);
    }
    BenchmarkParameters request;
    request.benchmarkFolder = readOnly + "/";
    request.fileSize = 1 << 20;
    request.iterations = 2;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    status.runFuture.get();
    testing::internal::GetCapturedStdout();
    umount2(readOnly.c_str(), MNT_DETACH);
    EXPECT_EQ(status.runError, "The folder " + readOnly +
                                   "/ is on a read-only file system: choose a folder on a writable volume");
    EXPECT_TRUE(status.writeResults.empty());
}

// The folder removed during a run (with the test file in it): the run ends at the next pass with one
// reason that says the folder went, instead of failing every remaining pass for a "removed test file".
TEST(BenchmarkFolder, FolderRemovedDuringTheRunEndsIt) {
    TempFolder dir("bm-folder-gone");
    std::string folder = dir.folder() + "sub/";
    std::filesystem::create_directory(folder);
    BenchmarkParameters request;
    request.benchmarkFolder = folder;
    request.fileSize = 32 << 20;
    request.buffSize = 1 << 20;
    request.iterations = 5;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    WaitForFirstWrite(status, progress);
    std::filesystem::remove_all(folder);
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string reason = "The folder " + folder + " was removed during the run";
    EXPECT_EQ(Count(out, "Eror! "), 1u) << out;
    EXPECT_NE(out.find("Eror! " + reason + "\n"), std::string::npos) << out;
    size_t failed = 0;
    std::string error;
    for (const auto* list : {&status.writeResults, &status.readResults}) {
        for (const Result& r : *list) {
            failed += r.success ? 0 : 1;
            error = r.success ? error : r.error;
        }
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(error, reason);
    EXPECT_TRUE(status.runError.empty()) << status.runError; // the run did start: a pass failed
    EXPECT_LT(status.writeResults.size(), 5u);
    EXPECT_EQ(dir.entryCount(), 0u);
}

// A tmpfs mounted over the folder during the run: the run keeps measuring its own file in the folder it
// opened, and removes it at the end, so nothing is left behind the mount once it is gone.
TEST(BenchmarkFolder, FileSystemMountedOverTheFolderDuringTheRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    TempFolder dir("bm-folder-over");
    BenchmarkParameters request;
    request.benchmarkFolder = dir.folder();
    request.fileSize = 32 << 20;
    request.buffSize = 1 << 20;
    request.iterations = 4;
    Result progress;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    WaitForFirstWrite(status, progress);
    bool mounted = mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") == 0;
    int err = errno;
    status.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    if (!mounted) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(err);
    }
    bool coveredEmpty = dir.entryCount() == 0; // the tmpfs, seen through the path
    umount2(dir.path().c_str(), MNT_DETACH);
    EXPECT_TRUE(coveredEmpty);
    EXPECT_EQ(dir.entryCount(), 0u) << "the run's file was left behind the mount";
    EXPECT_TRUE(status.runError.empty()) << status.runError;
    ASSERT_EQ(status.writeResults.size(), 4u) << out;
    ASSERT_EQ(status.readResults.size(), 4u) << out;
    for (const auto* list : {&status.writeResults, &status.readResults}) {
        for (const Result& r : *list) {
            EXPECT_TRUE(r.success) << r.error;
        }
    }
    EXPECT_FALSE(Exists(dir.folder() + "speed-test.bin"));
    // The passes after the mount are checked on the disk of the folder held, not found unchecked on the
    // tmpfs that now covers its path.
    if (!benchmark_test::CountingDevices(dir.folder()).empty()) {
        EXPECT_EQ(status.countersUnchecked, "") << out;
    }
}
