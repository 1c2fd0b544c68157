#include "benchmark/benchmark_records.h"

namespace {
// Trivially destructible: still readable by threads that run while the process's objects are destroyed.
std::atomic<bool> s_exiting{false};
} // namespace

void BeginBenchmarkExit() {
    s_exiting.store(true);
}

bool BenchmarkExiting() {
    return s_exiting.load(std::memory_order_relaxed);
}

BenchmarkParameters& BenchmarkParameters::operator=(const BenchmarkParameters& other) {
    if (this == &other) {
        return *this;
    }
    diskIdentifier = other.diskIdentifier;
    diskJson = other.diskJson;
    volumeName = other.volumeName;
    volumeJson = other.volumeJson;
    benchmarkFolder = other.benchmarkFolder;
    fileSize = other.fileSize;
    iterations = other.iterations;
    numThreads = other.numThreads;
    buffSize = other.buffSize;
    randomAccess = other.randomAccess;
    statusText = other.statusText;
    stopRequested.store(other.stopRequested.load());
    return *this;
}

BenchmarkStatus::~BenchmarkStatus() {
    if (runFuture.valid()) {
        runFuture.wait();
    }
}

BenchmarkSnapshot SnapshotBenchmark(const BenchmarkStatus& status, const BenchmarkInterface::Result& progress,
                                    bool withBlockSpeeds) {
    BenchmarkSnapshot snapshot;
    std::lock_guard<std::mutex> lock(status.mutex);
    snapshot.progress = progress;
    snapshot.progress.writeBlockSpeeds = nullptr;
    snapshot.progress.readBlockSpeeds = nullptr;
    snapshot.writeResults = status.writeResults;
    snapshot.readResults = status.readResults;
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
