#include "benchmark/write_read_passes.h"

#include "benchmark/benchmark_records.h" // BenchmarkExiting

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace {

// Seeds the C library generator from the wall clock in microseconds, then swaps every entry with one at or
// behind it. With fewer than two blocks nothing moves.
void ShuffleBlockOrder(std::vector<uint64_t>& order) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    srand(static_cast<uint32_t>(micros));
    uint64_t count = order.size();
    for (uint64_t n = 0; n + 1 < count; ++n) {
        uint64_t r = count - 1 - n;
        uint64_t d = (r * (static_cast<uint64_t>(rand()) & 0x7FFF)) / 32767;
        std::swap(order[n], order[n + d]);
    }
}

uint32_t PassFlags(bool create) {
    return kBenchmarkFileUncached | (create ? kBenchmarkFileCreate : 0);
}

} // namespace

uint64_t PassThreads(uint64_t threads, uint64_t blocks) {
    return std::max<uint64_t>(std::min(threads, blocks), 1);
}

RandomSource& GetRandomSource() {
    static RandomSource source;
    return source;
}

BenchmarkInterface::BenchmarkInterface(std::unique_ptr<BenchmarkFileInterface> passFile,
                                       const std::atomic<bool>* stop, uint64_t blockSize, uint64_t blockTotal,
                                       bool randomOrder, uint64_t threadTotal)
    : file(std::move(passFile)), stopFlag(stop), buffSize(blockSize), blocks(blockTotal),
      // 0 threads run as 1; threads beyond the block count would get no block, so they are not made and
      // hold no buffer
      threads(PassThreads(threadTotal, blockTotal)) {
    blockOrder.resize(blocks);
    std::iota(blockOrder.begin(), blockOrder.end(), uint64_t{0});
    if (randomOrder) {
        ShuffleBlockOrder(blockOrder);
    }
    if (!file) {
        setupError = "The test file is not open";
        return;
    }
    if (buffSize == 0) {
        setupError = "The block size is 0";
        return;
    }
    if (blocks > UINT32_MAX - threads) {
        setupError = "Too many blocks for one pass";
        return;
    }
    buffers.reserve(threads);
    for (uint64_t i = 0; i < threads; ++i) {
        std::unique_ptr<MemoryBlock> buffer = file->allocateBuffer(buffSize);
        if (!buffer || !buffer->data || buffer->size < buffSize) {
            setupError = "Cannot allocate a transfer buffer of " + std::to_string(buffSize) + " bytes";
            buffers.clear();
            return;
        }
        buffers.push_back(std::move(buffer));
    }
}

void BenchmarkInterface::finish() {
    if (file) {
        file->close();
    }
}

void BenchmarkInterface::run(Result& target) {
    {
        std::lock_guard<std::mutex> lock(*resultMutex);
        error = setupError;
        errorSet.store(!error.empty());
        transferError.clear();
        transferErrno = 0;
    }
    bytesRead = 0;
    bytesWritten = 0;
    stopSeen = false;
    result = &target;
    uint64_t n = threadCount();
    passStart = Clock::now();
    {
        std::lock_guard<std::mutex> lock(*resultMutex);
        target.passStart = passStart;
    }
    prepare();
    if (n < 2) {
        workerLoop(0);
    } else {
        std::vector<std::thread> workers;
        try {
            workers.reserve(n);
            for (uint64_t i = 0; i < n; ++i) {
                workers.emplace_back(&BenchmarkInterface::workerLoop, this, i);
            }
        } catch (const std::exception& e) {
            // The workers already started stop at their next block; they must be joined all the same.
            std::lock_guard<std::mutex> lock(*resultMutex);
            if (error.empty()) {
                error = std::string("Cannot start a worker thread: ") + e.what();
                errorSet.store(true);
            }
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    finish();
    finishResult();
}

void BenchmarkInterface::workerLoop(uint64_t threadIndex) {
    auto keepFirstError = [this](const char* text) {
        std::lock_guard<std::mutex> lock(*resultMutex);
        if (error.empty()) {
            error = text;
            errorSet.store(true);
        }
    };
    try {
        uint64_t last = blockCount();
        uint64_t k = static_cast<uint64_t>(nextBlock.fetch_add(1)) + 1;
        while (k <= last) {
            if (errorSet.load(std::memory_order_acquire)) {
                break;
            }
            if (!processBlock(threadIndex, k - 1)) {
                break;
            }
            k = static_cast<uint64_t>(nextBlock.fetch_add(1)) + 1;
        }
    } catch (const std::exception& e) {
        keepFirstError(e.what());
    } catch (...) {
        keepFirstError("Unknown exception in a benchmark worker");
    }
}

// The pass's verdict once every worker has ended: failed when it has an error, recorded nothing, or left
// blocks unmoved for any reason other than the stop request.
void BenchmarkInterface::finishResult() {
    std::lock_guard<std::mutex> lock(*resultMutex);
    Result& r = *result;
    uint64_t moved = bytesRead + bytesWritten;
    std::string reason = error;
    if (reason.empty()) {
        reason = transferError;
    }
    uint64_t movedBlocks = buffSize != 0 ? moved / buffSize : 0;
    if (reason.empty() && !stopSeen && movedBlocks < blocks) {
        reason =
            "Only " + std::to_string(movedBlocks) + " of " + std::to_string(blocks) + " blocks were moved";
    }
    if (moved == 0) {
        // Nothing of this pass is in the record: it must not show what an earlier pass left there.
        if (reason.empty()) {
            reason = stopSeen ? kStoppedBeforeFirstBlock : "The test file holds no whole block";
        }
        r.seconds = 0;
        r.bytesRead = 0;
        r.bytesWritten = 0;
        r.readMBps = 0;
        r.writeMBps = 0;
    }
    if (!reason.empty()) {
        r.error = reason;
        r.success = false;
    }
}

void BenchmarkInterface::adoptOpenError() {
    // A file that could not be opened fails the pass with the system's reason.
    auto* opened = dynamic_cast<BenchmarkFile*>(file.get());
    if (opened && opened->fd == -1) {
        setupError = opened->openErrorText();
    }
}

bool BenchmarkInterface::stopHere() {
    stopSeen = true;
    return false;
}

namespace {

// What a failed transfer's errno means for the user.
std::string TransferErrorText(int err) {
    switch (err) {
    case ENOSPC:
        return std::string("the disk is full (") + strerror(err) + ")";
    case EDQUOT:
        return std::string("your disk quota is used up (") + strerror(err) + ")";
    case EIO:
        return std::string("the disk reported an I/O error (") + strerror(err) + ")";
    default:
        return strerror(err);
    }
}

// Failures after which no later pass of the run can measure anything: the volume is full, the device
// fails or has gone, the file system turned read-only, the file went away under the descriptor.
bool EndsTheRun(int err) {
    return err == ENOSPC || err == EDQUOT || err == EIO || err == EROFS || err == ENODEV || err == ENXIO ||
           err == ESTALE;
}

} // namespace

void BenchmarkInterface::failTransfer(const char* message, const char* kind, int64_t moved, uint64_t position,
                                      int err) {
    if (EndsTheRun(err)) {
        // Every other worker stops before its next transfer: on a failing disk each further one could
        // take the device's full time-outs, and none of them could count.
        errorSet.store(true, std::memory_order_release);
    }
    printf(message, static_cast<size_t>(moved));
    std::string reason = std::string(kind) + " failed at byte " + std::to_string(position * buffSize) + ": ";
    if (moved > 0) {
        reason += "only " + std::to_string(moved) + " of " + std::to_string(buffSize) + " bytes were moved";
        if (err != 0) {
            reason += ": " + TransferErrorText(err);
        }
    } else if (err != 0) {
        reason += TransferErrorText(err);
    } else {
        reason += "nothing was moved (the file ends before this block)";
    }
    std::lock_guard<std::mutex> lock(*resultMutex);
    // The first reason is kept, unless it leaves the run going and this one ends it: another worker's
    // failure must not hide that the disk is full or failing, or the run would go on to its next pass.
    if (transferError.empty() || (!EndsTheRun(transferErrno) && EndsTheRun(err))) {
        transferError = std::move(reason);
        transferErrno = err;
    }
}

int BenchmarkInterface::shortTransferErrno(bool writing, const MemoryBlock& buffer, int64_t moved,
                                           uint64_t offset) {
    // A transfer that moved part of a block gives no reason; the rest, tried once, tells it. Only when the
    // rest is still aligned for uncached I/O (it always is when the device cut the transfer at a sector).
    uint64_t done = static_cast<uint64_t>(moved);
    if (moved <= 0 || done >= buffSize || done % kBenchmarkPageSize != 0) {
        return 0;
    }
    errno = 0;
    int64_t rest = writing ? file->write(buffer.data + done, buffSize - done, offset + done)
                           : file->read(buffer.data + done, buffSize - done, offset + done);
    return rest <= 0 ? errno : 0;
}

std::string BenchmarkInterface::runEndingError() {
    std::lock_guard<std::mutex> lock(*resultMutex);
    if (!setupError.empty()) {
        return setupError; // every later pass would meet it again
    }
    return EndsTheRun(transferErrno) ? transferError : std::string();
}

void BenchmarkInterface::recordTransfer(std::atomic<uint64_t>& counter, std::vector<double>* list,
                                        uint64_t bytes, uint64_t position, double micros) {
    constexpr double kMiB = 1.0 / 1048576.0;
    std::lock_guard<std::mutex> lock(*resultMutex);
    counter += bytes;
    uint64_t elapsedNs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - passStart).count());
    // `seconds` keeps its millisecond grain; the rates divide by the exact time, since a pass of 9.4 ms
    // cut to 9 ms would be shown 4% faster than it ran (at least 1 ns, so that they stay finite).
    double s = static_cast<double>(elapsedNs / 1000000) / 1000.0;
    double rateSeconds = static_cast<double>(std::max<uint64_t>(elapsedNs, 1)) / 1e9;
    Result& r = *result;
    r.error = error;
    r.seconds = s;
    r.bytesRead = bytesRead;
    r.bytesWritten = bytesWritten;
    r.success = error.empty() && (r.bytesRead != 0 || r.bytesWritten != 0);
    r.readMBps = 0;
    r.writeMBps = 0;
    if (r.bytesRead != 0) {
        r.readMBps = r.bytesRead * kMiB / rateSeconds;
    }
    if (r.bytesWritten != 0) {
        r.writeMBps = r.bytesWritten * kMiB / rateSeconds;
    }
    uint64_t index = static_cast<uint64_t>(r.iteration) * r.blocksPerIteration + position;
    if (list && index < list->size()) {
        (*list)[index] = bytes * kMiB / (std::max(micros, 0.001) / 1000000.0);
    }
}

namespace {

// The block's time in microseconds, to the nanosecond: a block of 1 MiB on a fast disk takes some 150 us,
// so whole microseconds would misstate its speed by up to 1%.
double MicrosSince(Clock::time_point t0) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    return static_cast<double>(ns) / 1000.0;
}

} // namespace

WriteBenchmark::WriteBenchmark(std::unique_ptr<BenchmarkFileInterface> passFile,
                               const std::atomic<bool>* stop, uint64_t blockSize, uint64_t blockTotal,
                               bool randomOrder, uint64_t threadTotal)
    : BenchmarkInterface(std::move(passFile), stop, blockSize, blockTotal, randomOrder, threadTotal) {}

WriteBenchmark::WriteBenchmark(const std::string& path, const std::atomic<bool>* stop, uint64_t blockSize,
                               uint64_t blockTotal, bool create, bool randomOrder, uint64_t threadTotal)
    : WriteBenchmark(MakeBenchmarkFile(path, PassFlags(create)), stop, blockSize, blockTotal, randomOrder,
                     threadTotal) {
    adoptOpenError();
}

bool WriteBenchmark::processBlock(uint64_t threadIndex, uint64_t blockIndex) {
    if (!file) {
        return false;
    }
    if ((stopFlag && stopFlag->load(std::memory_order_relaxed)) || BenchmarkExiting()) {
        return stopHere();
    }
    MemoryBlock& buffer = *buffers[threadIndex];
    RandomSource& source = GetRandomSource();
    if (source.size < buffer.size || !source.values) {
        throw std::logic_error("The random source is smaller than a block");
    }
    uint64_t o = source.offset.fetch_add(1);
    if (buffer.size + o > source.size) {
        o = 0;
        source.offset.store(0);
    }
    memcpy(buffer.data, reinterpret_cast<const uint8_t*>(source.values.get()) + o, buffer.size);
    if (errorSet.load(std::memory_order_acquire)) {
        return false; // the pass ended while the block was made ready
    }

    uint64_t position = blockOrder[blockIndex];
    Clock::time_point t0 = Clock::now();
    errno = 0;
    int64_t n = file->write(buffer.data, buffSize, position * buffSize);
    if (n == static_cast<int64_t>(buffSize)) {
        recordBlock(static_cast<uint64_t>(n), position, MicrosSince(t0));
        return true;
    }
    int err = n > 0 ? shortTransferErrno(true, buffer, n, position * buffSize) : errno;
    failTransfer("Write operation failed! Returned size: %zu\n", "Write", n, position, err);
    return false;
}

void WriteBenchmark::recordBlock(uint64_t bytes, uint64_t position, double micros) {
    recordTransfer(bytesWritten, result->writeBlockSpeeds, bytes, position, micros);
}

ReadBenchmark::ReadBenchmark(std::unique_ptr<BenchmarkFileInterface> passFile, const std::atomic<bool>* stop,
                             uint64_t blockSize, uint64_t blockTotal, bool randomOrder, uint64_t threadTotal)
    : BenchmarkInterface(std::move(passFile), stop, blockSize, blockTotal, randomOrder, threadTotal) {}

ReadBenchmark::ReadBenchmark(const std::string& path, const std::atomic<bool>* stop, uint64_t blockSize,
                             uint64_t blockTotal, bool randomOrder, uint64_t threadTotal)
    : ReadBenchmark(MakeBenchmarkFile(path, PassFlags(false)), stop, blockSize, blockTotal, randomOrder,
                    threadTotal) {
    adoptOpenError();
}

bool ReadBenchmark::processBlock(uint64_t threadIndex, uint64_t blockIndex) {
    if (!file) {
        return false;
    }
    if ((stopFlag && stopFlag->load(std::memory_order_relaxed)) || BenchmarkExiting()) {
        return stopHere();
    }
    MemoryBlock& buffer = *buffers[threadIndex];
    uint64_t position = blockOrder[blockIndex];
    Clock::time_point t0 = Clock::now();
    errno = 0;
    int64_t n = file->read(buffer.data, buffSize, position * buffSize);
    if (n == static_cast<int64_t>(buffSize)) {
        recordBlock(static_cast<uint64_t>(n), position, MicrosSince(t0));
        return true;
    }
    int err = n > 0 ? shortTransferErrno(false, buffer, n, position * buffSize) : errno;
    failTransfer("Read operation failed! Returned size: %zu\n", "Read", n, position, err);
    return false;
}

void ReadBenchmark::recordBlock(uint64_t bytes, uint64_t position, double micros) {
    recordTransfer(bytesRead, result->readBlockSpeeds, bytes, position, micros);
}

bool PassCutShortByStop(const BenchmarkInterface::Result& pass, bool runStopped, uint64_t buffSize) {
    // A pass's own failure stands whatever the stop did.
    const bool ownFailure = !pass.success && pass.error != kStoppedBeforeFirstBlock;
    return runStopped && !ownFailure &&
           pass.bytesRead + pass.bytesWritten < pass.blocksPerIteration * buffSize;
}
