// The write and read passes: block hand-out over threads, per-block entries, stop, failures.
// Transfers go to a real file where the disk matters, and to a stand-in file where a failure or a
// timing must be exact.
#include "benchmark/benchmark_run.h"
#include "benchmark/write_read_passes.h"

#include "benchmark_test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using benchmark_test::TempFolder;
using Result = BenchmarkInterface::Result;

namespace {

constexpr uint64_t kBlock = 65536;

// A file in memory that counts every transfer by offset. `behaviour` may replace a transfer's outcome: it
// gets (write?, offset) and returns the count to report, or -2 to transfer normally.
class StandInFile : public BenchmarkFileInterface {
public:
    int64_t read(void* buffer, uint64_t size, uint64_t offset) override {
        return transfer(false, buffer, size, offset);
    }
    int64_t write(const void* data, uint64_t size, uint64_t offset) override {
        return transfer(true, const_cast<void*>(data), size, offset);
    }
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override {
        return failAllocation ? std::make_unique<MemoryBlock>() : std::make_unique<MemoryBlock>(size);
    }
    void close() override { closed = true; }

    std::map<uint64_t, int> counts() const {
        std::lock_guard<std::mutex> lock(mutex);
        return transfers;
    }
    std::vector<uint8_t> written(uint64_t offset) const {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = data.find(offset);
        return it == data.end() ? std::vector<uint8_t>() : it->second;
    }

    std::function<int64_t(bool, uint64_t)> behaviour;
    bool failAllocation = false;
    std::atomic<bool> closed{false};

private:
    int64_t transfer(bool isWrite, void* buffer, uint64_t size, uint64_t offset) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++transfers[offset];
        }
        if (behaviour) {
            int64_t outcome = behaviour(isWrite, offset);
            if (outcome != -2) {
                return outcome;
            }
        }
        if (isWrite) {
            std::lock_guard<std::mutex> lock(mutex);
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            data[offset].assign(bytes, bytes + size);
        }
        return static_cast<int64_t>(size);
    }

    mutable std::mutex mutex;
    std::map<uint64_t, int> transfers;
    std::map<uint64_t, std::vector<uint8_t>> data;
};

// A Result pointing at per-block lists for `iterations` repetitions of `blocks` blocks.
struct Lists {
    Lists(uint64_t blocks, uint64_t iterations, int32_t iteration)
        : writeSpeeds(blocks * iterations, 0.0), readSpeeds(blocks * iterations, 0.0) {
        result.writeBlockSpeeds = &writeSpeeds;
        result.readBlockSpeeds = &readSpeeds;
        result.blocksPerIteration = blocks;
        result.iteration = iteration;
    }
    std::vector<double> writeSpeeds;
    std::vector<double> readSpeeds;
    Result result;
};

std::unique_ptr<WriteBenchmark> StandInWrite(StandInFile*& file, std::atomic<bool>& stop, uint64_t blocks,
                                             bool randomOrder, uint64_t threads) {
    auto owned = std::make_unique<StandInFile>();
    file = owned.get();
    return std::make_unique<WriteBenchmark>(std::move(owned), &stop, kBlock, blocks, randomOrder, threads);
}

class BenchmarkPasses : public ::testing::Test {
protected:
    void SetUp() override { InitRandomBuffer(kBlock); }
    std::atomic<bool> stop{false};
};

} // namespace

TEST_F(BenchmarkPasses, FourThreadsWriteAndReadEveryBlockOnceOnARealFile) {
    TempFolder dir("bm-pass-real");
    std::string path = dir.folder() + "speed-test.bin";
    for (bool randomOrder : {false, true}) {
        SCOPED_TRACE(randomOrder ? "shuffled" : "sequential");
        unlink(path.c_str());
        InitRandomBuffer(kBlock); // as before every repetition: source offset back at 0
        Lists lists(8, 3, 1);
        WriteBenchmark writePass(path, &stop, kBlock, 8, true, randomOrder, 4);
        ASSERT_EQ(writePass.setupError, "");
        EXPECT_EQ(writePass.buffers.size(), 4u);
        writePass.run(lists.result);
        EXPECT_TRUE(lists.result.success) << lists.result.error;
        EXPECT_EQ(lists.result.bytesWritten, 8 * kBlock);
        EXPECT_EQ(lists.result.bytesRead, 0u);
        EXPECT_GT(lists.result.writeMBps, 0);
        EXPECT_TRUE(std::isfinite(lists.result.writeMBps));
        for (size_t i = 0; i < lists.writeSpeeds.size(); ++i) {
            // Only repetition 1's stride is set, every entry of it.
            EXPECT_EQ(lists.writeSpeeds[i] > 0, i >= 8 && i < 16) << i;
        }
        EXPECT_EQ(std::filesystem::file_size(path), 8 * kBlock);
        // Each write takes the next source offset (0 to 7), so each block holding a different one of those
        // shifts of the source shows that every block was written exactly once.
        std::set<uint64_t> shifts;
        const uint8_t* source = reinterpret_cast<const uint8_t*>(GetRandomSource().values.get());
        FILE* in = fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::vector<uint8_t> block(kBlock);
        for (uint64_t k = 0; k < 8; ++k) {
            ASSERT_EQ(fread(block.data(), 1, kBlock, in), kBlock);
            for (uint64_t o = 0; o < 8; ++o) {
                if (memcmp(block.data(), source + o, kBlock) == 0) {
                    shifts.insert(o);
                }
            }
        }
        fclose(in);
        EXPECT_EQ(shifts.size(), 8u);

        ReadBenchmark readPass(path, &stop, kBlock, 8, randomOrder, 4);
        readPass.run(lists.result);
        EXPECT_TRUE(lists.result.success) << lists.result.error;
        EXPECT_EQ(lists.result.bytesRead, 8 * kBlock);
        EXPECT_EQ(lists.result.bytesWritten, 0u);
        EXPECT_EQ(lists.result.writeMBps, 0);
        for (size_t i = 0; i < lists.readSpeeds.size(); ++i) {
            EXPECT_EQ(lists.readSpeeds[i] > 0, i >= 8 && i < 16) << i;
        }
    }
}

TEST_F(BenchmarkPasses, EveryBlockIsHandedOutExactlyOnce) {
    for (uint64_t threads : {0, 1, 4, 7}) {
        for (bool randomOrder : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, random " << randomOrder);
            StandInFile* file = nullptr;
            auto pass = StandInWrite(file, stop, 8, randomOrder, threads);
            EXPECT_EQ(pass->buffers.size(), std::max<uint64_t>(threads, 1)); // 0 threads run as 1
            Lists lists(8, 1, 0);
            pass->run(lists.result);
            EXPECT_TRUE(lists.result.success) << lists.result.error;
            std::map<uint64_t, int> counts = file->counts();
            ASSERT_EQ(counts.size(), 8u);
            for (uint64_t k = 0; k < 8; ++k) {
                EXPECT_EQ(counts[k * kBlock], 1) << "block " << k;
            }
            EXPECT_TRUE(file->closed);
        }
    }
}

TEST_F(BenchmarkPasses, ShuffledOrderIsAPermutation) {
    WriteBenchmark many(std::make_unique<StandInFile>(), &stop, kBlock, 1000, true, 1);
    std::vector<uint64_t> sorted = many.blockOrder;
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t k = 0; k < 1000; ++k) {
        ASSERT_EQ(sorted[k], k);
    }
    EXPECT_NE(many.blockOrder, sorted); // 1000! orders: the identity would be no shuffle at all

    ReadBenchmark one(std::make_unique<StandInFile>(), &stop, kBlock, 1, true, 1);
    EXPECT_EQ(one.blockOrder, std::vector<uint64_t>{0});
    ReadBenchmark none(std::make_unique<StandInFile>(), &stop, kBlock, 0, true, 1);
    EXPECT_TRUE(none.blockOrder.empty());
}

TEST_F(BenchmarkPasses, BlockEntriesSitAtFilePositionsNotVisitingOrder) {
    // Block 5 is slow; whatever order the shuffle chose, its entry must be the slow one.
    StandInFile* file = nullptr;
    auto pass = StandInWrite(file, stop, 8, true, 1);
    for (int tries = 0; tries < 100 && pass->blockOrder[5] == 5; ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(50)); // a new seed, a new order
        pass = StandInWrite(file, stop, 8, true, 1);
    }
    file->behaviour = [](bool, uint64_t offset) {
        if (offset == 5 * kBlock) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return int64_t{-2};
    };
    ASSERT_NE(pass->blockOrder[5], 5u) << "the slow block must be visited out of its place";
    Lists lists(8, 2, 1);
    pass->run(lists.result);
    ASSERT_TRUE(lists.result.success) << lists.result.error;
    auto slowest = std::min_element(lists.writeSpeeds.begin() + 8, lists.writeSpeeds.end());
    EXPECT_EQ(slowest - lists.writeSpeeds.begin(), 8 + 5);
    EXPECT_LT(*slowest, kBlock / 1048576.0 / 0.100 * 1.001);
}

TEST_F(BenchmarkPasses, WritesCopyTheRandomSourceShiftedByOneBytePerBlock) {
    StandInFile* file = nullptr;
    auto pass = StandInWrite(file, stop, 3, false, 1);
    Lists lists(3, 1, 0);
    pass->run(lists.result);
    ASSERT_TRUE(lists.result.success);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(GetRandomSource().values.get());
    for (uint64_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> block = file->written(k * kBlock);
        ASSERT_EQ(block.size(), kBlock);
        EXPECT_EQ(memcmp(block.data(), source + k, kBlock), 0) << "block " << k;
    }
}

TEST_F(BenchmarkPasses, StopBeforeTheRunTouchesNothingAndFailsThePass) {
    stop = true;
    StandInFile* file = nullptr;
    auto pass = StandInWrite(file, stop, 8, false, 4);
    Lists lists(8, 1, 0);
    pass->run(lists.result);
    EXPECT_TRUE(file->counts().empty());
    EXPECT_FALSE(lists.result.success);
    EXPECT_EQ(lists.result.error, "Stopped before the first block");
    EXPECT_TRUE(pass->stoppedByRequest());
    EXPECT_EQ(std::count(lists.writeSpeeds.begin(), lists.writeSpeeds.end(), 0.0), 8);
}

TEST_F(BenchmarkPasses, StopDuringTheRunKeepsWhatWasMoved) {
    StandInFile* file = nullptr;
    auto pass = StandInWrite(file, stop, 8, false, 1);
    int moved = 0;
    file->behaviour = [&](bool, uint64_t) {
        if (++moved == 3) {
            stop = true; // the application's Stop, arriving during the third block
        }
        return int64_t{-2};
    };
    Lists lists(8, 1, 0);
    pass->run(lists.result);
    EXPECT_EQ(file->counts().size(), 3u);
    EXPECT_TRUE(lists.result.success) << lists.result.error;
    EXPECT_EQ(lists.result.bytesWritten, 3 * kBlock);
    EXPECT_TRUE(pass->stoppedByRequest());
}

TEST_F(BenchmarkPasses, ReadPassThatRecordsNothingDoesNotRepeatTheWritePass) {
    StandInFile* file = nullptr;
    auto writePass = StandInWrite(file, stop, 4, false, 1);
    Lists lists(4, 1, 0);
    writePass->run(lists.result);
    ASSERT_TRUE(lists.result.success);
    ASSERT_GT(lists.result.writeMBps, 0);

    stop = true;
    ReadBenchmark readPass(std::make_unique<StandInFile>(), &stop, kBlock, 4, false, 1);
    readPass.run(lists.result);
    EXPECT_FALSE(lists.result.success);
    EXPECT_EQ(lists.result.error, "Stopped before the first block");
    EXPECT_EQ(lists.result.bytesWritten, 0u);
    EXPECT_EQ(lists.result.writeMBps, 0);
    EXPECT_EQ(lists.result.readMBps, 0);
    EXPECT_EQ(lists.result.seconds, 0);
}

TEST_F(BenchmarkPasses, FailedTransferFailsThePassWithItsReason) {
    struct Case {
        const char* name;
        bool isWrite;
        uint64_t threads;
        int64_t returned; // what the transfer of block 5 reports
        int err;
        int64_t restReturned; // what the rest of a short block 5 reports, tried once (-2: it moves)
        int restErr;
        std::string error;
        std::string printed;
        bool endsRun; // nothing later in the run could be measured either
    } cases[] = {
        {"write ENOSPC", true, 1, 0, ENOSPC, -2, 0,
         "Write failed at byte 327680: the disk is full (No space left on device)",
         "Write operation failed! Returned size: 0\n", true},
        {"write EIO, 4 threads", true, 4, 0, EIO, -2, 0,
         "Write failed at byte 327680: the disk reported an I/O error (Input/output error)",
         "Write operation failed! Returned size: 0\n", true},
        {"short write, the rest moves", true, 1, 4096, 0, -2, 0,
         "Write failed at byte 327680: only 4096 of 65536 bytes were moved",
         "Write operation failed! Returned size: 4096\n", false},
        {"short write on a full disk", true, 1, 57344, 0, 0, ENOSPC,
         "Write failed at byte 327680: only 57344 of 65536 bytes were moved: the disk is full (No space left "
         "on device)",
         "Write operation failed! Returned size: 57344\n", true},
        {"short read, then EIO", false, 1, 8192, 0, 0, EIO,
         "Read failed at byte 327680: only 8192 of 65536 bytes were moved: the disk reported an I/O error "
         "(Input/output error)",
         "Read operation failed! Returned size: 8192\n", true},
        {"read at the end", false, 2, 0, 0, -2, 0,
         "Read failed at byte 327680: nothing was moved (the file ends before this block)",
         "Read operation failed! Returned size: 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<StandInFile>();
        StandInFile* file = owned.get();
        file->behaviour = [&c](bool, uint64_t offset) {
            if (offset == 5 * kBlock) {
                errno = c.err;
                return c.returned;
            }
            if (c.returned > 0 && offset == 5 * kBlock + static_cast<uint64_t>(c.returned)) {
                errno = c.restErr;
                return c.restReturned;
            }
            return int64_t{-2};
        };
        std::unique_ptr<BenchmarkInterface> pass;
        if (c.isWrite) {
            pass = std::make_unique<WriteBenchmark>(std::move(owned), &stop, kBlock, 8, false, c.threads);
        } else {
            pass = std::make_unique<ReadBenchmark>(std::move(owned), &stop, kBlock, 8, false, c.threads);
        }
        Lists lists(8, 1, 0);
        testing::internal::CaptureStdout();
        pass->run(lists.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.printed);
        EXPECT_FALSE(lists.result.success);
        EXPECT_EQ(lists.result.error, c.error);
        EXPECT_EQ(pass->runEndingError(), c.endsRun ? c.error : std::string());
        std::vector<double>& speeds = c.isWrite ? lists.writeSpeeds : lists.readSpeeds;
        EXPECT_EQ(speeds[5], 0.0); // the failed block's entry stays 0
        if (c.threads == 1) {
            // One worker ends at its failed block (after trying the rest of a short one once).
            EXPECT_EQ(file->counts().size(), c.returned > 0 ? 7u : 6u);
        } else if (!c.endsRun) {
            // The other workers go on with the remaining blocks (a failure that ends the run stops them:
            // see the next test).
            EXPECT_EQ(file->counts().size(), 8u);
            EXPECT_EQ(std::count(speeds.begin(), speeds.end(), 0.0), 1);
        }
    }
}

// A failure that ends the run (the disk full, an I/O error, the file system read-only, the file gone)
// stops every worker of the pass at once: after the failed transfer has returned, no other worker starts
// more than the one transfer it may already have been about to start. A failure that does not end the run
// ends only the worker that met it.
TEST_F(BenchmarkPasses, RunEndingFailureStopsEveryWorker) {
    constexpr uint64_t kBlocks = 400;
    constexpr uint64_t kThreads = 8;
    constexpr uint64_t kFailing = 20;
    struct Case {
        const char* name;
        bool isWrite;
        int err;
        bool endsRun;
    } cases[] = {
        {"write EIO", true, EIO, true},       {"write ENOSPC", true, ENOSPC, true},
        {"write EROFS", true, EROFS, true},   {"read EIO", false, EIO, true},
        {"read ESTALE", false, ESTALE, true}, {"write EINVAL", true, EINVAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<StandInFile>();
        StandInFile* file = owned.get();
        std::atomic<bool> failed{false};
        std::atomic<int> begunAfter{0};
        file->behaviour = [&](bool, uint64_t offset) -> int64_t {
            if (failed.load()) {
                ++begunAfter;
            } else if (offset > kFailing * kBlock) {
                // A later block waits until the failing one has begun: a worker that took the failing
                // block and was put off by a busy machine must not let the others run far past it, which
                // would count against the stop what it never had the chance to stop.
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!failed.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
            if (offset == kFailing * kBlock) {
                failed.store(true);
                errno = c.err;
                return 0;
            }
            // Transfers that take a while, as a disk's do: without the stop, the other workers would
            // still have most of the blocks ahead of them when the failure comes back.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return -2;
        };
        std::unique_ptr<BenchmarkInterface> pass;
        if (c.isWrite) {
            pass =
                std::make_unique<WriteBenchmark>(std::move(owned), &stop, kBlock, kBlocks, false, kThreads);
        } else {
            pass = std::make_unique<ReadBenchmark>(std::move(owned), &stop, kBlock, kBlocks, false, kThreads);
        }
        Lists lists(kBlocks, 1, 0);
        testing::internal::CaptureStdout();
        pass->run(lists.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(lists.result.success);
        EXPECT_NE(lists.result.error.find(std::string(" failed at byte ") +
                                          std::to_string(kFailing * kBlock) + ": "),
                  std::string::npos)
            << lists.result.error;
        EXPECT_EQ(pass->runEndingError().empty(), !c.endsRun);
        const uint64_t moved = lists.result.bytesRead + lists.result.bytesWritten;
        if (c.endsRun) {
            // The blocks before the failing one, at most one waiting later block per other worker, and at
            // most one more each begun after the failure.
            EXPECT_LE(begunAfter.load(), static_cast<int>(kThreads - 1));
            EXPECT_LT(moved, (kFailing + 2 * kThreads) * kBlock);
        } else {
            EXPECT_EQ(file->counts().size(), kBlocks);
            EXPECT_EQ(moved, (kBlocks - 1) * kBlock);
        }
    }
}

// Two workers fail, one after the other: the pass keeps the first reason, unless only the later one ends
// the run; then the later one is the pass's reason and ends the run, whichever worker met it.
TEST_F(BenchmarkPasses, FailureThatEndsTheRunIsNotHiddenByAnEarlierOne) {
    constexpr uint64_t kBlocks = 64;
    constexpr uint64_t kFirst = 3;
    constexpr uint64_t kSecond = 9;
    auto text = [](uint64_t block, const char* reason) {
        return "Write failed at byte " + std::to_string(block * kBlock) + ": " + reason;
    };
    struct Case {
        const char* name;
        int firstErr;  // block 3 moves nothing, with this errno
        int secondErr; // then block 9, with this one
        std::string error;
        bool endsRun;
    } cases[] = {
        {"EINVAL, then EIO", EINVAL, EIO,
         text(kSecond, "the disk reported an I/O error (Input/output error)"), true},
        {"nothing moved at the end, then ENOSPC", 0, ENOSPC,
         text(kSecond, "the disk is full (No space left on device)"), true},
        {"EINVAL, then EINVAL", EINVAL, EINVAL, text(kFirst, "Invalid argument"), false},
        {"ENOSPC, then EIO", ENOSPC, EIO, text(kFirst, "the disk is full (No space left on device)"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<StandInFile>();
        StandInFile* file = owned.get();
        WriteBenchmark pass(std::move(owned), &stop, kBlock, kBlocks, false, 2);
        file->behaviour = [&](bool, uint64_t offset) -> int64_t {
            if (offset == kFirst * kBlock) {
                errno = c.firstErr;
                return 0;
            }
            if (offset == kSecond * kBlock) {
                // Fails only once the first failure is on record: the order is the case's, not the
                // threads'.
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                for (;;) {
                    {
                        std::lock_guard<std::mutex> lock(*pass.resultMutex);
                        if (!pass.transferError.empty()) {
                            break;
                        }
                    }
                    if (std::chrono::steady_clock::now() > until) {
                        ADD_FAILURE() << "the first failure was never recorded";
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                errno = c.secondErr;
                return 0;
            }
            return -2;
        };
        Lists lists(kBlocks, 1, 0);
        testing::internal::CaptureStdout();
        pass.run(lists.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(lists.result.success);
        EXPECT_EQ(lists.result.error, c.error) << out;
        EXPECT_EQ(pass.runEndingError(), c.endsRun ? c.error : std::string());
    }
}

TEST_F(BenchmarkPasses, WorkerExceptionBecomesTheError) {
    StandInFile* file = nullptr;
    auto pass = StandInWrite(file, stop, 8, false, 3);
    file->behaviour = [](bool, uint64_t offset) -> int64_t {
        if (offset == 2 * kBlock) {
            throw std::runtime_error("device went away");
        }
        return -2;
    };
    Lists lists(8, 1, 0);
    pass->run(lists.result);
    EXPECT_FALSE(lists.result.success);
    EXPECT_EQ(lists.result.error, "device went away");
}

TEST_F(BenchmarkPasses, PassesThatCannotStartFailWithAReason) {
    {
        auto owned = std::make_unique<StandInFile>();
        owned->failAllocation = true;
        StandInFile* file = owned.get();
        WriteBenchmark pass(std::move(owned), &stop, kBlock, 8, false, 2);
        Lists lists(8, 1, 0);
        pass.run(lists.result);
        EXPECT_FALSE(lists.result.success);
        EXPECT_EQ(lists.result.error, "Cannot allocate a transfer buffer of 65536 bytes");
        EXPECT_TRUE(file->counts().empty());
    }
    {
        StandInFile* file = nullptr;
        auto pass = StandInWrite(file, stop, 0, false, 2);
        Lists lists(0, 1, 0);
        pass->run(lists.result);
        EXPECT_FALSE(lists.result.success);
        EXPECT_EQ(lists.result.error, "The test file holds no whole block");
    }
    {
        TempFolder dir("bm-pass-missing");
        std::string path = dir.folder() + "speed-test.bin";
        ReadBenchmark pass(path, &stop, kBlock, 8, false, 1);
        Lists lists(8, 1, 0);
        pass.run(lists.result);
        EXPECT_FALSE(lists.result.success);
        EXPECT_EQ(lists.result.error, "open " + path + ": No such file or directory");
    }
}

TEST_F(BenchmarkPasses, RecordedBlockArithmetic) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        uint64_t bytes;
        microseconds sincePassStart;
        double micros;
        double minSeconds;
        double maxSeconds;
        double blockSpeed;
    } cases[] = {
        // One and a half MiB in 10 ms is 150 MB/s; 5 ms after the pass's start the pass shows 0.005 s.
        {"1.5 MiB block", 1572864, microseconds(5500), 10000, 0.005, 0.055, 150.0},
        // 3 MiB at 1.2399 s shows 1.239 s: millisecond grain, cut, not rounded.
        {"millisecond grain", 3145728, microseconds(1239900), 1000000, 1.239, 1.289, 3.0},
        // 64 MiB at 9.9 ms shows 0.009 s, but its rate is over the 9.9 ms it took, not the 9 ms shown.
        {"fast pass", 67108864, microseconds(9900), 150.5, 0.009, 0.059, 64 / 150.5e-6},
        // Under one millisecond the seconds stay 0 but the rate stays finite.
        {"under 1 ms", 4096, microseconds(0), 0.5, 0.0, 0.05, 4096 / 1048576.0 / 0.5e-6},
    };
    // The upper bounds leave room for a test thread that is held up between setting passStart and the call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBenchmark pass(std::make_unique<StandInFile>(), &stop, c.bytes, 1, false, 1);
        Lists lists(1, 1, 0);
        pass.result = &lists.result;
        steady_clock::time_point before = steady_clock::now();
        pass.passStart = before - c.sincePassStart;
        pass.recordBlock(c.bytes, 0, c.micros);
        double elapsed = duration<double>(steady_clock::now() - pass.passStart).count();
        const Result& r = lists.result;
        EXPECT_TRUE(r.success);
        EXPECT_GE(r.seconds, c.minSeconds);
        EXPECT_LE(r.seconds, c.maxSeconds);
        EXPECT_EQ(std::round(r.seconds * 1000), r.seconds * 1000); // whole milliseconds
        EXPECT_TRUE(std::isfinite(r.writeMBps));
        // The rate is the bytes over the exact time from the pass's start to the record: between the time
        // set back before the call and the time after it.
        double mib = c.bytes / 1048576.0;
        EXPECT_LE(r.writeMBps, mib / duration<double>(c.sincePassStart).count());
        EXPECT_GE(r.writeMBps, mib / elapsed);
        EXPECT_EQ(r.readMBps, 0);
        EXPECT_DOUBLE_EQ(lists.writeSpeeds[0], c.blockSpeed);
    }
}
