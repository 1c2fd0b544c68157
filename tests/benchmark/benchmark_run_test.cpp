// Whole benchmark runs on a real folder: printed lines, kept results, per-block lists, stop, refusals,
// bad input, and the test file gone afterwards.
#include "benchmark/benchmark.h"

#include "benchmark_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using benchmark_test::Exists;
using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

constexpr uint64_t kBlock = 65536;

// A stop ends a run within one block or 100 ms; the bound leaves room for a loaded machine. Under the
// sanitizers, allocating and freeing the hundreds of MiB of a large random source alone takes longer
// (3.1 s seen under ThreadSanitizer with every core busy): there the bound only ends a stop that hangs,
// and the release build holds the figure itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kStopBound = std::chrono::milliseconds(10000);
#else
constexpr auto kStopBound = std::chrono::milliseconds(250);
#endif

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

[[maybe_unused]] std::string ReadTextOf(const char* path) {
    std::string text;
    FILE* f = fopen(path, "r");
    if (f) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
            text.append(buffer, n);
        }
        fclose(f);
    }
    return text;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// Root passes every permission check; to see a folder refuse writes, the calling thread (and the threads
// it starts, which inherit its capabilities) gives up the override capabilities for a while.
class ScopedNoPermissionOverride {
public:
    ScopedNoPermissionOverride() {
        if (syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2];
        memcpy(reduced, saved_, sizeof reduced);
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ScopedNoPermissionOverride() {
        if (active_) {
            syscall(SYS_capset, &header_, saved_);
        }
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

class BenchmarkRun : public ::testing::Test {
protected:
    void SetUp() override {
        request.fileSize = 8 * kBlock;
        request.buffSize = kBlock;
        request.iterations = 2;
        request.numThreads = 4;
        SetBenchmarkRunEndedHook([this](BenchmarkStatus& status) {
            ++hookCalls;
            fileAtHook = Exists(status.parameters.benchmarkFolder + kBenchmarkFileName);
        });
    }
    void TearDown() override { SetBenchmarkRunEndedHook(nullptr); }

    // Starts the run and waits for its end; returns the printed text.
    std::string RunToEnd(bool expectException = false) {
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        run = &status;
        bool threw = false;
        try {
            status.runFuture.get();
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, expectException);
        return testing::internal::GetCapturedStdout();
    }

    BenchmarkParameters request;
    Result progress;
    BenchmarkStatus* run = nullptr;
    int hookCalls = 0;
    bool fileAtHook = true;
};

} // namespace

TEST_F(BenchmarkRun, RepetitionsWriteThenReadAndTheFileIsGone) {
    TempFolder dir("bm-run");
    request.benchmarkFolder = dir.folder();
    for (bool randomAccess : {false, true}) {
        SCOPED_TRACE(randomAccess ? "shuffled" : "sequential");
        request.randomAccess = randomAccess;
        hookCalls = 0;
        const std::string out = RunToEnd();
        std::vector<std::string> lines = Lines(out);
        const char* access = randomAccess ? "Random" : "Sequential";

        ASSERT_EQ(lines.size(), 7u) << out;
        EXPECT_EQ(lines[0], "Test file: " + dir.folder() + "speed-test.bin, Size = 0 MB");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(lines[1 + 3 * i], ">>> InitRandomBuffer: 131072");
            for (int pass = 0; pass < 2; ++pass) {
                std::string head = std::string(pass == 0 ? "WRITE" : "READ") + " type = " + access +
                                   ", iteration = " + std::to_string(i) +
                                   ", threads = 4, buffSize = 64 KB, time = ";
                EXPECT_TRUE(StartsWith(lines[2 + 3 * i + pass], head)) << lines[2 + 3 * i + pass];
            }
        }

        BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
        ASSERT_EQ(snap.writeResults.size(), 2u);
        ASSERT_EQ(snap.readResults.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(snap.writeResults[i].success) << snap.writeResults[i].error;
            EXPECT_TRUE(snap.readResults[i].success) << snap.readResults[i].error;
            EXPECT_EQ(snap.writeResults[i].iteration, i);
            EXPECT_EQ(snap.writeResults[i].bytesWritten, 8 * kBlock);
            EXPECT_EQ(snap.readResults[i].bytesRead, 8 * kBlock);
            EXPECT_GT(snap.writeResults[i].writeMBps, 0);
            EXPECT_GT(snap.readResults[i].readMBps, 0);
        }
        ASSERT_EQ(snap.writeBlockSpeeds.size(), 16u);
        ASSERT_EQ(snap.readBlockSpeeds.size(), 16u);
        for (int k = 0; k < 16; ++k) {
            EXPECT_GT(snap.writeBlockSpeeds[k], 0) << k;
            EXPECT_GT(snap.readBlockSpeeds[k], 0) << k;
        }
        EXPECT_EQ(snap.progress.writeBlockSpeeds, nullptr);
        EXPECT_EQ(progress.writeBlockSpeeds, &run->writeBlockSpeeds);
        EXPECT_EQ(progress.blocksPerIteration, 8u);
        EXPECT_TRUE(SnapshotBenchmark(*run, progress, false).readBlockSpeeds.empty());
        EXPECT_FALSE(snap.stopped);
        EXPECT_EQ(snap.runError, "");
        EXPECT_EQ(run->parameters.numThreads, 4u);
        EXPECT_EQ(hookCalls, 1);
        EXPECT_FALSE(fileAtHook);
        EXPECT_EQ(dir.entryCount(), 0u);
    }
}

TEST_F(BenchmarkRun, PrintedLines) {
    struct Case {
        const char* type;
        bool randomAccess;
        size_t threads;
        size_t buffSize;
        bool success;
        double seconds;
        double readMBps;
        double writeMBps;
        int iteration;
        const char* error;
        const char* line;
    } cases[] = {
        {"WRITE", false, 1, 1048576, true, 2.0, 0, 256.0, 0, "",
         "WRITE type = Sequential, iteration = 0, threads = 1, buffSize = 1024 KB, time = 2.00 s, transfer = "
         "256.00 MBps\n"},
        {"READ", true, 8, 4096, true, 0.004, 1234.567, 0, 3, "",
         "READ type = Random, iteration = 3, threads = 8, buffSize = 4 KB, time = 0.00 s, transfer = 1234.57 "
         "MBps\n"},
        // A pass with both rates shows the read rate.
        {"READ", false, 2, 65536, true, 1.5, 10.0, 20.0, 1, "",
         "READ type = Sequential, iteration = 1, threads = 2, buffSize = 64 KB, time = 1.50 s, transfer = "
         "10.00 "
         "MBps\n"},
        {"WRITE", false, 1, 1048576, false, 0, 0, 0, 0, "",
         "WRITE type = Sequential, iteration = 0, threads = 1, buffSize = 1024 KB\nEror! \n"},
        {"READ", true, 4, 2097152, false, 0.5, 100, 0, 4, "Stopped before the first block",
         "READ type = Random, iteration = 4, threads = 4, buffSize = 2048 KB\nEror! Stopped before the first "
         "block\n"},
    };
    for (const Case& c : cases) {
        Result r;
        r.success = c.success;
        r.seconds = c.seconds;
        r.readMBps = c.readMBps;
        r.writeMBps = c.writeMBps;
        r.iteration = c.iteration;
        r.error = c.error;
        EXPECT_EQ(FormatBenchmarkResult(c.type, c.randomAccess, c.threads, c.buffSize, r), c.line);
    }
    Result r;
    r.success = true;
    r.seconds = 2;
    r.writeMBps = 256;
    testing::internal::CaptureStdout();
    PrintBenchmarkResult("WRITE", false, 1, 1048576, r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), FormatBenchmarkResult("WRITE", false, 1, 1048576, r));
}

// In a stopped run, a pass the stop cut short (it moved fewer than its blocks, without an error of its own)
// has no speed: its line says so in the results window's words, instead of a time and a rate of the blocks
// it moved. Passes that moved every block, or failed on their own, are printed as in any run.
TEST_F(BenchmarkRun, PrintedLinesOfAStoppedRun) {
    const std::string head = "WRITE type = Sequential, iteration = 1, threads = 2, buffSize = 1024 KB";
    struct Case {
        const char* label;
        bool stopped; // the run (the pass saw the stop)
        bool success;
        uint64_t blocksMoved; // of 8
        const char* error;
        std::string line;
    };
    const Case cases[] = {
        {"cut short by the stop", true, true, 3, "", head + "\n" + kStoppedPassText + "\n"},
        {"one block before the stop", true, true, 1, "", head + "\n" + kStoppedPassText + "\n"},
        {"every block moved before the stop", true, true, 8, "",
         head + ", time = 38.03 s, transfer = 0.03 MBps\n"},
        {"failed on its own in a stopped run", true, false, 3,
         "Write failed at byte 3145728: Input/output error",
         head + "\nEror! Write failed at byte 3145728: Input/output error\n"},
        {"stopped before its first block", true, false, 0, kStoppedBeforeFirstBlock,
         head + "\nEror! Stopped before the first block\n"},
        {"a run not stopped", false, true, 3, "", head + ", time = 38.03 s, transfer = 0.03 MBps\n"},
    };
    for (const Case& c : cases) {
        Result r;
        r.success = c.success;
        r.error = c.error;
        r.seconds = 38.03;
        r.writeMBps = 0.03;
        r.iteration = 1;
        r.bytesWritten = c.blocksMoved * 1048576;
        r.blocksPerIteration = 8;
        EXPECT_EQ(FormatBenchmarkResult("WRITE", false, 2, 1048576, r, c.stopped), c.line) << c.label;
        testing::internal::CaptureStdout();
        PrintBenchmarkResult("WRITE", false, 2, 1048576, r, c.stopped);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.label;
    }
}

TEST_F(BenchmarkRun, ZeroRepetitionsMakeAndRemoveTheFileOnly) {
    TempFolder dir("bm-run-zero");
    request.benchmarkFolder = dir.folder();
    request.fileSize = 536870912;
    request.buffSize = 1048576;
    request.iterations = 0;
    std::string out = RunToEnd();
    EXPECT_EQ(out, "Test file: " + dir.folder() + "speed-test.bin, Size = 512 MB\n");
    EXPECT_TRUE(run->writeResults.empty());
    EXPECT_TRUE(run->readResults.empty());
    EXPECT_TRUE(run->writeBlockSpeeds.empty());
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(BenchmarkRun, StopBeforeTheRunRunsNoRepetitionAndMarksTheRunStopped) {
    TempFolder dir("bm-run-stop0");
    request.benchmarkFolder = dir.folder();
    request.stopRequested = true;
    std::vector<std::string> lines = Lines(RunToEnd());
    // No repetition fills the random source or runs a pass once the stop is there.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Test file: " + dir.folder() + "speed-test.bin, Size = 0 MB");
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    EXPECT_TRUE(snap.stopped);
    EXPECT_TRUE(snap.writeResults.empty());
    EXPECT_TRUE(snap.readResults.empty());
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

// Stops at two moments: while a write pass runs, and while the random source of a large block is filled.
// Each ends the whole run within one block or 100 ms (with room for a loaded machine
// here), keeps the pass the stop came in paired with its read pass, and fills the source no more.
TEST_F(BenchmarkRun, StopEndsTheWholeRunAtOnce) {
    struct Case {
        const char* name;
        uint64_t buffSize;
        uint64_t fileSize;
        uint64_t threads;
        int stopAfterMs; // -1: as soon as the first block is recorded
        size_t keptRepetitions;
    } cases[] = {
        {"during a write pass", 4096, 4096 * 4096, 2, -1, 1},
        // 2 x 64 Mi values to fill: seconds of rand() calls. The stop comes while they are made.
        {"while the random source is filled", 64 << 20, 64 << 20, 1, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir("bm-run-stop");
        request = BenchmarkParameters();
        request.benchmarkFolder = dir.folder();
        request.buffSize = c.buffSize;
        request.fileSize = c.fileSize;
        request.iterations = 4;
        request.numThreads = c.threads;
        hookCalls = 0;
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (c.stopAfterMs < 0) {
            while (SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
        }
        auto stopAt = std::chrono::steady_clock::now();
        request.stopRequested = true;
        status.runFuture.get();
        auto took = std::chrono::steady_clock::now() - stopAt;
        std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());

        EXPECT_LT(took, kStopBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                    << " ms";
        BenchmarkSnapshot snap = SnapshotBenchmark(status, progress);
        EXPECT_TRUE(snap.stopped);
        ASSERT_EQ(snap.writeResults.size(), c.keptRepetitions);
        ASSERT_EQ(snap.readResults.size(), c.keptRepetitions);
        if (c.keptRepetitions == 1) {
            EXPECT_GT(snap.writeResults[0].bytesWritten, 0u);
            EXPECT_LT(snap.writeResults[0].bytesWritten, request.fileSize);
            EXPECT_FALSE(snap.readResults[0].success); // began after the stop: ended at its first block
            EXPECT_EQ(snap.readResults[0].error, "Stopped before the first block");
            // The write pass the stop cut short is printed as stopped, not with the rate of its blocks.
            const auto write = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return StartsWith(l, "WRITE type = ");
            });
            ASSERT_NE(write, lines.end());
            EXPECT_EQ(write->find("transfer ="), std::string::npos) << *write;
            ASSERT_NE(write + 1, lines.end());
            EXPECT_EQ(*(write + 1), kStoppedPassText);
        }
        int fills = 0;
        for (const std::string& line : lines) {
            fills += StartsWith(line, ">>> InitRandomBuffer: ") ? 1 : 0;
        }
        EXPECT_LE(fills, 1); // 0 when the stop came before the run thread began filling
        EXPECT_EQ(hookCalls, 1);
        EXPECT_EQ(dir.entryCount(), 0u);
    }
}

// Leaving removes the test file while the run still holds it (a transfer the disk keeps in the kernel
// holds the run for as long); a file that another program put under its name meanwhile stays.
TEST_F(BenchmarkRun, TheTestFileIsRemovedAtOnceWhileTheRunStillGoes) {
    struct Case {
        const char* name;
        bool replaced; // another file stands under the test file's name when the removal comes
    } cases[] = {{"the run's own file", false}, {"a file put in its place", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir("bm-run-remove");
        request = BenchmarkParameters();
        request.benchmarkFolder = dir.folder();
        request.buffSize = 4096;
        request.fileSize = 4096 * 4096;
        request.iterations = 1000;
        request.numThreads = 1;
        const std::string path = dir.folder() + kBenchmarkFileName;
        testing::internal::CaptureStdout();
        BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (c.replaced) {
            const std::string staged = dir.folder() + "staged";
            FILE* f = fopen(staged.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs("another program's", f);
            fclose(f);
            ASSERT_EQ(rename(staged.c_str(), path.c_str()), 0);
        }
        request.stopRequested = true;
        RemoveRunTestFile();
        const bool active = IsBenchmarkRunActive(status);
        const bool fileThere = Exists(path);
        status.runFuture.get();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(active) << "the removal waited for the run";
        EXPECT_EQ(fileThere, c.replaced);
        EXPECT_EQ(Exists(path), c.replaced);
        EXPECT_EQ(dir.entryCount(), c.replaced ? 1u : 0u);
    }
    // Without a run nothing happens.
    RemoveRunTestFile();
}

TEST_F(BenchmarkRun, LiveSnapshotsSeeWholeRecords) {
    // The application thread reads the run every frame while the workers record blocks.
    TempFolder dir("bm-run-live");
    request.benchmarkFolder = dir.folder();
    request.buffSize = 4096;
    request.fileSize = 256 * 4096;
    request.iterations = 3;
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    int snapshots = 0;
    while (IsBenchmarkRunActive(status)) {
        BenchmarkSnapshot snap = SnapshotBenchmark(status, progress);
        const Result& live = snap.progress;
        EXPECT_EQ(live.bytesWritten % 4096, 0u);
        EXPECT_EQ(live.bytesRead % 4096, 0u);
        EXPECT_EQ(live.writeMBps > 0, live.bytesWritten > 0);
        EXPECT_EQ(live.readMBps > 0, live.bytesRead > 0);
        EXPECT_LE(snap.readResults.size(), snap.writeResults.size());
        EXPECT_LE(snap.writeResults.size(), 3u);
        if (!snap.writeBlockSpeeds.empty()) {
            EXPECT_EQ(snap.writeBlockSpeeds.size(), 3u * 256);
        }
        ++snapshots;
    }
    status.runFuture.get();
    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(status.readResults.size(), 3u);
}

TEST_F(BenchmarkRun, StartingWhileARunIsActiveIsRefused) {
    TempFolder dir("bm-run-twice");
    request.benchmarkFolder = dir.folder();
    request.buffSize = 4096;
    request.fileSize = 2048 * 4096;
    request.iterations = 3;
    testing::internal::CaptureStdout();
    BenchmarkStatus& first = RunWriteAndReadBenchmarks(request, progress);
    ASSERT_TRUE(IsBenchmarkRunActive(first));
    BenchmarkParameters other = request;
    other.fileSize = 4096;
    Result otherProgress;
    BenchmarkStatus& second = RunWriteAndReadBenchmarks(other, otherProgress);
    request.stopRequested = true;
    first.runFuture.get();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(&first, &second);
    EXPECT_NE(out.find("A benchmark is already running\n"), std::string::npos);
    EXPECT_EQ(first.parameters.fileSize, 2048u * 4096);
    EXPECT_EQ(otherProgress.blocksPerIteration, 0u); // the refused request was never run
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(BenchmarkRun, FolderWithoutWritePermissionEndsTheRunNamingTheFolder) {
    TempFolder dir("bm-run-readonly", TempFolder::Reach::AllUsers);
    request.benchmarkFolder = dir.folder();
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string out;
    {
        ScopedNoPermissionOverride asUser;
        out = RunToEnd();
    }
    std::string reason = "You may not write in the folder " + dir.folder() +
                         " (Permission denied): choose a folder of your own";
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    EXPECT_EQ(snap.runError, reason);
    EXPECT_EQ(snap.progress.error, reason);
    EXPECT_TRUE(snap.writeResults.empty());
    EXPECT_TRUE(snap.readResults.empty());
    EXPECT_NE(out.find("Eror! " + reason + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(">>> InitRandomBuffer"), std::string::npos) << out;
    EXPECT_FALSE(snap.stopped);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

// A shared folder like /var/tmp/: sticky, owned by someone else, holding another user's speed-test.bin
// that this user may neither use nor remove. The run ends at once and says what the file is, whose it
// is and what to do; the file stays untouched.
TEST_F(BenchmarkRun, ForeignLeftoverInASharedFolderIsExplainedAndKept) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    struct passwd* nobody = getpwuid(65534);
    const std::string owner = nobody ? std::string("user ") + nobody->pw_name : "user id 65534";
    for (mode_t mode : {mode_t{0644}, mode_t{0600}}) {
        SCOPED_TRACE(mode == 0644 ? "readable leftover" : "unreadable leftover");
        TempFolder dir("bm-run-shared", TempFolder::Reach::AllUsers);
        std::filesystem::path shared = dir.path() / "shared";
        std::filesystem::create_directory(shared);
        std::string foreign = shared.string() + "/speed-test.bin";
        {
            FILE* f = fopen(foreign.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs("not yours", f);
            fclose(f);
        }
        ASSERT_EQ(chmod(foreign.c_str(), mode), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        request.benchmarkFolder = shared.string() + "/";
        hookCalls = 0;
        {
            ScopedNoPermissionOverride asUser;
            RunToEnd();
        }
        BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
        EXPECT_EQ(snap.runError, "A test file left by an earlier benchmark, " + foreign + ", belongs to " +
                                     owner + " and cannot be removed (Operation not permitted): ask " +
                                     owner + " or an administrator to remove it, or choose another folder");
        EXPECT_TRUE(snap.writeResults.empty());
        EXPECT_EQ(std::filesystem::file_size(foreign), 9u);
        EXPECT_EQ(hookCalls, 1);
        // Nothing of this run is left beside it (no file under a temporary name either).
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(shared)) {
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
    }
}

// One run owns one test file: a second run in the same folder is refused while the first holds it, and
// the file a killed run left behind is recognised as stale and replaced.
TEST_F(BenchmarkRun, SecondRunInTheFolderIsRefusedAndAKilledRunsFileIsReplaced) {
    TempFolder dir("bm-run-owner");
    request.benchmarkFolder = dir.folder();
    const std::string path = dir.folder() + "speed-test.bin";

    // A run in progress, in another process: it holds its file locked (the lock goes with the open file,
    // which only the child keeps).
    int live = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_NE(live, -1);
    ASSERT_EQ(write(live, "live", 4), 4);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    pid_t holder = fork();
    ASSERT_NE(holder, -1);
    if (holder == 0) {
        pause();
        _exit(0);
    }
    close(live);
    std::string out = RunToEnd();
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    EXPECT_EQ(snap.runError,
              "another benchmark is using " + path + ": wait for it to end or choose another folder");
    EXPECT_TRUE(snap.writeResults.empty());
    EXPECT_EQ(std::filesystem::file_size(path), 4u); // the live run's file is left alone
    EXPECT_EQ(dir.entryCount(), 1u);

    // The other run is killed: its file stays, unlocked, and the next run replaces it.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    hookCalls = 0;
    RunToEnd();
    snap = SnapshotBenchmark(*run, progress);
    EXPECT_EQ(snap.runError, "");
    ASSERT_EQ(snap.readResults.size(), 2u);
    for (const Result& r : snap.readResults) {
        EXPECT_TRUE(r.success) << r.error;
    }
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

// A file swapped in under the test file's name during the run (a hard link to another file of the user
// that owns the folder, say) is never opened by a later pass: those passes fail with the reason, and
// the swapped-in file is neither written nor removed. The first pass that meets it ends the run with the
// reason: every later one would meet it again.
TEST_F(BenchmarkRun, FileSwappedInDuringTheRunIsNotUsed) {
    TempFolder dir("bm-run-swap");
    request.benchmarkFolder = dir.folder();
    request.buffSize = 4096;
    request.fileSize = 256 * 4096;
    request.iterations = 3;
    request.numThreads = 1;
    const std::string path = dir.folder() + "speed-test.bin";
    const std::string other = dir.folder() + "precious.txt";
    {
        std::string content(256 * 4096, 'p');
        FILE* f = fopen(other.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    bool swapped = false;
    SetBenchmarkRunEndedHook([this](BenchmarkStatus&) { ++hookCalls; });
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && IsBenchmarkRunActive(status)) {
        if (SnapshotBenchmark(status, progress, false).readResults.size() >= 1) {
            std::string staged = dir.folder() + "staged";
            ASSERT_EQ(link(other.c_str(), staged.c_str()), 0);
            ASSERT_EQ(rename(staged.c_str(), path.c_str()), 0);
            swapped = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    status.runFuture.get();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(swapped) << "the run ended before the swap";

    BenchmarkSnapshot snap = SnapshotBenchmark(status, progress);
    ASSERT_GE(snap.writeResults.size(), 2u);
    ASSERT_LE(snap.writeResults.size(), 3u);
    const std::string refusal =
        "The test file " + path + " is no longer the file this run made (it was replaced): it is not used";
    int refused = 0;
    for (const auto* list : {&snap.writeResults, &snap.readResults}) {
        for (const Result& r : *list) {
            refused += r.error == refusal ? 1 : 0;
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(snap.runError, "");
    const Result& last = snap.writeResults.size() > snap.readResults.size() ? snap.writeResults.back()
                                                                            : snap.readResults.back();
    EXPECT_EQ(last.error, refusal);
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(path.c_str(), &a), 0);
    ASSERT_EQ(stat(other.c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino); // still there: not removed at the run's end
    std::string content;
    {
        FILE* f = fopen(other.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
            content.append(buffer, n);
        }
        fclose(f);
    }
    EXPECT_EQ(content, std::string(256 * 4096, 'p'));
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(BenchmarkRun, RamBackedFolderIsRefused) {
    struct statfs info {};
    if (statfs("/dev/shm", &info) != 0 || static_cast<unsigned long>(info.f_type) != TMPFS_MAGIC) {
        GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    }
    request.benchmarkFolder = "/dev/shm/";
    bool existedBefore = Exists("/dev/shm/speed-test.bin");
    std::string out = RunToEnd();
    std::string expected = "The folder /dev/shm/ is on a RAM-backed file system (tmpfs): it would measure "
                           "memory speed, not disk speed";
    EXPECT_EQ(out, "Eror! " + expected + "\n");
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    EXPECT_EQ(snap.runError, expected);
    EXPECT_EQ(snap.progress.error, expected);
    EXPECT_FALSE(snap.progress.success);
    EXPECT_TRUE(snap.writeResults.empty());
    EXPECT_EQ(Exists("/dev/shm/speed-test.bin"), existedBefore);
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(BenchmarkRun, BadInputFailsClearlyAndLeavesNoFile) {
    TempFolder dir("bm-run-bad");
    struct Case {
        const char* name;
        uint64_t buffSize;
        uint64_t fileSize;
        bool trailingSlash;
        std::string runError;  // a refusal before the run
        std::string passError; // else the error of every pass
    } cases[] = {
        {"block size 0", 0, 8 * kBlock, true, "The block size must not be 0", ""},
        {"block size 5000", 5000, 8 * kBlock, true,
         "The block size must be a whole multiple of 4096 bytes (uncached I/O needs aligned blocks): 5000 is "
         "not",
         ""},
        {"no trailing slash", kBlock, 8 * kBlock, false,
         "The test folder \"" + dir.path().string() + "\" must end with \"/\"", ""},
        {"file smaller than a block", kBlock, kBlock - 1, true, "", "The test file holds no whole block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request.buffSize = c.buffSize;
        request.fileSize = c.fileSize;
        request.benchmarkFolder = c.trailingSlash ? dir.folder() : dir.path().string();
        hookCalls = 0;
        RunToEnd();
        BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
        EXPECT_EQ(snap.runError, c.runError);
        if (c.runError.empty()) {
            ASSERT_EQ(snap.writeResults.size(), 2u);
            ASSERT_EQ(snap.readResults.size(), 2u);
            for (const Result& r : snap.readResults) {
                EXPECT_FALSE(r.success);
                EXPECT_EQ(r.error, c.passError);
            }
        } else {
            EXPECT_TRUE(snap.writeResults.empty());
            EXPECT_EQ(snap.progress.error, c.runError);
        }
        EXPECT_EQ(hookCalls, 1);
        EXPECT_EQ(dir.entryCount(), 0u);
        EXPECT_FALSE(Exists(dir.path().string() + "speed-test.bin"));
    }
}

// The folder's name is used byte for byte: shell characters, letters beyond ASCII, and bytes that are not
// UTF-8 at all (a mount point a file system of another system named), which the screens show replaced.
TEST_F(BenchmarkRun, FolderNamesWithSpacesQuotesAndNonAsciiLetters) {
    TempFolder dir("bm-run-names");
    for (const std::string name : {"My Disk 'x' \"q\" $HOME; Ünïcødé ボリューム", "bad\xff\xfename \xc3("}) {
        SCOPED_TRACE(name);
        std::filesystem::path odd = dir.path() / name;
        std::filesystem::create_directory(odd);
        request.benchmarkFolder = odd.string() + "/";
        std::vector<std::string> lines = Lines(RunToEnd());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Test file: " + odd.string() + "/speed-test.bin, Size = 0 MB");
        for (const Result& r : run->readResults) {
            EXPECT_TRUE(r.success) << r.error;
        }
        EXPECT_EQ(run->readResults.size(), 2u);
        EXPECT_TRUE(std::filesystem::is_empty(odd));
        std::filesystem::remove(odd);
        EXPECT_EQ(dir.entryCount(), 0u);
    }
}

// A block size the machine cannot hold (1 TiB) is refused before anything is allocated or made.
TEST_F(BenchmarkRun, BlockSizeTheMachineCannotHoldIsRefusedBeforeTheRun) {
    TempFolder dir("bm-run-huge");
    request.benchmarkFolder = dir.folder();
    request.buffSize = uint64_t{1} << 40;
    request.fileSize = uint64_t{4} << 40; // a block for each thread
    request.iterations = 1;
    request.numThreads = 4;
    std::string out = RunToEnd();
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    const std::string head =
        "A block size of 1 TiB needs 12 TiB of memory (4 transfer buffers for the write "
        "pass and 4 for the read pass, and the random source), more than this machine's ";
    EXPECT_EQ(snap.runError.substr(0, head.size()), head) << snap.runError;
    EXPECT_NE(snap.runError.find(": choose a smaller block size or fewer threads"), std::string::npos);
    EXPECT_EQ(out, "Eror! " + snap.runError + "\n");
    EXPECT_TRUE(snap.writeResults.empty());
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
    // 2 x 4 buffers and 4 x 1 TiB of source; four blocks' speeds and places in both lists and orders.
    EXPECT_EQ(BenchmarkMemoryNeed(request), 12 * (uint64_t{1} << 40) + 4 * 32);
    request.numThreads = 1;
    request.buffSize = 1 << 20; // whole 2 MiB huge-page buffers, and 4 MiB of source
    request.fileSize = 64 << 20;
    EXPECT_EQ(BenchmarkMemoryNeed(request), (uint64_t{8} << 20) + 64 * 32);

    // Small blocks of a huge file over many repetitions: the per-block speeds are what does not fit.
    request.buffSize = 4096;
    request.fileSize = uint64_t{1} << 40;
    request.iterations = 1000;
    RunToEnd();
    snap = SnapshotBenchmark(*run, progress);
    EXPECT_EQ(snap.runError.substr(0, 59), "The speeds of 268435456 blocks in 1000 repetitions and the ")
        << snap.runError;
    EXPECT_NE(snap.runError.find(": choose a larger block size, a smaller test file or fewer repetitions"),
              std::string::npos);
    EXPECT_EQ(dir.entryCount(), 0u);
}

// What a run really holds at its peak, measured: 32 threads with 16 MiB blocks on a 64 MiB file. The
// check before the run must count at least that much, and not wildly more.
TEST(BenchmarkRunMemory, NeedCoversWhatTheRunHoldsAtItsPeak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizer's own bookkeeping would be counted as the run's";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder dir("bm-run-peak");
    std::string folder = dir.folder();
    EXPECT_EXIT(
        {
            static BenchmarkParameters request;
            static Result progress;
            request.benchmarkFolder = folder;
            request.buffSize = 16 << 20;
            request.fileSize = 64 << 20;
            request.iterations = 1;
            request.numThreads = 32;
            auto peak = [] {
                std::string status = ReadTextOf("/proc/self/status");
                size_t at = status.find("VmHWM:");
                return at == std::string::npos ? 0 : strtoull(status.c_str() + at + 6, nullptr, 10) << 10;
            };
            uint64_t before = peak();
            BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
            status.runFuture.get();
            uint64_t held = peak() - before;
            uint64_t need = BenchmarkMemoryNeed(request);
            fprintf(stderr, "held %llu MiB, counted %llu MiB, error \"%s\"\n",
                    static_cast<unsigned long long>(held >> 20), static_cast<unsigned long long>(need >> 20),
                    status.runError.c_str());
            // Beside what is counted the run has only small things: thread stacks, texts, the kept results.
            bool good = status.runError.empty() && held <= need + (4 << 20) && need <= held + held / 4;
            exit(good ? 0 : 1);
        },
        testing::ExitedWithCode(0), "held [0-9]+ MiB, counted [0-9]+ MiB");
#endif
}

// A pass makes no buffer (and no worker) for a thread that would get no block: 32 threads of 16 MiB
// blocks on a 64 MiB file hold 4 buffers per pass, and the memory check counts those 4, not 32.
TEST(BenchmarkRunMemory, ThreadsBeyondTheBlocksHoldNoBuffer) {
    BenchmarkParameters request;
    request.buffSize = 16 << 20;
    request.fileSize = 64 << 20;
    request.iterations = 1;
    request.numThreads = 32;
    const uint64_t buffer = TransferBufferBytes(request.buffSize);
    EXPECT_EQ(BenchmarkBufferMemoryNeed(request), 2 * 4 * buffer + 4 * request.buffSize);
    request.numThreads = 3; // fewer threads than blocks: one buffer each
    EXPECT_EQ(BenchmarkBufferMemoryNeed(request), 2 * 3 * buffer + 4 * request.buffSize);

    TempFolder dir("bm-run-buffers");
    std::atomic<bool> stop{false};
    WriteBenchmark writePass(dir.folder() + "speed-test.bin", &stop, request.buffSize, 4, true, false, 32);
    EXPECT_EQ(writePass.setupError, "");
    EXPECT_EQ(writePass.buffers.size(), 4u);
    EXPECT_EQ(writePass.threadCount(), 4u);
    ReadBenchmark none(dir.folder() + "speed-test.bin", &stop, request.buffSize, 0, false, 32);
    EXPECT_EQ(none.buffers.size(), 1u); // a pass without blocks still runs its one worker, which fails it
}

// A run with more threads than blocks moves every block once in every pass and reports the threads asked
// for.
TEST_F(BenchmarkRun, MoreThreadsThanBlocksMoveEveryBlockOnce) {
    TempFolder dir("bm-run-few-blocks");
    request.benchmarkFolder = dir.folder();
    request.fileSize = 3 * kBlock;
    request.numThreads = 16;
    std::string out = RunToEnd();
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    EXPECT_EQ(snap.runError, "");
    ASSERT_EQ(snap.writeResults.size(), 2u) << out;
    ASSERT_EQ(snap.readResults.size(), 2u) << out;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(snap.writeResults[i].success) << snap.writeResults[i].error;
        EXPECT_TRUE(snap.readResults[i].success) << snap.readResults[i].error;
        EXPECT_EQ(snap.writeResults[i].bytesWritten, 3 * kBlock);
        EXPECT_EQ(snap.readResults[i].bytesRead, 3 * kBlock);
    }
    ASSERT_EQ(snap.writeBlockSpeeds.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_GT(snap.writeBlockSpeeds[k], 0) << k;
        EXPECT_GT(snap.readBlockSpeeds[k], 0) << k;
    }
    EXPECT_NE(out.find("WRITE type = Sequential, iteration = 1, threads = 16, buffSize = 64 KB, time = "),
              std::string::npos)
        << out;
    EXPECT_EQ(dir.entryCount(), 0u);
}

// Memory that the check let through but the system then does not give (an address-space limit here):
// the run ends with a clear text, not "std::bad_alloc", and leaves no file.
TEST(BenchmarkRunMemory, RandomSourceThatCannotBeAllocatedEndsTheRunClearly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizer reserves its shadow memory in the address space that the limit cuts";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder dir("bm-run-nomem");
    std::string folder = dir.folder();
    EXPECT_EXIT(
        {
            static BenchmarkParameters request;
            static Result progress;
            request.benchmarkFolder = folder;
            request.buffSize = 64 << 20; // a 256 MiB source, more than the limit leaves
            request.fileSize = 64 << 20;
            request.iterations = 1;
            std::string status = ReadTextOf("/proc/self/status");
            size_t at = status.find("VmSize:");
            uint64_t used =
                at == std::string::npos ? 0 : strtoull(status.c_str() + at + 7, nullptr, 10) << 10;
            rlimit limit = {};
            limit.rlim_cur = used + (128 << 20);
            limit.rlim_max = limit.rlim_cur;
            setrlimit(RLIMIT_AS, &limit);
            BenchmarkStatus& status2 = RunWriteAndReadBenchmarks(request, progress);
            status2.runFuture.get();
            fprintf(stderr, "error: %s; results %zu; file %s\n", status2.runError.c_str(),
                    status2.writeResults.size(), Exists(folder + "speed-test.bin") ? "left" : "gone");
            exit(0);
        },
        testing::ExitedWithCode(0),
        "error: Cannot allocate the random source of 256 MiB for a block size of 64 MiB; results 0; file "
        "gone");
#endif
}

// Leaving the program during a run is as quick as a stop: the exit ends the run within a block, the
// test file is removed, nothing freed is touched, and the status is 0.
TEST(BenchmarkRunExit, ExitDuringARunEndsItAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder dir("bm-run-exit");
    std::string folder = dir.folder();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            // Made before the status, so destroyed after it, as the application's records are.
            static BenchmarkParameters request;
            static Result progress;
            static std::string file;
            struct AfterTheRun {
                ~AfterTheRun() {
                    fprintf(stderr, "after the run: file %s\n", Exists(file) ? "left" : "gone");
                }
            };
            static AfterTheRun after;
            file = folder + "speed-test.bin";
            request.benchmarkFolder = folder;
            request.buffSize = 4096;
            request.fileSize = 16384 * 4096; // minutes of flushed 4 KiB writes, were the run to go on
            request.iterations = 5;
            request.numThreads = 2;
            BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
            while (SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            exit(0);
        },
        testing::ExitedWithCode(0), "after the run: file gone");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(dir.entryCount(), 0u);
}

namespace {

// A real run in a process of its own on `folder`, going on until the process is killed; returned once its
// test file is made and has its size.
pid_t StartRunInAnotherProcess(const std::string& folder) {
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(3);
        }
        static BenchmarkParameters request;
        request.benchmarkFolder = folder;
        request.fileSize = 16 * kBlock;
        request.buffSize = kBlock;
        request.iterations = 100000;
        request.numThreads = 1;
        static Result progress;
        RunWriteAndReadBenchmarks(request, progress);
        for (;;) {
            pause();
        }
    }
    const std::string path = folder + kBenchmarkFileName;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat st {};
    while ((stat(path.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(16 * kBlock)) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child;
}

void KillAndWait(pid_t child) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
    }
}

} // namespace

// At start the program removes the test file that a killed run left in a volume's test folder, and says
// so; a file whose lock a run in progress holds (another instance's), another user's file, a link or a
// folder under the name are never touched.
TEST(LeftoverTestFile, AKilledRunsFileIsRemovedAndNothingElseIsTouched) {
    struct Case {
        const char* name;
        bool removed;
    } cases[] = {{"a run killed with SIGKILL", true},
                 {"a run in progress in another process", false},
                 {"a file of another user", false},
                 {"a link to a file of the user", false},
                 {"a folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir("bm-leftover");
        const std::string folder = dir.folder();
        const std::string path = folder + kBenchmarkFileName;
        const std::string name = c.name;
        pid_t running = -1;
        if (name == "a run killed with SIGKILL" || name == "a run in progress in another process") {
            running = StartRunInAnotherProcess(folder);
            ASSERT_NE(running, -1);
            ASSERT_TRUE(Exists(path)) << "the other process's run made no test file";
            if (c.removed) {
                KillAndWait(running);
                running = -1;
                ASSERT_TRUE(Exists(path)) << "a run killed by SIGKILL leaves its test file";
            }
        } else if (name == "a file of another user") {
            if (geteuid() != 0) {
                continue; // only root makes a file of another user
            }
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        } else if (name == "a link to a file of the user") {
            FILE* f = fopen((folder + "mine").c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
            ASSERT_EQ(symlink((folder + "mine").c_str(), path.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        const size_t entries = dir.entryCount();
        testing::internal::CaptureStdout();
        RemoveLeftoverRunTestFile(folder);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool left = Exists(path);
        if (running != -1) {
            KillAndWait(running);
        }
        EXPECT_EQ(left, !c.removed);
        EXPECT_EQ(dir.entryCount(), c.removed ? entries - 1 : entries);
        EXPECT_EQ(out, c.removed ? "Removed the test file " + path +
                                       ", left behind by a benchmark that was cut short\n"
                                 : "");
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            rmdir(path.c_str());
        }
    }
}
