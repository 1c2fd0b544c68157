#include "benchmark/benchmark_run.h"

#include "benchmark/device_counters.h"
#include "benchmark/ram_folder.h"
#include "benchmark/test_folder_check.h"
#include "benchmark/write_read_passes.h"
#include "common/system_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

using Result = BenchmarkInterface::Result;

namespace {

std::mutex s_hookMutex;
BenchmarkRunEndedHook s_runEndedHook; // guarded by s_hookMutex
// Set once at start-up by the upload, read at exit by the status's holder.
std::atomic<BenchmarkExitHook> s_exitHook{nullptr};

// The one status, and what process exit does with it: the exit begins (a run in progress ends within one
// block and starts no upload), the run is waited for, then the exit hook (the upload's end: the upload under
// way is given up and its thread joined) runs while the status still exists.
struct StatusAtExit {
    BenchmarkStatus status;
    ~StatusAtExit() {
        BeginBenchmarkExit();
        if (status.runFuture.valid()) {
            status.runFuture.wait();
        }
        if (BenchmarkExitHook hook = s_exitHook.load()) {
            hook();
        }
    }
};

BenchmarkStatus& TheStatus() {
    // The random source is made first so that it is destroyed last: at process exit the status's destructor
    // waits for a run that is still writing from it.
    GetRandomSource();
    static StatusAtExit holder;
    return holder.status;
}

// The test file of the run in progress, from its claim until just before its release, for
// RemoveRunTestFile on another thread.
std::mutex s_runFileMutex;
const OwnedTestFile* s_runFile = nullptr; // guarded by s_runFileMutex
// The removal that BeginRunTestFileRemoval started; application thread only. Destroyed before the mutex at
// process exit, which waits for it.
std::future<void> s_removal;

// Lists the run's test file for RemoveRunTestFile while it lives; ended before the file is released.
class ListedRunFile {
public:
    explicit ListedRunFile(const OwnedTestFile& file) {
        std::lock_guard<std::mutex> lock(s_runFileMutex);
        s_runFile = &file;
    }
    ~ListedRunFile() {
        std::lock_guard<std::mutex> lock(s_runFileMutex);
        s_runFile = nullptr;
    }
    ListedRunFile(const ListedRunFile&) = delete;
    ListedRunFile& operator=(const ListedRunFile&) = delete;
};

bool StopOrExit(const BenchmarkParameters& request) {
    return request.stopRequested.load() || BenchmarkExiting();
}

// Binary units for the texts of refusals ("1 TiB", "23.4 GiB").
std::string ByteText(uint64_t bytes) {
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 6) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    if (unit == 0 || value == static_cast<double>(static_cast<uint64_t>(value))) {
        snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    } else {
        snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

// The passes of one repetition, each over the run's own test file opened again by name; a file that is
// no longer the one the run made is refused, and the pass then fails at once with the reason.
template <typename Pass>
std::unique_ptr<Pass> MakePass(const OwnedTestFile& testFile, BenchmarkParameters& request, uint64_t blocks) {
    std::unique_ptr<BenchmarkFile> file = testFile.open(kBenchmarkFileUncached);
    std::string error = file->openErrorText();
    std::unique_ptr<BenchmarkFileInterface> opened;
    if (error.empty()) {
        opened = std::move(file);
    }
    auto pass = std::make_unique<Pass>(std::move(opened), &request.stopRequested, request.buffSize, blocks,
                                       request.randomAccess, request.numThreads);
    if (!error.empty()) {
        pass->setupError = error;
    }
    return pass;
}

// Ends a run that cannot go on (or never started): the reason in runError and in the live record.
void EndRunWith(BenchmarkStatus& status, Result& progress, const std::string& reason, bool clearLists) {
    printf("Eror! %s\n", reason.c_str());
    fflush(stdout);
    std::lock_guard<std::mutex> lock(status.mutex);
    if (clearLists) {
        status.writeResults.clear();
        status.readResults.clear();
        status.writeBlockSpeeds.clear();
        status.readBlockSpeeds.clear();
        ResetProgress(progress, 0);
    }
    status.runError = reason;
    progress.success = false;
    progress.error = reason;
}

// A pass that the devices holding the folder did not see (their own counters rose by clearly less than
// it moved) was served from memory, whatever it was opened with: it fails with both figures.
void CheckPassReachedDisk(const PassDeviceCounters& counters, BenchmarkStatus& status, Result& progress) {
    std::string shortfall = counters.shortfall(progress.bytesRead, progress.bytesWritten);
    if (progress.success && !shortfall.empty()) {
        std::lock_guard<std::mutex> lock(status.mutex);
        progress.success = false;
        progress.error = shortfall;
    }
}

// The first pass of a run that its devices' counters cannot check says so, once for the whole run.
void SayUncheckedOnce(const PassDeviceCounters& counters, BenchmarkStatus& status) {
    if (counters.uncheckedWhy().empty()) {
        return;
    }
    std::string text;
    {
        std::lock_guard<std::mutex> lock(status.mutex);
        if (!status.countersUnchecked.empty()) {
            return;
        }
        text = status.countersUnchecked = UncheckedPassesText(counters.uncheckedWhy());
    }
    printf("%s\n", text.c_str());
}

// The counters are those of `devices`, the devices under the folder the run holds, found once per run;
// whether they count (their queues' switches) is looked at again for every pass.
void RunPass(BenchmarkInterface& pass, const char* typeName, BenchmarkStatus& status,
             const BenchmarkParameters& request, const CountedDevices& devices, Result& progress,
             std::vector<Result>& kept) {
    pass.shareResultLock(status.mutex);
    PassDeviceCounters counters(devices);
    pass.run(progress);
    counters.finish();
    CheckPassReachedDisk(counters, status, progress);
    // Only this thread writes `progress` now; the lock is for the application's readers.
    PrintBenchmarkResult(typeName, request.randomAccess, std::max<uint64_t>(request.numThreads, 1),
                         request.buffSize, progress, pass.stoppedByRequest());
    SayUncheckedOnce(counters, status);
    std::lock_guard<std::mutex> lock(status.mutex);
    kept.push_back(progress);
    if (pass.stoppedByRequest()) {
        status.stopped = true;
    }
}

// After a pass: true when its failure means no later pass can measure anything. The run then ends there;
// the pass's kept result holds the one reason, which its line has printed.
bool EndsTheRun(BenchmarkInterface& pass) {
    return !pass.runEndingError().empty();
}

void MarkStopped(BenchmarkStatus& status) {
    std::lock_guard<std::mutex> lock(status.mutex);
    status.stopped = true;
}

void RunBenchmarkTask(BenchmarkStatus& status, BenchmarkParameters& request, Result& progress) {
    std::string refusal = CheckBenchmarkParameters(request);
    if (refusal.empty()) {
        // The same check the screens show before Start: the folder, its file system and its free space.
        // On the run's own thread it may wait on the disk: an f2fs's superblock names the devices after
        // its first, and one of them may be a RAM disk.
        refusal = CheckTestFolder(request.benchmarkFolder, TestFileBytes(request), SuperblockReads::Allowed);
    }
    if (!refusal.empty()) {
        EndRunWith(status, progress, refusal, true);
        OnBenchmarkRunEnded(status);
        return;
    }

    // Owned from its exclusive creation to its removal, on every path out of the run task.
    OwnedTestFile testFile;
    std::optional<ListedRunFile> listed; // ends before testFile on every path out
    const std::string path = request.benchmarkFolder + kBenchmarkFileName;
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

        // The folder is held from here to the end (its free space was checked above, with a leftover
        // under the test file's name counted as free). A leftover of a run that ended without removing it
        // is replaced; a file another run holds, or one that cannot be removed, ends the run with the
        // reason.
        std::string claimError = testFile.claim(path);
        if (claimError.empty()) {
            // Listed for removal at leaving from the moment it is ours: allocating may take long (FAT
            // writes zeros, a stalling disk holds the flush), and a leave meanwhile removes its name.
            listed.emplace(testFile);
            // The file gets its full size before the first pass, so that the first write pass measures
            // writing to the disk, not the file's growth: writes that extend a file serialise on it and
            // each journals the file's new blocks. Where the volume turns out not to have the room after
            // all (another program took it since the check), the file is removed and the run ends here.
            claimError =
                testFile.allocate(TestFileBytes(request), [&request] { return StopOrExit(request); });
            if (!claimError.empty()) {
                listed.reset();
                testFile.release();
            }
        }
        if (!claimError.empty()) {
            EndRunWith(status, progress, claimError, false);
            OnBenchmarkRunEnded(status);
            return;
        }
        // The devices whose counters judge the passes, found through the folder held: something mounted
        // over the folder's path meanwhile is not what the passes write to.
        const CountedDevices devices = DevicesToCount(DescribeOpenFileSystem(testFile.folderHandle()));

        // A stop ends the whole run: the pass under way ends at its next block, the read pass of that
        // repetition ends at its first, and no later repetition fills the source or runs at all.
        for (uint64_t i = 0; i < request.iterations; ++i) {
            if (StopOrExit(request)) {
                MarkStopped(status);
                break;
            }
            {
                std::lock_guard<std::mutex> lock(status.mutex);
                ResetProgress(progress, static_cast<int32_t>(i));
            }
            std::string fillError;
            if (!InitRandomBuffer(request.buffSize, &request.stopRequested, &fillError)) {
                if (!fillError.empty()) {
                    EndRunWith(status, progress, fillError, false);
                } else {
                    MarkStopped(status);
                }
                break;
            }
            std::unique_ptr<WriteBenchmark> writePass = MakePass<WriteBenchmark>(testFile, request, blocks);
            RunPass(*writePass, "WRITE", status, request, devices, progress, status.writeResults);
            if (EndsTheRun(*writePass)) {
                break;
            }
            std::unique_ptr<ReadBenchmark> readPass = MakePass<ReadBenchmark>(testFile, request, blocks);
            RunPass(*readPass, "READ", status, request, devices, progress, status.readResults);
            bool ended = EndsTheRun(*readPass);
            readPass.reset();
            writePass.reset();
            if (ended) {
                break;
            }
            if (StopOrExit(request)) {
                MarkStopped(status);
                break;
            }
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(status.mutex);
        status.runError = e.what();
        throw;
    }
    listed.reset();
    testFile.release();
    OnBenchmarkRunEnded(status);
}

} // namespace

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

void RemoveRunTestFile() {
    std::lock_guard<std::mutex> lock(s_runFileMutex);
    if (s_runFile != nullptr) {
        s_runFile->removeName();
    }
}

void RemoveLeftoverRunTestFile(const std::string& folder) {
    if (RemoveLeftoverTestFile(folder, kBenchmarkFileName)) {
        printf("Removed the test file %s%s, left behind by a benchmark that was cut short\n", folder.c_str(),
               kBenchmarkFileName);
        fflush(stdout);
    }
}

void BeginRunTestFileRemoval() {
    if (s_removal.valid() && s_removal.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        return; // one is under way
    }
    try {
        s_removal = std::async(std::launch::async, RemoveRunTestFile);
    } catch (const std::exception&) {
        RemoveRunTestFile(); // no thread to be had: removed here, waiting if it must
    }
}

void WaitForRunTestFileRemoval() {
    if (s_removal.valid()) {
        s_removal.wait();
    }
}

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
        status.countersUnchecked.clear();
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
    uint64_t threads = PassThreads(request.numThreads, blocks);
    if (blocks > UINT32_MAX - std::min<uint64_t>(threads, UINT32_MAX)) {
        return "The test file holds too many blocks (" + std::to_string(blocks) + ") for one pass";
    }
    if (request.iterations != 0 && blocks > std::vector<double>().max_size() / request.iterations) {
        return "Too many blocks in all repetitions together";
    }
    uint64_t bufferNeed = BenchmarkBufferMemoryNeed(request);
    uint64_t need = BenchmarkMemoryNeed(request);
    uint64_t memory = PhysicalMemoryBytes();
    if (memory != 0 && bufferNeed > memory) {
        std::string count = std::to_string(threads);
        return "A block size of " + ByteText(request.buffSize) + " needs " + ByteText(bufferNeed) +
               " of memory (" + count + (threads == 1 ? " transfer buffer" : " transfer buffers") +
               " for the write pass and " + count + " for the read pass, and the random source), more than " +
               "this machine's " + ByteText(memory) + ": choose a smaller block size or fewer threads";
    }
    if (memory != 0 && need > memory) {
        return "The speeds of " + std::to_string(blocks) + " blocks in " +
               std::to_string(request.iterations) +
               (request.iterations == 1 ? " repetition" : " repetitions") + " and the buffers need " +
               ByteText(need) + " of memory, more than this machine's " + ByteText(memory) +
               ": choose a larger block size, a smaller test file or fewer repetitions";
    }
    return {};
}

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

} // namespace

uint64_t BenchmarkBufferMemoryNeed(const BenchmarkParameters& request) {
    uint64_t blocks = request.buffSize != 0 ? request.fileSize / request.buffSize : 0;
    uint64_t threads = PassThreads(request.numThreads, blocks); // a pass makes no buffer beyond its blocks
    uint64_t buffer = TransferBufferBytes(request.buffSize);
    if (buffer == 0 && request.buffSize != 0) {
        return UINT64_MAX;
    }
    // The read pass is made while the write pass of its repetition still holds its buffers: both sets
    // are there at once, beside the random source (2 x buffSize 16-bit values).
    uint64_t buffers = SaturatingMul(SaturatingMul(threads, buffer), 2);
    return SaturatingAdd(buffers, SaturatingMul(request.buffSize, 4));
}

uint64_t BenchmarkMemoryNeed(const BenchmarkParameters& request) {
    uint64_t blocks = request.buffSize != 0 ? request.fileSize / request.buffSize : 0;
    // The status's two per-block speed lists over all repetitions, and the block order of both passes.
    uint64_t lists =
        SaturatingMul(SaturatingMul(SaturatingMul(blocks, request.iterations), 2), sizeof(double));
    uint64_t orders = SaturatingMul(SaturatingMul(blocks, 2), sizeof(uint64_t));
    return SaturatingAdd(BenchmarkBufferMemoryNeed(request), SaturatingAdd(lists, orders));
}

std::string CheckBenchmarkFolder(const std::string& folder, SuperblockReads superblocks) {
    if (folder.empty()) {
        return {};
    }
    FuseMount fuse = FuseMountOf(folder);
    if (!fuse.type.empty()) {
        std::string why =
            "The folder " + folder + " is on a FUSE file system (" + fuse.type +
            "), which reads and writes through its own cache: its speeds would be memory speeds";
        if (fuse.onDisk) {
            // Only a disk can be mounted again with another driver (a network or shared folder cannot).
            why += ". Mount the disk with the kernel's own driver for its file system (ntfs3, exfat) to "
                   "measure it";
        }
        return why;
    }
    std::string kind = RamBackingOf(folder, superblocks);
    if (kind.empty()) {
        return {}; // a folder that cannot be examined fails at the test file's creation, with its reason
    }
    return "The folder " + folder + " is on a RAM-backed file system (" + kind +
           "): it would measure memory speed, not disk speed";
}

bool InitRandomBuffer(uint64_t buffSize, const std::atomic<bool>* stop, std::string* error) {
    printf(">>> InitRandomBuffer: %zu\n", static_cast<size_t>(2 * buffSize));
    RandomSource& source = GetRandomSource();
    // The old values go first: the source is never twice in memory.
    source.values.reset();
    source.size = 0;
    source.offset = 0;
    uint64_t count = 2 * buffSize;
    std::unique_ptr<uint16_t[]> values(
        count > SIZE_MAX / sizeof(uint16_t) ? nullptr : new (std::nothrow) uint16_t[count]);
    if (!values) {
        if (error) {
            *error = "Cannot allocate the random source of " + ByteText(2 * count) + " for a block size of " +
                     ByteText(buffSize);
        }
        return false;
    }
    // Filled in slices, so that a stop or the process exit is seen within about a millisecond even when
    // the source has many millions of values.
    constexpr uint64_t kSlice = 65536;
    for (uint64_t start = 0; start < count; start += kSlice) {
        if ((stop && stop->load(std::memory_order_relaxed)) || BenchmarkExiting()) {
            return false;
        }
        uint64_t end = std::min(count, start + kSlice);
        for (uint64_t i = start; i < end; ++i) {
            values[i] = static_cast<uint16_t>(rand());
        }
    }
    source.values = std::move(values);
    source.size = count;
    return true;
}

void InitRandomBuffer(uint64_t buffSize) {
    std::string error;
    if (!InitRandomBuffer(buffSize, nullptr, &error) && !error.empty()) {
        throw std::bad_alloc();
    }
}

std::string FormatBenchmarkResult(const char* typeName, bool randomAccess, size_t threads, size_t buffSize,
                                  const Result& result, bool stopped) {
    char head[256];
    snprintf(head, sizeof head, "%s type = %s, iteration = %d, threads = %zu, buffSize = %zu KB", typeName,
             randomAccess ? "Random" : "Sequential", result.iteration, threads, buffSize / 1024);
    std::string line = head;
    if (result.success && PassCutShortByStop(result, stopped, buffSize)) {
        // Its time and rate are those of the blocks it moved before the stop, not the pass's.
        line += "\n" + std::string(kStoppedPassText) + "\n";
    } else if (result.success) {
        char tail[128];
        double rate = result.readMBps != 0 ? result.readMBps : result.writeMBps;
        snprintf(tail, sizeof tail, ", time = %.2f s, transfer = %.2f MBps\n", result.seconds, rate);
        line += tail;
    } else {
        // The head's line is ended first: the reason is a sentence of its own, not part of "buffSize = ...".
        line += "\nEror! " + result.error + "\n";
    }
    return line;
}

void PrintBenchmarkResult(const char* typeName, bool randomAccess, size_t threads, size_t buffSize,
                          const Result& result, bool stopped) {
    std::string line = FormatBenchmarkResult(typeName, randomAccess, threads, buffSize, result, stopped);
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

void SetBenchmarkRunEndedHook(BenchmarkRunEndedHook hook) {
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_runEndedHook = std::move(hook);
}

void SetBenchmarkExitHook(BenchmarkExitHook hook) {
    s_exitHook.store(hook);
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
