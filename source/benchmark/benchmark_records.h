// The records that carry a benchmark between the application and the engine: the request
// (BenchmarkParameters), the progress and outcome of one pass (BenchmarkInterface::Result, declared with
// the passes' base in benchmark_interface.h) and the run in progress or last finished (BenchmarkStatus).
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
//   `resultsJson`, `serverId`, `uploadFailed`, `resultsJsonError`, `stopped`, `runError` and
//   `countersUnchecked` only under
//   that lock: either with SnapshotBenchmark (a whole copy) or, for reading the long per-block lists in
//   place, by holding `mutex` itself for the duration of the read.
// - `parameters` changes only when a run starts; the application thread may read it without the lock.
//   `parameters.statusText`, `startTime` and `runFuture` belong to the application thread alone: no other
//   thread reads or writes them (the main window rewrites the status text every frame, without the lock).
//   A thread that copies the request takes RequestWithoutStatusText under the lock, never a whole copy.
// - `BenchmarkParameters::stopRequested` is an atomic flag: set by the application thread, read by the
//   workers before every block.
#pragma once

#include "benchmark/benchmark_interface.h"
#include "benchmark/parameter_ranges.h"

#include <atomic>
#include <cstdint>
#include <future>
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

// A copy of the request with `statusText` left empty: the one copy of the status's `parameters` that a
// thread other than the application's may take (under the status's lock).
BenchmarkParameters RequestWithoutStatusText(const BenchmarkParameters& request);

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
    // Why the run's passes are not checked against the disk's own counters (counters off, no block
    // device under the folder): set by the run thread at the first pass that cannot be checked, once per
    // run; empty when every pass was checked.
    std::string countersUnchecked;
    // The upload of `resultsJson` ended without a server id (no reply, a reply without an id): set by the
    // upload thread, cleared when a new document is stored; the results window's Compare says so.
    bool uploadFailed = false;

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
    std::string countersUnchecked;
    bool uploadFailed = false;
};

// A good run: neither stopped nor refused or ended by an error, and every pass it kept measured the disk
// (succeeded: a pass the disk's counters found served from memory failed). The one rule for what is
// uploaded and what the results window offers for export and comparison; any other run has reasons to
// show there (RunShortfallReasons is empty exactly for a good run).
bool IsGoodRun(bool stopped, const std::string& runError,
               const std::vector<BenchmarkInterface::Result>& writeResults,
               const std::vector<BenchmarkInterface::Result>& readResults);
bool IsGoodRun(const BenchmarkSnapshot& run);

// Copies the live `progress` record (the application's own, which the run writes) and the status under
// the status's lock. Call on the application thread; cheap without the per-block lists.
BenchmarkSnapshot SnapshotBenchmark(const BenchmarkStatus& status, const BenchmarkInterface::Result& progress,
                                    bool withBlockSpeeds = true);
