// The base of the write and read passes (defined in write_read_passes.cpp) and the progress record of one
// pass, BenchmarkInterface::Result, which the benchmark records keep and the application shows. The lock
// rule of a run is at the top of benchmark_records.h.
#pragma once

#include "benchmark/benchmark_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The error of a pass that the stop request ended before it moved a block: the stop's own, not a failure
// of the pass.
inline constexpr char kStoppedBeforeFirstBlock[] = "Stopped before the first block";

// What a pass that the stop cut short is said to be, on its printed line and in the results window.
inline constexpr char kStoppedPassText[] = "The benchmark was stopped: the pass under way was not finished";

// What a write pass and a read pass share: the run over worker threads, the block counter, the byte
// counters and the lock around the caller's Result. A pass object serves exactly one run.
class BenchmarkInterface {
public:
    // Progress and outcome of one pass; a plain value. The live record is updated after every block under
    // the run's lock (see the top of benchmark_records.h); copies are kept in the status after every pass.
    struct Result {
        bool success = false;
        std::string error;
        double seconds = 0;
        uint64_t bytesRead = 0;
        uint64_t bytesWritten = 0;
        double readMBps = 0;
        double writeMBps = 0;
        int32_t iteration = 0;
        std::vector<double>* writeBlockSpeeds = nullptr; // not owned: the status's list
        std::vector<double>* readBlockSpeeds = nullptr;  // not owned: the status's list
        uint64_t blocksPerIteration = 0;
        // When the pass began (set as it starts, before its first block): the live figure of a pass is its
        // bytes over the time since then, so that it falls while no block completes.
        std::chrono::steady_clock::time_point passStart{};
    };

    virtual ~BenchmarkInterface() = default;
    BenchmarkInterface(const BenchmarkInterface&) = delete;
    BenchmarkInterface& operator=(const BenchmarkInterface&) = delete;

    virtual uint64_t threadCount() { return threads; }
    virtual uint64_t blockCount() { return blocks; }
    virtual void prepare() {}
    virtual bool processBlock(uint64_t threadIndex, uint64_t blockIndex) = 0;
    virtual void finish();

    // Runs the pass to its end on the calling thread; the outcome is in `result`. A pass fails (success
    // false, a reason in `error`) when it could not start, when a worker threw, when it recorded no block,
    // or when a transfer failed and so not every block was moved. A pass cut short by the stop request
    // keeps what its blocks recorded.
    void run(Result& result);
    void workerLoop(uint64_t threadIndex);

    // Makes the pass lock `lock` instead of its own mutex: the run hands over the status's lock so that
    // the application can read the Result and the lists with the same lock. Call before run.
    void shareResultLock(std::mutex& lock) { resultMutex = &lock; }

    // After run: the reason the whole run must end here, or the empty text. A pass that could not start
    // (its file gone, replaced or not opened, no buffers), or whose transfer failed because the volume is
    // full, the device fails or has gone, or the file system turned read-only: every later pass would fail
    // the same way.
    std::string runEndingError();
    // True when a worker saw the stop request and so left blocks unmoved.
    bool stoppedByRequest() const { return stopSeen.load(); }

    std::chrono::steady_clock::time_point passStart;
    std::mutex ownMutex;                 // the lock of a pass that was given none
    std::mutex* resultMutex = &ownMutex; // serialises the Result update; also guards error and transferError
    Result* result = nullptr;
    std::atomic<uint32_t> nextBlock{0};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<uint64_t> bytesWritten{0};
    std::string error; // first exception text (or setupError); guarded by resultMutex
    // The pass is over for every worker: error is not empty, or a transfer failed in a way that ends the
    // run (see runEndingError). Tested by the workers before every block.
    std::atomic<bool> errorSet{false};
    std::unique_ptr<BenchmarkFileInterface> file;
    const std::atomic<bool>* stopFlag = nullptr;
    uint64_t buffSize = 0;
    uint64_t blocks = 0;
    std::vector<std::unique_ptr<MemoryBlock>> buffers; // one per worker thread
    std::vector<uint64_t> blockOrder;
    uint64_t threads = 1;   // worker threads: as asked, but at least 1 and no more than the blocks
    std::string setupError; // why the pass cannot start (file not opened, no buffer)
    std::string
        transferError;     // the first failure's reason, or the first that ends the run; under resultMutex
    int transferErrno = 0; // its errno (0 when none is known); guarded by resultMutex
    std::atomic<bool> stopSeen{false};

protected:
    BenchmarkInterface(std::unique_ptr<BenchmarkFileInterface> file, const std::atomic<bool>* stopFlag,
                       uint64_t buffSize, uint64_t blocks, bool randomOrder, uint64_t threads);

    // The shared part of both passes' recordBlock, under resultMutex.
    void recordTransfer(std::atomic<uint64_t>& counter, std::vector<double>* list, uint64_t bytes,
                        uint64_t position, double micros);
    // A transfer that moved less than a block: prints `message` and keeps the first reason (the first
    // that ends the run, once one does).
    void failTransfer(const char* message, const char* kind, int64_t moved, uint64_t position, int err);
    // The errno of a transfer that moved only `moved` bytes of a block at `offset`, learnt by moving the
    // rest once; 0 when the rest moved or gave no reason.
    int shortTransferErrno(bool writing, const MemoryBlock& buffer, int64_t moved, uint64_t offset);
    // Called when processBlock sees the stop request.
    bool stopHere();
    // Takes the open failure of a BenchmarkFile as the reason the pass cannot start.
    void adoptOpenError();

private:
    void finishResult();
};

// True for a pass that the stop request cut short, in a run that was stopped (`runStopped`): it ended
// without an error of its own (or with the stop's kStoppedBeforeFirstBlock) and moved fewer bytes than its
// blocks of `buffSize` hold. Its figures are those of the blocks it moved, which are not the pass's speed.
bool PassCutShortByStop(const BenchmarkInterface::Result& pass, bool runStopped, uint64_t buffSize);
