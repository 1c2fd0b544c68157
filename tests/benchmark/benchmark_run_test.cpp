// Whole benchmark runs on a real folder: printed lines, kept results, per-block lists, stop, refusals,
// bad input, and the test file gone afterwards.
#include "benchmark/benchmark.h"

#include "benchmark_test_support.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

using benchmark_test::Exists;
using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

constexpr uint64_t kBlock = 65536;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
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
        std::vector<std::string> lines = Lines(RunToEnd());
        const char* access = randomAccess ? "Random" : "Sequential";

        ASSERT_EQ(lines.size(), 7u);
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
         "WRITE type = Sequential, iteration = 0, threads = 1, buffSize = 1024 KBEror! \n"},
        {"READ", true, 4, 2097152, false, 0.5, 100, 0, 4, "Stopped before the first block",
         "READ type = Random, iteration = 4, threads = 4, buffSize = 2048 KBEror! Stopped before the first "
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

TEST_F(BenchmarkRun, StopBeforeTheRunFailsEveryPassAndMarksTheRunStopped) {
    TempFolder dir("bm-run-stop0");
    request.benchmarkFolder = dir.folder();
    request.stopRequested = true;
    std::vector<std::string> lines = Lines(RunToEnd());
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "WRITE type = Sequential, iteration = 0, threads = 4, buffSize = 64 KBEror! Stopped "
                        "before the first block");
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    EXPECT_TRUE(snap.stopped);
    for (const auto* list : {&snap.writeResults, &snap.readResults}) {
        ASSERT_EQ(list->size(), 2u);
        for (const Result& r : *list) {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.error, "Stopped before the first block");
        }
    }
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(BenchmarkRun, StopDuringTheRunEndsEveryLaterPass) {
    TempFolder dir("bm-run-stop");
    request.benchmarkFolder = dir.folder();
    request.buffSize = 4096;
    request.fileSize = 2048 * 4096;
    request.iterations = 3;
    request.numThreads = 2;
    testing::internal::CaptureStdout();
    BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    request.stopRequested = true;
    status.runFuture.get();
    testing::internal::GetCapturedStdout();

    BenchmarkSnapshot snap = SnapshotBenchmark(status, progress);
    ASSERT_TRUE(snap.stopped) << "the run ended before the stop";
    ASSERT_EQ(snap.writeResults.size(), 3u);
    ASSERT_EQ(snap.readResults.size(), 3u);
    EXPECT_LT(snap.writeResults[0].bytesWritten, request.fileSize);
    for (const Result& r : snap.readResults) {
        EXPECT_FALSE(r.success); // every read pass began after the stop
        EXPECT_EQ(r.bytesWritten, 0u);
        EXPECT_EQ(r.writeMBps, 0);
    }
    EXPECT_FALSE(snap.writeResults[2].success);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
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

TEST_F(BenchmarkRun, FolderWithoutWritePermissionFailsWithTheSystemsReason) {
    TempFolder dir("bm-run-readonly");
    request.benchmarkFolder = dir.folder();
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string out;
    {
        ScopedNoPermissionOverride asUser;
        out = RunToEnd();
    }
    std::string reason = "open " + dir.folder() + "speed-test.bin: Permission denied";
    BenchmarkSnapshot snap = SnapshotBenchmark(*run, progress);
    for (const auto* list : {&snap.writeResults, &snap.readResults}) {
        ASSERT_EQ(list->size(), 2u);
        for (const Result& r : *list) {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.error, reason);
        }
    }
    EXPECT_NE(out.find("Eror! " + reason + "\n"), std::string::npos) << out;
    EXPECT_FALSE(snap.stopped);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(dir.entryCount(), 0u);
}

TEST_F(BenchmarkRun, ForeignFileInASharedFolderIsNeitherUsedNorRemoved) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    // A shared folder like /var/tmp/: sticky, owned by someone else, holding another user's speed-test.bin.
    TempFolder dir("bm-run-shared");
    std::filesystem::path shared = dir.path() / "shared";
    std::filesystem::create_directory(shared);
    std::string foreign = shared.string() + "/speed-test.bin";
    {
        FILE* f = fopen(foreign.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("not yours", f);
        fclose(f);
    }
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    request.benchmarkFolder = shared.string() + "/";
    {
        ScopedNoPermissionOverride asUser;
        RunToEnd();
    }
    for (const Result& r : run->writeResults) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "open " + foreign + ": File exists");
    }
    EXPECT_EQ(std::filesystem::file_size(foreign), 9u);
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

TEST_F(BenchmarkRun, FolderNamesWithSpacesQuotesAndNonAsciiLetters) {
    TempFolder dir("bm-run-names");
    std::filesystem::path odd = dir.path() / "My Disk 'x' \"q\" $HOME; Ünïcødé ボリューム";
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
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST_F(BenchmarkRun, RunTaskEndedByAnExceptionStillRemovesTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizer aborts on the oversized allocation instead of throwing";
#else
    // A 1 TiB block: the file is made (it holds no whole block), then the random source of 2 x 1 TiB
    // values cannot be allocated and the task ends by that exception.
    TempFolder dir("bm-run-throw");
    request.benchmarkFolder = dir.folder();
    request.buffSize = uint64_t{1} << 40;
    request.fileSize = 4096;
    request.iterations = 1;
    RunToEnd(true);
    EXPECT_NE(SnapshotBenchmark(*run, progress).runError, "");
    EXPECT_EQ(hookCalls, 0); // nothing is handed on after an exception
    EXPECT_EQ(dir.entryCount(), 0u);
#endif
}

TEST(BenchmarkRunExit, ExitDuringARunWaitsForItWithoutTouchingFreedMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder dir("bm-run-exit");
    std::string folder = dir.folder();
    EXPECT_EXIT(
        {
            // Made before the status, so destroyed after it, as the application's records are.
            static BenchmarkParameters request;
            static Result progress;
            request.benchmarkFolder = folder;
            request.buffSize = 4096;
            request.fileSize = 256 * 4096;
            request.iterations = 2;
            request.numThreads = 2;
            SetBenchmarkRunEndedHook([](BenchmarkStatus& ended) {
                // Runs inside the exit, once the run has gone on to its end.
                bool good = ended.readResults.size() == 2;
                for (const Result& r : ended.writeResults) {
                    good = good && r.success;
                }
                fprintf(stderr, good ? "every pass succeeded\n" : "a pass failed\n");
            });
            BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
            while (SnapshotBenchmark(status, progress, false).progress.bytesWritten == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            exit(0);
        },
        testing::ExitedWithCode(0), "every pass succeeded");
    EXPECT_EQ(dir.entryCount(), 0u); // the run went on to its end during the exit and removed its file
}
