/*
 * Moves benchmark records between threads by copying them, and judges a finished run from such a
 * copy. One field-by-field copy serves both the full assignment and the copy without status text,
 * while the snapshot gathers the live pass and the status under a single lock. A separate
 * process-wide flag, once set, tells running work to end.
 */
#include "benchmark/benchmark_records.h"

#include <algorithm>

namespace {
// Trivially destructible: still readable by threads that run while the process's objects are destroyed.
std::atomic<bool> s_exiting{false};

// Every field of the request but the application's status text.
void CopyRequestFields(BenchmarkParameters& to, const BenchmarkParameters& other) {
    // The atomic member rules out a defaulted copy, so a field added to the request must be added
    // here too, or copies silently keep its default.
    to.diskIdentifier = other.diskIdentifier;
    to.diskJson = other.diskJson;
    to.volumeName = other.volumeName;
    to.volumeJson = other.volumeJson;
    to.benchmarkFolder = other.benchmarkFolder;
    to.fileSize = other.fileSize;
    to.iterations = other.iterations;
    to.numThreads = other.numThreads;
    to.buffSize = other.buffSize;
    to.randomAccess = other.randomAccess;
    // Takes the flag's value at this moment; a stop requested later on the source does not reach
    // the copy.
    to.stopRequested.store(other.stopRequested.load());
}
} // namespace

void BeginBenchmarkExit() {
    s_exiting.store(true);
}

bool BenchmarkExiting() {
    // Relaxed order is enough: the flag publishes no other data.
    return s_exiting.load(std::memory_order_relaxed);
}

BenchmarkParameters& BenchmarkParameters::operator=(const BenchmarkParameters& other) {
    if (this == &other) {
        return *this;
    }
    CopyRequestFields(*this, other);
    statusText = other.statusText;
    return *this;
}

BenchmarkParameters RequestWithoutStatusText(const BenchmarkParameters& request) {
    BenchmarkParameters copy;
    CopyRequestFields(copy, request);
    return copy;
}

BenchmarkStatus::~BenchmarkStatus() {
    // A future that never had a run is not valid and must not be waited on. Waiting, unlike get,
    // does not rethrow the run's exception inside a destructor.
    if (runFuture.valid()) {
        runFuture.wait();
    }
}

bool IsGoodRun(bool stopped, const std::string& runError,
               const std::vector<BenchmarkInterface::Result>& writeResults,
               const std::vector<BenchmarkInterface::Result>& readResults) {
    const auto measured = [](const BenchmarkInterface::Result& pass) { return pass.success; };
    // An empty list passes all_of, so a run that kept no passes counts as good unless it was
    // stopped or has an error.
    return !stopped && runError.empty() && std::all_of(writeResults.begin(), writeResults.end(), measured) &&
           std::all_of(readResults.begin(), readResults.end(), measured);
}

bool IsGoodRun(const BenchmarkSnapshot& run) {
    return IsGoodRun(run.stopped, run.runError, run.writeResults, run.readResults);
}

BenchmarkSnapshot SnapshotBenchmark(const BenchmarkStatus& status, const BenchmarkInterface::Result& progress,
                                    bool withBlockSpeeds) {
    BenchmarkSnapshot snapshot;
    // The mutex is not recursive: a caller already holding it must not call this.
    std::lock_guard<std::mutex> lock(status.mutex);
    snapshot.progress = progress;
    // These point at the status's live lists, which may change once the lock is released.
    snapshot.progress.writeBlockSpeeds = nullptr;
    snapshot.progress.readBlockSpeeds = nullptr;
    snapshot.writeResults = status.writeResults;
    snapshot.readResults = status.readResults;
    // With 1 GiB in 4096-byte blocks and 5 repetitions, each list holds 1,310,720 doubles, 10 MiB
    // to copy under the lock that workers need for every block.
    if (withBlockSpeeds) {
        snapshot.writeBlockSpeeds = status.writeBlockSpeeds;
        snapshot.readBlockSpeeds = status.readBlockSpeeds;
    }
    snapshot.resultsJson = status.resultsJson;
    snapshot.serverId = status.serverId;
    snapshot.resultsJsonError = status.resultsJsonError;
    snapshot.stopped = status.stopped;
    snapshot.runError = status.runError;
    snapshot.countersUnchecked = status.countersUnchecked;
    snapshot.uploadFailed = status.uploadFailed;
    return snapshot;
}
