#include "benchmark/benchmark_run.h"

#include "benchmark/write_read_passes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <linux/magic.h>
#include <stdexcept>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

using Result = BenchmarkInterface::Result;

namespace {

std::mutex s_hookMutex;
BenchmarkRunEndedHook s_runEndedHook; // guarded by s_hookMutex

BenchmarkStatus& TheStatus() {
    // The random source is made first so that it is destroyed last: at process exit the status's destructor
    // waits for a run that is still writing from it.
    GetRandomSource();
    static BenchmarkStatus status;
    return status;
}

// Removes the test file when the run ends, on every path out of the run task; only a file this run made.
struct TestFileGuard {
    std::string path;
    bool created = false;
    ~TestFileGuard() {
        if (created) {
            ::unlink(path.c_str());
        }
    }
};

void ResetProgress(Result& progress, int32_t iteration) {
    progress.success = false;
    progress.error.clear();
    progress.seconds = 0;
    progress.bytesRead = 0;
    progress.bytesWritten = 0;
    progress.readMBps = 0;
    progress.writeMBps = 0;
    progress.iteration = iteration;
}

// The passes of one repetition: over the test file, or, when the run could not make it, passes without a
// file that fail at once with the reason.
std::unique_ptr<WriteBenchmark> MakeWritePass(const std::string& createError, const std::string& path,
                                              BenchmarkParameters& request, uint64_t blocks) {
    if (createError.empty()) {
        return std::make_unique<WriteBenchmark>(path, &request.stopRequested, request.buffSize, blocks, false,
                                                request.randomAccess, request.numThreads);
    }
    auto pass =
        std::make_unique<WriteBenchmark>(std::unique_ptr<BenchmarkFileInterface>(), &request.stopRequested,
                                         request.buffSize, blocks, request.randomAccess, request.numThreads);
    pass->setupError = createError;
    return pass;
}

std::unique_ptr<ReadBenchmark> MakeReadPass(const std::string& createError, const std::string& path,
                                            BenchmarkParameters& request, uint64_t blocks) {
    if (createError.empty()) {
        return std::make_unique<ReadBenchmark>(path, &request.stopRequested, request.buffSize, blocks,
                                               request.randomAccess, request.numThreads);
    }
    auto pass =
        std::make_unique<ReadBenchmark>(std::unique_ptr<BenchmarkFileInterface>(), &request.stopRequested,
                                        request.buffSize, blocks, request.randomAccess, request.numThreads);
    pass->setupError = createError;
    return pass;
}

void RunPass(BenchmarkInterface& pass, const char* typeName, BenchmarkStatus& status,
             const BenchmarkParameters& request, Result& progress, std::vector<Result>& kept) {
    pass.shareResultLock(status.mutex);
    pass.run(progress);
    // Only this thread writes `progress` now; the lock is for the application's readers.
    PrintBenchmarkResult(typeName, request.randomAccess, std::max<uint64_t>(request.numThreads, 1),
                         request.buffSize, progress);
    std::lock_guard<std::mutex> lock(status.mutex);
    kept.push_back(progress);
    if (pass.stoppedByRequest()) {
        status.stopped = true;
    }
}

void RunBenchmarkTask(BenchmarkStatus& status, BenchmarkParameters& request, Result& progress) {
    std::string refusal = CheckBenchmarkParameters(request);
    if (refusal.empty()) {
        refusal = CheckBenchmarkFolder(request.benchmarkFolder);
    }
    if (!refusal.empty()) {
        printf("Eror! %s\n", refusal.c_str());
        {
            std::lock_guard<std::mutex> lock(status.mutex);
            status.writeResults.clear();
            status.readResults.clear();
            status.writeBlockSpeeds.clear();
            status.readBlockSpeeds.clear();
            status.runError = refusal;
            ResetProgress(progress, 0);
            progress.error = refusal;
        }
        OnBenchmarkRunEnded(status);
        return;
    }

    TestFileGuard testFile;
    testFile.path = request.benchmarkFolder + kBenchmarkFileName;
    const std::string& path = testFile.path;
    try {
        printf("Test file: %s, Size = %zu MB\n", path.c_str(),
               static_cast<size_t>(request.fileSize / 1048576));
        uint64_t blocks = request.fileSize / request.buffSize;
        {
            std::lock_guard<std::mutex> lock(status.mutex);
            status.writeResults.clear();
            status.readResults.clear();
            status.writeResults.reserve(request.iterations);
            status.readResults.reserve(request.iterations);
            status.writeBlockSpeeds.assign(blocks * request.iterations, 0.0);
            status.readBlockSpeeds.assign(blocks * request.iterations, 0.0);
            progress.writeBlockSpeeds = &status.writeBlockSpeeds;
            progress.readBlockSpeeds = &status.readBlockSpeeds;
            progress.blocksPerIteration = blocks;
        }

        // A leftover of an earlier run goes first; the new file is then made exclusively. When that fails
        // (folder not writable, a name planted meanwhile) every pass fails with the reason.
        ::unlink(path.c_str());
        std::string createError;
        {
            std::unique_ptr<BenchmarkFile> created =
                MakeBenchmarkFile(path, kBenchmarkFileCreate | kBenchmarkFileUncached);
            createError = created->openErrorText();
            testFile.created = createError.empty();
        }

        for (uint64_t i = 0; i < request.iterations; ++i) {
            {
                std::lock_guard<std::mutex> lock(status.mutex);
                ResetProgress(progress, static_cast<int32_t>(i));
            }
            InitRandomBuffer(request.buffSize);
            std::unique_ptr<WriteBenchmark> writePass = MakeWritePass(createError, path, request, blocks);
            RunPass(*writePass, "WRITE", status, request, progress, status.writeResults);
            std::unique_ptr<ReadBenchmark> readPass = MakeReadPass(createError, path, request, blocks);
            RunPass(*readPass, "READ", status, request, progress, status.readResults);
            readPass.reset();
            writePass.reset();
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.runError = e.what();
        throw;
    }
    if (testFile.created) {
        ::unlink(path.c_str()); // only the file this run made; never one it could not replace
        testFile.created = false;
    }
    OnBenchmarkRunEnded(status);
}

} // namespace

bool IsBenchmarkRunActive(const BenchmarkStatus& status) {
    return status.runFuture.valid() &&
           status.runFuture.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

BenchmarkStatus& RunWriteAndReadBenchmarks(BenchmarkParameters& request, Result& progress) {
    BenchmarkStatus& status = TheStatus();
    if (IsBenchmarkRunActive(status)) {
        printf("A benchmark is already running\n");
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        // The status shows the new run from here on, not the last one's lists while the task starts.
        status.parameters = request;
        status.stopped = false;
        status.runError.clear();
        status.writeResults.clear();
        status.readResults.clear();
        status.writeBlockSpeeds.clear();
        status.readBlockSpeeds.clear();
    }
    std::future<void> future;
    try {
        future = std::async(std::launch::async, RunBenchmarkTask, std::ref(status), std::ref(request),
                            std::ref(progress));
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.runError = std::string("Cannot start the benchmark: ") + e.what();
        std::promise<void> failed;
        failed.set_exception(std::current_exception());
        future = failed.get_future();
    }
    status.runFuture = std::move(future);
    return status;
}

std::string CheckBenchmarkParameters(const BenchmarkParameters& request) {
    if (request.buffSize == 0) {
        return "The block size must not be 0";
    }
    if (request.buffSize % kBenchmarkPageSize != 0) {
        return "The block size must be a whole multiple of 4096 bytes (uncached I/O needs aligned blocks): " +
               std::to_string(request.buffSize) + " is not";
    }
    if (request.benchmarkFolder.empty()) {
        return "No test folder was given";
    }
    if (request.benchmarkFolder.back() != '/') {
        return "The test folder \"" + request.benchmarkFolder + "\" must end with \"/\"";
    }
    uint64_t blocks = request.fileSize / request.buffSize;
    uint64_t threads = std::max<uint64_t>(request.numThreads, 1);
    if (blocks > UINT32_MAX - std::min<uint64_t>(threads, UINT32_MAX)) {
        return "The test file holds too many blocks (" + std::to_string(blocks) + ") for one pass";
    }
    if (request.iterations != 0 && blocks > std::vector<double>().max_size() / request.iterations) {
        return "Too many blocks in all repetitions together";
    }
    return {};
}

std::string CheckBenchmarkFolder(const std::string& folder) {
    struct statfs info {};
    if (folder.empty() || ::statfs(folder.c_str(), &info) != 0) {
        return {}; // a folder that cannot be examined fails at the test file's creation, with its reason
    }
    const char* kind = nullptr;
    if (static_cast<unsigned long>(info.f_type) == TMPFS_MAGIC) {
        kind = "tmpfs";
    } else if (static_cast<unsigned long>(info.f_type) == RAMFS_MAGIC) {
        kind = "ramfs";
    }
    if (!kind) {
        return {};
    }
    return "The folder " + folder + " is on a RAM-backed file system (" + kind +
           "): it would measure memory speed, not disk speed";
}

void InitRandomBuffer(uint64_t buffSize) {
    printf(">>> InitRandomBuffer: %zu\n", static_cast<size_t>(2 * buffSize));
    RandomSource& source = GetRandomSource();
    uint64_t count = 2 * buffSize;
    std::unique_ptr<uint16_t[]> values(new uint16_t[count]);
    for (uint64_t i = 0; i < count; ++i) {
        values[i] = static_cast<uint16_t>(rand());
    }
    source.size = count;
    source.offset = 0;
    source.values = std::move(values);
}

std::string FormatBenchmarkResult(const char* typeName, bool randomAccess, size_t threads, size_t buffSize,
                                  const Result& result) {
    char head[256];
    snprintf(head, sizeof head, "%s type = %s, iteration = %d, threads = %zu, buffSize = %zu KB", typeName,
             randomAccess ? "Random" : "Sequential", result.iteration, threads, buffSize / 1024);
    std::string line = head;
    if (result.success) {
        char tail[128];
        double rate = result.readMBps != 0 ? result.readMBps : result.writeMBps;
        snprintf(tail, sizeof tail, ", time = %.2f s, transfer = %.2f MBps\n", result.seconds, rate);
        line += tail;
    } else {
        line += "Eror! " + result.error + "\n";
    }
    return line;
}

void PrintBenchmarkResult(const char* typeName, bool randomAccess, size_t threads, size_t buffSize,
                          const Result& result) {
    std::string line = FormatBenchmarkResult(typeName, randomAccess, threads, buffSize, result);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

void SetBenchmarkRunEndedHook(BenchmarkRunEndedHook hook) {
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_runEndedHook = std::move(hook);
}

void OnBenchmarkRunEnded(BenchmarkStatus& status) {
    BenchmarkRunEndedHook hook;
    {
        std::lock_guard<std::mutex> lock(s_hookMutex);
        hook = s_runEndedHook;
    }
    if (hook) {
        hook(status);
    }
}
