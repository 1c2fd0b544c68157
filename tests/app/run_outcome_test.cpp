// Which kept passes the screens draw as a speed, why the others are not, and what a gauge shows, over
// run records as the engine leaves them.
#include "app/run_outcome.h"

#include "upload/results_upload.h"

#include <cmath>
#include <functional>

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

TEST(RunShortfallReasons, EachDistinctReasonOnceInTheOrderMet) {
    BenchmarkSnapshot run;
    EXPECT_TRUE(RunShortfallReasons(run, kBlock).empty()) << "nothing kept, nothing to say";
    run.writeResults = {Kept(false, 900), Kept(false, 950), Kept(false, 1000)};
    run.readResults = {Kept(true, 2413, false, kServed), Kept(true, 10008, false, kServed),
                       Kept(true, 7153, false, kServed)};
    EXPECT_EQ(RunShortfallReasons(run, kBlock), std::vector<std::string>{"The benchmark failed: " + kServed});

    run.writeResults[1] = Kept(false, 0, false, "");
    EXPECT_EQ(RunShortfallReasons(run, kBlock),
              (std::vector<std::string>{"The benchmark failed: " + kServed,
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

// The main window asks IsUploadableRun, which reads no copy of the run, whether the run has something to
// say: it must be the same as a shortfall reason being there.
TEST(RunShortfallReasons, NoneExactlyWhenTheRunIsUploadable) {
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
        EXPECT_EQ(RunShortfallReasons(run, kBlock).empty(), IsUploadableRun(status)) << c.label;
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
        {"the read pass running",
         [&](BenchmarkSnapshot& run) {
             goodRepetition(run);
             run.progress = Kept(true, 1500, true, {}, 8 * kBlock, 1);
             run.writeResults.push_back(Kept(false, 950, true, {}, kBlocks * kBlock, 1));
         },
         true, true, true, 1500, 8 * kBlock},
        {"the write pass running: the read gauge keeps the last read",
         [&](BenchmarkSnapshot& run) {
             goodRepetition(run);
             run.progress = Kept(false, 800, true, {}, 8 * kBlock, 1);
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
        const GaugeReading r = ReadGauge(run, c.read, c.running, kBlock);
        EXPECT_EQ(r.figure, c.figure) << c.label;
        EXPECT_FLOAT_EQ(r.value, c.value) << c.label;
        EXPECT_EQ(r.bytesMoved, c.bytes) << c.label;
    }
}

} // namespace
