// Which kept passes the screens draw as a speed, why the others are not, and what a gauge shows, over
// run records as the engine leaves them.
#include "app/run_outcome.h"

#include "upload/results_upload.h"

#include "benchmark/benchmark_run.h"
#include "benchmark/write_read_passes.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Result = BenchmarkInterface::Result;

constexpr uint64_t kBlock = 1 << 20;
constexpr uint64_t kBlocks = 64;
const std::string kServed =
    "only 0 of 64 MB of this read pass reached the disk vda: it was served from memory";

Result Kept(bool read, double mbps, bool success = true, std::string error = {},
            uint64_t moved = kBlocks * kBlock, int32_t iteration = 0) {
    Result r;
    r.success = success;
    r.error = std::move(error);
    (read ? r.readMBps : r.writeMBps) = mbps;
    (read ? r.bytesRead : r.bytesWritten) = moved;
    r.blocksPerIteration = kBlocks;
    r.iteration = iteration;
    return r;
}

// The moment the gauges are read in these tests, on the steady clock.
const std::chrono::steady_clock::time_point kNow =
    std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

// The live record of a pass that began `soFar` before kNow and has moved `moved` bytes, its figure that of
// its last block (which ended at kNow).
Result Live(bool read, uint64_t moved, std::chrono::steady_clock::duration soFar, int32_t iteration) {
    const double seconds = std::chrono::duration<double>(soFar).count();
    Result r = Kept(read, static_cast<double>(moved) / 1048576.0 / seconds, true, {}, moved, iteration);
    r.passStart = kNow - soFar;
    return r;
}

TEST(PassOutcome, MeasuredFailedOrStopped) {
    struct Case {
        const char* label;
        Result pass;
        bool stopped;
        PassOutcome want;
    };
    const Case cases[] = {
        {"a whole good pass", Kept(true, 1200), false, PassOutcome::Measured},
        {"served from memory", Kept(true, 7153, false, kServed), false, PassOutcome::Failed},
        {"no space left", Kept(false, 300, false, "No space left on device", 10 * kBlock), false,
         PassOutcome::Failed},
        {"cut short by the stop", Kept(false, 5000, true, {}, 3 * kBlock), true, PassOutcome::Stopped},
        {"stopped before its first block", Kept(true, 0, false, "Stopped before the first block", 0), true,
         PassOutcome::Stopped},
        {"a whole pass of a run stopped later", Kept(true, 1200), true, PassOutcome::Measured},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutcomeOfPass(c.pass, c.stopped, kBlock), c.want) << c.label;
    }
}

TEST(DrawnPassSpeeds, OnlyMeasuredPassesKeepTheirPlaces) {
    const std::vector<Result> reads = {Kept(true, 1200), Kept(true, 10008, false, kServed), Kept(true, 1300)};
    const std::vector<double> drawn = DrawnPassSpeeds(reads, true, false, kBlock);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], 1200);
    EXPECT_TRUE(std::isnan(drawn[1]));
    EXPECT_EQ(drawn[2], 1300);
    EXPECT_TRUE(HasDrawnSpeed(drawn));
    EXPECT_FALSE(HasDrawnSpeed(DrawnPassSpeeds({Kept(true, 9000, false, kServed)}, true, false, kBlock)));
    EXPECT_FALSE(HasDrawnSpeed({}));
}

TEST(RunShortfallReasons, EachKindOfReasonOnceInTheOrderMet) {
    BenchmarkSnapshot run;
    EXPECT_TRUE(RunShortfallReasons(run, kBlock).empty()) << "nothing kept, nothing to say";
    run.writeResults = {Kept(false, 900), Kept(false, 950), Kept(false, 1000)};
    run.readResults = {Kept(true, 2413, false, kServed), Kept(true, 10008, false, kServed),
                       Kept(true, 7153, false, kServed)};
    EXPECT_EQ(RunShortfallReasons(run, kBlock),
              std::vector<std::string>{"The benchmark failed in 3 passes, the first: " + kServed});

    run.writeResults[1] = Kept(false, 0, false, "");
    EXPECT_EQ(RunShortfallReasons(run, kBlock),
              (std::vector<std::string>{"The benchmark failed in 3 passes, the first: " + kServed,
                                        "The benchmark failed: a pass moved no data"}));

    BenchmarkSnapshot stopped;
    stopped.stopped = true;
    stopped.writeResults = {Kept(false, 900), Kept(false, 5000, true, {}, 3 * kBlock)};
    stopped.readResults = {Kept(true, 1200), Kept(true, 0, false, "Stopped before the first block", 0)};
    EXPECT_EQ(RunShortfallReasons(stopped, kBlock),
              std::vector<std::string>{
                  "The benchmark was stopped: the pass under way was not finished and is not shown"});
    stopped.writeResults.pop_back();
    stopped.readResults.pop_back();
    EXPECT_EQ(RunShortfallReasons(stopped, kBlock),
              std::vector<std::string>{"The benchmark was stopped before all its repetitions ran"});

    // The run went on after repetition 1's write failed and was stopped in repetition 3: the failure
    // keeps its own text, and only the passes under way at the stop are left out as stopped.
    const std::string shortWrite = "Only 31 of 64 blocks were moved: Input/output error";
    BenchmarkSnapshot failedThenStopped;
    failedThenStopped.stopped = true;
    failedThenStopped.writeResults = {Kept(false, 400, false, shortWrite, 31 * kBlock), Kept(false, 950),
                                      Kept(false, 5000, true, {}, 3 * kBlock, 2)};
    failedThenStopped.readResults = {Kept(true, 1200), Kept(true, 1300),
                                     Kept(true, 0, false, "Stopped before the first block", 0, 2)};
    EXPECT_EQ(RunShortfallReasons(failedThenStopped, kBlock),
              (std::vector<std::string>{
                  "The benchmark failed: " + shortWrite,
                  "The benchmark was stopped: the pass under way was not finished and is not shown"}));
    const std::vector<double> writes = DrawnPassSpeeds(failedThenStopped.writeResults, false, true, kBlock);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_TRUE(std::isnan(writes[0])) << "the failed pass shows no speed";
    EXPECT_EQ(writes[1], 950);
    EXPECT_TRUE(std::isnan(writes[2])) << "the pass the stop cut short shows none either";
    EXPECT_EQ(OutcomeOfKeptPass(failedThenStopped.writeResults, 0, true, kBlock), PassOutcome::Failed);
    EXPECT_EQ(OutcomeOfKeptPass(failedThenStopped.writeResults, 2, true, kBlock), PassOutcome::Stopped);

    BenchmarkSnapshot refused;
    refused.runError = "The block size must not be 0";
    EXPECT_EQ(RunShortfallReasons(refused, kBlock),
              std::vector<std::string>{"The benchmark could not run: The block size must not be 0"});
}

// The last kept pass of each kind in a stopped run is the only one the stop can have cut short, but it is
// counted as stopped only when it did not fail by itself: a pass that failed short (an error that does not
// end the run) keeps its own failure, its reason and its gap, whatever pass the stop then met.
TEST(RunShortfallReasons, AStoppedRunKeepsAPassesOwnFailure) {
    const std::string shortWrite =
        "Write failed at byte 5242880: only 65536 of 1048576 bytes were moved: Invalid argument";
    const std::string stoppedText =
        "The benchmark was stopped: the pass under way was not finished and is not shown";
    struct Case {
        const char* label;
        std::vector<Result> writes, reads;
        std::vector<PassOutcome> writeOutcomes, readOutcomes;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"a write failed short, then the stop during the read pass of its repetition",
         {Kept(false, 900), Kept(false, 400, false, shortWrite, 5 * kBlock, 1)},
         {Kept(true, 1200), Kept(true, 1300, true, {}, 7 * kBlock, 1)},
         {PassOutcome::Measured, PassOutcome::Failed},
         {PassOutcome::Measured, PassOutcome::Stopped},
         {"The benchmark failed: " + shortWrite, stoppedText}},
        {"a write failed before its first block, then the stop before the read's first",
         {Kept(false, 900), Kept(false, 0, false, "Write failed at byte 0: Invalid argument", 0, 1)},
         {Kept(true, 1200), Kept(true, 0, false, kStoppedBeforeFirstBlock, 0, 1)},
         {PassOutcome::Measured, PassOutcome::Failed},
         {PassOutcome::Measured, PassOutcome::Stopped},
         {"The benchmark failed: Write failed at byte 0: Invalid argument", stoppedText}},
        {"the stop during the write pass: both passes of the repetition stopped, no failure",
         {Kept(false, 900), Kept(false, 950, true, {}, 3 * kBlock, 1)},
         {Kept(true, 1200), Kept(true, 0, false, kStoppedBeforeFirstBlock, 0, 1)},
         {PassOutcome::Measured, PassOutcome::Stopped},
         {PassOutcome::Measured, PassOutcome::Stopped},
         {stoppedText}},
    };
    for (const Case& c : cases) {
        BenchmarkSnapshot run;
        run.stopped = true;
        run.writeResults = c.writes;
        run.readResults = c.reads;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(OutcomeOfKeptPass(c.writes, i, true, kBlock), c.writeOutcomes[i])
                << c.label << " write " << i;
        }
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(OutcomeOfKeptPass(c.reads, i, true, kBlock), c.readOutcomes[i])
                << c.label << " read " << i;
        }
        EXPECT_EQ(RunShortfallReasons(run, kBlock), c.reasons) << c.label;
        const std::vector<double> writes = DrawnPassSpeeds(c.writes, false, true, kBlock);
        EXPECT_EQ(writes[0], 900) << c.label;
        EXPECT_TRUE(std::isnan(writes[1])) << c.label << ": neither a failed nor a stopped pass is drawn";
        // The write gauge after the run: no figure either way.
        EXPECT_FALSE(ReadGauge(run, false, false, kBlock, kNow).figure) << c.label;
    }
}

// Reasons that carry the pass's own numbers (a byte offset, MB figures) are of one kind when only their
// numbers differ: ten repetitions make one line each, not ten, and a different kind keeps its own line.
TEST(RunShortfallReasons, ReasonsThatDifferOnlyInTheirNumbersMakeOneLine) {
    BenchmarkSnapshot run;
    for (int i = 0; i < 10; ++i) {
        const std::string offset = std::to_string((3 + 7 * i) * kBlock);
        run.writeResults.push_back(Kept(false, 300 + i, false,
                                        "Write failed at byte " + offset +
                                            ": only 65536 of 1048576 bytes were moved: Invalid argument",
                                        20 * kBlock, i));
        run.readResults.push_back(Kept(true, 7000 + i, false,
                                       "only " + std::to_string(i) +
                                           " of 64 MB of this read pass reached the disk vda: it was served "
                                           "from memory",
                                       kBlocks * kBlock, i));
    }
    run.readResults[2].error = // a figure with a decimal part is a number all the same
        "only 2.5 of 64 MB of this read pass reached the disk vda: it was served from memory";
    run.readResults[4].error = "Read failed at byte 0: Input/output error"; // another kind
    EXPECT_EQ(RunShortfallReasons(run, kBlock),
              (std::vector<std::string>{
                  "The benchmark failed in 10 passes, the first: Write failed at byte 3145728: only 65536 of "
                  "1048576 bytes were moved: Invalid argument",
                  "The benchmark failed in 9 passes, the first: only 0 of 64 MB of this read pass reached "
                  "the disk vda: it was served from memory",
                  "The benchmark failed: Read failed at byte 0: Input/output error"}));
    // Other words around the numbers, or other disks, are other kinds.
    run.readResults[7].error =
        "only 7 of 64 MB of this read pass reached the disk vdb: it was served from memory";
    EXPECT_EQ(RunShortfallReasons(run, kBlock).size(), 4u);
}

// One rule for a good run (IsGoodRun): the upload follows it, the main and results windows ask it whether
// the run has something to say, and the results window's reasons are there exactly when it is not one.
TEST(RunShortfallReasons, NoneExactlyWhenTheRunIsAGoodOneAndSoUploadable) {
    struct Case {
        const char* label;
        std::vector<Result> writes, reads;
        bool stopped;
        std::string runError;
    };
    const Case cases[] = {
        {"no repetition", {}, {}, false, {}},
        {"every pass measured",
         {Kept(false, 900), Kept(false, 950)},
         {Kept(true, 1200), Kept(true, 1300)},
         false,
         {}},
        {"a read served from memory", {Kept(false, 900)}, {Kept(true, 7153, false, kServed)}, false, {}},
        {"a write that moved no data", {Kept(false, 0, false, "", 0)}, {Kept(true, 1200)}, false, {}},
        {"stopped between repetitions", {Kept(false, 900)}, {Kept(true, 1200)}, true, {}},
        {"stopped during a pass", {Kept(false, 5000, true, {}, 3 * kBlock)}, {}, true, {}},
        {"refused", {}, {}, false, "The block size must not be 0"},
    };
    for (const Case& c : cases) {
        BenchmarkStatus status;
        status.writeResults = c.writes;
        status.readResults = c.reads;
        status.stopped = c.stopped;
        status.runError = c.runError;
        const Result progress;
        const BenchmarkSnapshot run = SnapshotBenchmark(status, progress, false);
        EXPECT_EQ(RunShortfallReasons(run, kBlock).empty(), IsGoodRun(run)) << c.label;
        EXPECT_EQ(IsGoodRun(c.stopped, c.runError, c.writes, c.reads), IsGoodRun(run)) << c.label;
        EXPECT_EQ(IsUploadableRun(status), IsGoodRun(run)) << c.label;
    }
}

TEST(ReadGauge, LivePassElseTheLastKeptPassThatMeasuredElseNoFigure) {
    struct Case {
        const char* label;
        std::function<void(BenchmarkSnapshot&)> make;
        bool read, running;
        bool figure;
        float value;
        uint64_t bytes;
    };
    const auto goodRepetition = [](BenchmarkSnapshot& run) {
        run.writeResults = {Kept(false, 900)};
        run.readResults = {Kept(true, 1200)};
    };
    const Case cases[] = {
        {"nothing measured yet", [](BenchmarkSnapshot&) {}, true, true, false, 0, 0},
        {"the read pass running: its rate so far",
         [&](BenchmarkSnapshot& run) {
             goodRepetition(run);
             run.progress = Live(true, 8 * kBlock, std::chrono::milliseconds(5), 1);
             run.writeResults.push_back(Kept(false, 950, true, {}, kBlocks * kBlock, 1));
         },
         true, true, true, 1600, 8 * kBlock},
        {"the write pass running: the read gauge keeps the last read",
         [&](BenchmarkSnapshot& run) {
             goodRepetition(run);
             run.progress = Live(false, 8 * kBlock, std::chrono::milliseconds(10), 1);
         },
         true, true, true, 1200, 0},
        {"after a run: the kept speed",
         [&](BenchmarkSnapshot& run) {
             goodRepetition(run);
             run.progress = run.readResults.back();
         },
         true, false, true, 1200, 0},
        {"after a read pass served from memory",
         [&](BenchmarkSnapshot& run) {
             run.writeResults = {Kept(false, 900)};
             run.readResults = {Kept(true, 7153, false, kServed)};
             run.progress = run.readResults.back();
         },
         true, false, false, 0, 0},
        {"the disk check has failed the live pass, not yet kept",
         [&](BenchmarkSnapshot& run) {
             run.writeResults = {Kept(false, 900)};
             run.progress = Kept(true, 7153, false, kServed);
         },
         true, true, false, 0, 0},
        {"the write gauge of the same run",
         [&](BenchmarkSnapshot& run) {
             run.writeResults = {Kept(false, 900)};
             run.readResults = {Kept(true, 7153, false, kServed)};
         },
         false, false, true, 900, 0},
        {"stopped during a write pass",
         [&](BenchmarkSnapshot& run) {
             run.stopped = true;
             run.writeResults = {Kept(false, 5000, true, {}, 3 * kBlock)};
             run.readResults = {Kept(true, 0, false, "Stopped before the first block", 0)};
         },
         false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        BenchmarkSnapshot run;
        c.make(run);
        const GaugeReading r = ReadGauge(run, c.read, c.running, kBlock, kNow);
        EXPECT_EQ(r.figure, c.figure) << c.label;
        EXPECT_FLOAT_EQ(r.value, c.value) << c.label;
        EXPECT_EQ(r.bytesMoved, c.bytes) << c.label;
    }
}

} // namespace

namespace {

// A test file in memory whose writes from the `stallAt`-th on wait until `release` is set: a disk that
// stops answering in the middle of a pass.
class StallingFile : public BenchmarkFileInterface {
public:
    explicit StallingFile(uint64_t stallAt) : stallAt_(stallAt) {}
    int64_t read(void*, uint64_t size, uint64_t) override { return static_cast<int64_t>(size); }
    int64_t write(const void*, uint64_t size, uint64_t) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (++writes_ >= stallAt_) {
            stalled_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return release_; });
        }
        return static_cast<int64_t>(size);
    }
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override {
        return std::make_unique<MemoryBlock>(size);
    }
    bool waitUntilStalled() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return stalled_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
        changed_.notify_all();
    }

private:
    const uint64_t stallAt_;
    uint64_t writes_ = 0;
    bool stalled_ = false;
    bool release_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace

// A write pass whose disk stops answering after two blocks: the gauge reads the pass's rate so far at the
// moment it is drawn, so it falls for as long as no block completes, while the live record (and so the
// kept result and the per-block bars) keeps the figure of the last block.
TEST(ReadGauge, TheLiveFigureFallsWhileNoBlockCompletes) {
    constexpr uint64_t kPassBlocks = 8;
    InitRandomBuffer(kBlock);
    std::mutex runLock;
    std::atomic<bool> stop{false};
    auto owned = std::make_unique<StallingFile>(3);
    StallingFile& file = *owned;
    WriteBenchmark pass(std::move(owned), &stop, kBlock, kPassBlocks, false, 1);
    pass.shareResultLock(runLock);
    std::vector<double> writeSpeeds(kPassBlocks, 0.0), readSpeeds(kPassBlocks, 0.0);
    Result live;
    live.writeBlockSpeeds = &writeSpeeds;
    live.readBlockSpeeds = &readSpeeds;
    live.blocksPerIteration = kPassBlocks;
    std::thread worker([&] { pass.run(live); });
    ASSERT_TRUE(file.waitUntilStalled());

    const std::vector<Result> kept; // the pass of repetition 0 is not kept yet
    double recordFigure = 0;
    float at[3] = {};
    {
        std::lock_guard<std::mutex> lock(runLock);
        ASSERT_EQ(live.bytesWritten, 2 * kBlock);
        recordFigure = live.writeMBps;
        const std::chrono::steady_clock::time_point lastBlock =
            live.passStart + std::chrono::nanoseconds(static_cast<int64_t>(2.0 / recordFigure * 1e9));
        const auto into = [&](int seconds) {
            return ReadGauge(live, kept, false, false, true, kBlock,
                             lastBlock + std::chrono::seconds(seconds));
        };
        const GaugeReading r0 = into(0), r10 = into(10), r22 = into(22);
        for (const GaugeReading& r : {r0, r10, r22}) {
            EXPECT_TRUE(r.figure);
            EXPECT_EQ(r.bytesMoved, 2 * kBlock);
        }
        at[0] = r0.value;
        at[1] = r10.value;
        at[2] = r22.value;
    }
    EXPECT_NEAR(at[0], recordFigure, recordFigure * 1e-3) << "at its last block the figure is the record's";
    // 2 MB moved: 10 s into the stall some 0.2 MB/s, 22 s into it some 0.09 MB/s, whatever the first blocks
    // took.
    EXPECT_LT(at[1], 2.0f / 10);
    EXPECT_GT(at[1], 2.0f / 11);
    EXPECT_LT(at[2], at[1]);
    EXPECT_NEAR(at[2], 2.0f / 22, 0.01f);

    file.release();
    worker.join();
    EXPECT_TRUE(live.success);
    EXPECT_EQ(live.bytesWritten, kPassBlocks * kBlock);
    EXPECT_GT(writeSpeeds[0], 0);
    EXPECT_GT(writeSpeeds[kPassBlocks - 1], 0);
    // Once kept, the kept result speaks for the pass, whatever the time.
    const std::vector<Result> keptPass = {live};
    const GaugeReading after =
        ReadGauge(live, keptPass, false, false, false, kBlock, live.passStart + std::chrono::hours(1));
    EXPECT_FLOAT_EQ(after.value, static_cast<float>(live.writeMBps));
}
