// The records that carry a benchmark between the application and the engine: the request
// (BenchmarkParameters), the progress and outcome of one pass (BenchmarkInterface::Result) and the run in
// progress or last finished (BenchmarkStatus).
//
// Who may read what, and how (one rule for the whole run):
// - `BenchmarkStatus::mutex` is the one lock of a run. The workers take it for every recorded block (the
//   passes' `resultMutex` points at it while the run is going), the run thread takes it for every change
//   of the live progress record, of `writeResults`, `readResults`, both per-block lists, `stopped` and
//   `runError`, and the application thread takes it when it starts a run and copies the request into
//   `parameters`. The run thread, at the run's end, takes it while it reads the status for the results
//   document and writes `resultsJson`, `resultsJsonError` and `serverId`; the upload thread takes it while
//   it writes `serverId`.
// - The application thread reads the live progress record, the kept results, the per-block lists,
//   `resultsJson`, `serverId`, `resultsJsonError`, `stopped` and `runError` only under that lock: either with
//   SnapshotBenchmark (a whole copy) or, for reading the long per-block lists in place, by holding
//   `mutex` itself for the duration of the read.
// - `parameters` changes only when a run starts; the application thread may read it without the lock.
//   `parameters.statusText`, `startTime` and `runFuture` belong to the application thread alone: no other
//   thread reads or writes them.
// - `BenchmarkParameters::stopRequested` is an atomic flag: set by the application thread, read by the
//   workers before every block.
#pragma once

#include "benchmark/benchmark_file.h"
#include "benchmark/parameter_ranges.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One benchmark request. A copy copies every text and takes the stop request's current value.
struct BenchmarkParameters {
    BenchmarkParameters() = default;
    BenchmarkParameters(const BenchmarkParameters& other) { *this = other; }
    BenchmarkParameters& operator=(const BenchmarkParameters& other);

    std::string diskIdentifier;
    std::string diskJson;
    std::string volumeName;
    std::string volumeJson;
    std::string benchmarkFolder; // ends with "/": the file name is appended without a separator
    uint64_t fileSize = DefaultRequestValue(BenchmarkParameter::FileSize);
    uint64_t iterations = DefaultRequestValue(BenchmarkParameter::Repetitions);
    uint64_t numThreads = DefaultRequestValue(BenchmarkParameter::Threads);
    uint64_t buffSize = DefaultRequestValue(BenchmarkParameter::BufferSize);
    bool randomAccess = false;
    std::string statusText;
    std::atomic<bool> stopRequested{false};
};

// The request's field that a row of the parameter table sets (in bytes or items: the slider's value times
// the row's unit).
inline uint64_t& RequestField(BenchmarkParameters& request, BenchmarkParameter parameter) {
    switch (parameter) {
    case BenchmarkParameter::Repetitions:
        return request.iterations;
    case BenchmarkParameter::FileSize:
        return request.fileSize;
    case BenchmarkParameter::BufferSize:
        return request.buffSize;
    case BenchmarkParameter::Threads:
        break;
    }
    return request.numThreads;
}

// What a write pass and a read pass share: the run over worker threads, the block counter, the byte
// counters and the lock around the caller's Result. A pass object serves exactly one run.
class BenchmarkInterface {
public:
    // Progress and outcome of one pass; a plain value. The live record is updated after every block under
    // the run's lock (see the top of this file); copies are kept in the status after every pass.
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
    std::string error;                 // first exception text (or setupError); guarded by resultMutex
    std::atomic<bool> errorSet{false}; // error is not empty: tested by the workers before every block
    std::unique_ptr<BenchmarkFileInterface> file;
    const std::atomic<bool>* stopFlag = nullptr;
    uint64_t buffSize = 0;
    uint64_t blocks = 0;
    std::vector<std::unique_ptr<MemoryBlock>> buffers; // one per worker thread
    std::vector<uint64_t> blockOrder;
    uint64_t threads = 1;
    std::string setupError;    // why the pass cannot start (file not opened, no buffer)
    std::string transferError; // first failed transfer's reason; guarded by resultMutex
    int transferErrno = 0;     // its errno (0 when none is known); guarded by resultMutex
    std::atomic<bool> stopSeen{false};

protected:
    BenchmarkInterface(std::unique_ptr<BenchmarkFileInterface> file, const std::atomic<bool>* stopFlag,
                       uint64_t buffSize, uint64_t blocks, bool randomOrder, uint64_t threads);

    // The shared part of both passes' recordBlock, under resultMutex.
    void recordTransfer(std::atomic<uint64_t>& counter, std::vector<double>* list, uint64_t bytes,
                        uint64_t position, double micros);
    // A transfer that moved less than a block: prints `message` and keeps the first reason.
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

// The run in progress or the last finished run. One static object (RunWriteAndReadBenchmarks); the
// threads that touch it follow the rule at the top of this file.
struct BenchmarkStatus {
    BenchmarkStatus() = default;
    // Waits for a run that is still going before any field it writes is destroyed.
    ~BenchmarkStatus();
    BenchmarkStatus(const BenchmarkStatus&) = delete;
    BenchmarkStatus& operator=(const BenchmarkStatus&) = delete;

    BenchmarkParameters parameters;
    std::future<void> runFuture;
    std::vector<BenchmarkInterface::Result> writeResults;
    std::vector<BenchmarkInterface::Result> readResults;
    float startTime = 0;
    std::vector<double> writeBlockSpeeds;
    std::vector<double> readBlockSpeeds;
    std::string resultsJson;
    std::string serverId;
    // Why the results document of the last good run could not be made (the results upload sets it when
    // the run ends); empty when it was made or the run was not good.
    std::string resultsJsonError;

    // The stop request was seen during the run (the copy in `parameters` took the flag while it was still
    // false). A stopped run is not a good run: the upload refuses it.
    bool stopped = false;
    // Why the run could not be made at all (refused parameters, a RAM-backed folder) or ended by an
    // exception; empty otherwise. A run with an error here is not uploaded either.
    std::string runError;

    mutable std::mutex mutex;
};

// Process exit. The status's destruction at exit (or the upload's clean-up at exit, whichever runs first)
// begins the exit: from then on the workers treat it as a stop request, a run in progress ends within one
// block, and no run that ends starts an upload. Never undone.
void BeginBenchmarkExit();
bool BenchmarkExiting();

// A consistent copy of everything the screens show, taken under the status's lock.
struct BenchmarkSnapshot {
    BenchmarkInterface::Result progress; // its two list pointers are null: use the lists below
    std::vector<BenchmarkInterface::Result> writeResults;
    std::vector<BenchmarkInterface::Result> readResults;
    std::vector<double> writeBlockSpeeds; // empty unless asked for
    std::vector<double> readBlockSpeeds;
    std::string resultsJson;
    std::string serverId;
    std::string resultsJsonError;
    bool stopped = false;
    std::string runError;
};

// Copies the live `progress` record (the application's own, which the run writes) and the status under
// the status's lock. Call on the application thread; cheap without the per-block lists.
BenchmarkSnapshot SnapshotBenchmark(const BenchmarkStatus& status, const BenchmarkInterface::Result& progress,
                                    bool withBlockSpeeds = true);
