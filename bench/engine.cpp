// bench_engine: runs the benchmark engine's write and read passes with given parameters, the way a run
// does (test file made fresh and given its full size, random source refilled before every repetition,
// write pass then read pass),
// prints the engine's own pass lines and, per pass, one machine-readable line with its CPU time:
//   PASS <WRITE|READ> <iteration> <MiB/s> <seconds> <bytes> <cpu seconds>
// and, per repetition, the CPU time of refilling the random source (outside the timed passes):
//   INIT <iteration> <cpu seconds>
// and, per pass, what the counters of the block devices under the folder rose by over it, beside the
// pass's own bytes (or "none" where the devices have no counters):
//   DEVICE <WRITE|READ> <iteration> <device bytes read> <device bytes written> <pass bytes> <devices>
// and, per pass, the pass's bytes over the span of its own transfers (from the start of the first to the
// end of the last, as the harness sees them at the file), against which the pass's MB/s is checked:
//   SPAN <WRITE|READ> <iteration> <MiB/s over the span> <span seconds>
// Options: --folder F/ --file-size BYTES --block-size BYTES --threads N --random 0|1 --iterations K
//          --small-pages (transfer buffers on 4 KiB pages instead of the engine's huge pages)
#include "benchmark/benchmark.h"
#include "benchmark/device_counters.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A buffer on plain 4 KiB pages, as an ordinary allocation gives: only for showing what the engine's
// huge-page buffers change.
struct SmallPageBlock : MemoryBlock {
    void resize(uint64_t newSize) override {
        free(data);
        data = nullptr;
        size = 0;
        void* memory = nullptr;
        uint64_t rounded = RoundUpToPage(newSize);
        if (rounded != 0 && posix_memalign(&memory, kBenchmarkPageSize, rounded) == 0) {
            data = static_cast<uint8_t*>(memory);
            size = rounded;
        }
    }
};

// The engine's file with its huge-page buffers switched off, for measuring what they change: transfers go
// through the run's own file (opened again by name and checked, as a run does), buffers are plain pages.
class SmallPageFile : public BenchmarkFileInterface {
public:
    explicit SmallPageFile(std::unique_ptr<BenchmarkFile> file) : m_file(std::move(file)) {}
    void close() override { m_file->close(); }
    int64_t read(void* buffer, uint64_t size, uint64_t offset) override {
        return m_file->read(buffer, size, offset);
    }
    int64_t write(const void* data, uint64_t size, uint64_t offset) override {
        return m_file->write(data, size, offset);
    }
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override {
        auto block = std::make_unique<SmallPageBlock>();
        block->resize(size);
        return block;
    }

private:
    std::unique_ptr<BenchmarkFile> m_file;
};

// The span of a pass's transfers: the start of its first and the end of its last, in steady-clock
// nanoseconds.
struct TransferSpan {
    std::atomic<int64_t> first{INT64_MAX};
    std::atomic<int64_t> last{INT64_MIN};
    void reset() {
        first = INT64_MAX;
        last = INT64_MIN;
    }
    double seconds() const { return last.load() > first.load() ? (last.load() - first.load()) / 1e9 : 0; }
};

int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A pass's file that notes the span of its transfers and otherwise passes everything through.
class SpanFile : public BenchmarkFileInterface {
public:
    SpanFile(std::unique_ptr<BenchmarkFileInterface> file, TransferSpan& span)
        : m_file(std::move(file)), m_span(span) {}
    void close() override { m_file->close(); }
    int64_t read(void* buffer, uint64_t size, uint64_t offset) override {
        int64_t start = SteadyNanos();
        int64_t n = m_file->read(buffer, size, offset);
        note(start);
        return n;
    }
    int64_t write(const void* data, uint64_t size, uint64_t offset) override {
        int64_t start = SteadyNanos();
        int64_t n = m_file->write(data, size, offset);
        note(start);
        return n;
    }
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override {
        return m_file->allocateBuffer(size);
    }

private:
    void note(int64_t start) {
        int64_t end = SteadyNanos();
        int64_t v = m_span.first.load();
        while (start < v && !m_span.first.compare_exchange_weak(v, start)) {
        }
        v = m_span.last.load();
        while (end > v && !m_span.last.compare_exchange_weak(v, end)) {
        }
    }
    std::unique_ptr<BenchmarkFileInterface> m_file;
    TransferSpan& m_span;
};

// A pass over the run's own test file, as the run makes it.
template <typename Pass>
std::unique_ptr<Pass> MakePass(const OwnedTestFile& testFile, BenchmarkParameters& p, uint64_t blocks,
                               bool smallPages, TransferSpan& span) {
    std::unique_ptr<BenchmarkFile> file = testFile.open(kBenchmarkFileUncached);
    if (file->fd == -1) {
        fprintf(stderr, "bench_engine: %s\n", file->openErrorText().c_str());
        exit(1);
    }
    std::unique_ptr<BenchmarkFileInterface> opened;
    if (smallPages) {
        opened = std::make_unique<SmallPageFile>(std::move(file));
    } else {
        opened = std::move(file);
    }
    span.reset();
    opened = std::make_unique<SpanFile>(std::move(opened), span);
    return std::make_unique<Pass>(std::move(opened), &p.stopRequested, p.buffSize, blocks, p.randomAccess,
                                  p.numThreads);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void PrintPass(const char* type, const BenchmarkParameters& p, const BenchmarkInterface::Result& r,
               double cpu, const TransferSpan& span) {
    PrintBenchmarkResult(type, p.randomAccess, p.numThreads, p.buffSize, r);
    double rate = r.readMBps != 0 ? r.readMBps : r.writeMBps;
    uint64_t moved = r.bytesRead + r.bytesWritten;
    printf("PASS %s %d %.3f %.3f %llu %.4f\n", type, r.iteration, r.success ? rate : 0.0, r.seconds,
           static_cast<unsigned long long>(moved), cpu);
    double spanSeconds = span.seconds();
    printf("SPAN %s %d %.3f %.6f\n", type, r.iteration,
           r.success && spanSeconds > 0 ? moved / 1048576.0 / spanSeconds : 0.0, spanSeconds);
    fflush(stdout);
}

void PrintDeviceCounters(const char* type, const BenchmarkInterface::Result& r,
                         PassDeviceCounters& counters) {
    if (!counters.finish()) {
        printf("DEVICE %s %d none\n", type, r.iteration);
    } else {
        printf("DEVICE %s %d %llu %llu %llu %s\n", type, r.iteration,
               static_cast<unsigned long long>(counters.traffic().bytesRead),
               static_cast<unsigned long long>(counters.traffic().bytesWritten),
               static_cast<unsigned long long>(r.bytesRead + r.bytesWritten), counters.devicesText().c_str());
    }
    fflush(stdout);
}

int Usage() {
    fprintf(stderr,
            "usage: bench_engine --folder DIR/ [--file-size B] [--block-size B] [--threads N] [--random 0|1]"
            " [--iterations K] [--small-pages]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    BenchmarkParameters p;
    p.fileSize = 1ull << 30;
    p.iterations = 2;
    bool smallPages = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--small-pages") {
            smallPages = true;
        } else if ((a == "--folder" || a == "--file-size" || a == "--block-size" || a == "--threads" ||
                    a == "--random" || a == "--iterations") &&
                   (v = next())) {
            if (a == "--folder") {
                p.benchmarkFolder = v;
            } else if (a == "--file-size") {
                p.fileSize = strtoull(v, nullptr, 10);
            } else if (a == "--block-size") {
                p.buffSize = strtoull(v, nullptr, 10);
            } else if (a == "--threads") {
                p.numThreads = strtoull(v, nullptr, 10);
            } else if (a == "--random") {
                p.randomAccess = strtoull(v, nullptr, 10) != 0;
            } else {
                p.iterations = strtoull(v, nullptr, 10);
            }
        } else {
            return Usage();
        }
    }
    std::string refusal = CheckBenchmarkParameters(p);
    if (refusal.empty()) {
        refusal = CheckBenchmarkFolder(p.benchmarkFolder);
    }
    if (!refusal.empty()) {
        fprintf(stderr, "bench_engine: %s\n", refusal.c_str());
        return 1;
    }

    std::string path = p.benchmarkFolder + kBenchmarkFileName;
    uint64_t blocks = p.fileSize / p.buffSize;
    std::vector<double> writeSpeeds(blocks * p.iterations), readSpeeds(blocks * p.iterations);
    BenchmarkInterface::Result progress;
    progress.writeBlockSpeeds = &writeSpeeds;
    progress.readBlockSpeeds = &readSpeeds;
    progress.blocksPerIteration = blocks;
    std::mutex statusLock; // stands in for the status's lock, as in a run

    printf("Test file: %s, Size = %zu MB\n", path.c_str(), static_cast<size_t>(p.fileSize / 1048576));
    OwnedTestFile testFile;
    std::string claimError = testFile.claim(path);
    if (claimError.empty()) {
        claimError = testFile.allocate(TestFileBytes(p));
    }
    if (!claimError.empty()) {
        fprintf(stderr, "bench_engine: %s\n", claimError.c_str());
        return 1;
    }
    int failures = 0;
    TransferSpan span;
    for (uint64_t i = 0; i < p.iterations; ++i) {
        progress.success = false;
        progress.error.clear();
        progress.seconds = 0;
        progress.bytesRead = progress.bytesWritten = 0;
        progress.readMBps = progress.writeMBps = 0;
        progress.iteration = static_cast<int32_t>(i);
        double initCpu0 = CpuSeconds();
        InitRandomBuffer(p.buffSize);
        printf("INIT %d %.4f\n", static_cast<int>(i), CpuSeconds() - initCpu0);

        std::unique_ptr<WriteBenchmark> writePass =
            MakePass<WriteBenchmark>(testFile, p, blocks, smallPages, span);
        writePass->shareResultLock(statusLock);
        PassDeviceCounters writeCounters(p.benchmarkFolder);
        double cpu0 = CpuSeconds();
        writePass->run(progress);
        PrintPass("WRITE", p, progress, CpuSeconds() - cpu0, span);
        PrintDeviceCounters("WRITE", progress, writeCounters);
        failures += progress.success ? 0 : 1;

        std::unique_ptr<ReadBenchmark> readPass =
            MakePass<ReadBenchmark>(testFile, p, blocks, smallPages, span);
        readPass->shareResultLock(statusLock);
        PassDeviceCounters readCounters(p.benchmarkFolder);
        cpu0 = CpuSeconds();
        readPass->run(progress);
        PrintPass("READ", p, progress, CpuSeconds() - cpu0, span);
        PrintDeviceCounters("READ", progress, readCounters);
        failures += progress.success ? 0 : 1;
    }
    testFile.release();
    return failures == 0 ? 0 : 1;
}
