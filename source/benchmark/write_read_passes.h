// The write pass and the read pass: every block of the test file moved once, handed out to the worker
// threads by one atomic counter, each block timed alone and recorded in the caller's Result and in the
// status's per-block lists.
#pragma once

#include "benchmark/benchmark_interface.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The bytes the write passes write: 2 x buffSize 16-bit values from rand(), refilled before every
// repetition by InitRandomBuffer on the run thread while no worker is active. During a write pass the
// workers only read `values` and `size` and share `offset` (atomic).
struct RandomSource {
    std::unique_ptr<uint16_t[]> values;
    uint64_t size = 0; // bytes at the start of `values` the copies come from
    std::atomic<uint32_t> offset{0};
};

RandomSource& GetRandomSource();

// The worker threads (each with its own buffer) a pass of `blocks` blocks runs asked for `threads`: no
// more than it has blocks, and at least 1.
uint64_t PassThreads(uint64_t threads, uint64_t blocks);

class WriteBenchmark : public BenchmarkInterface {
public:
    WriteBenchmark(const std::string& path, const std::atomic<bool>* stopFlag, uint64_t buffSize,
                   uint64_t blocks, bool create, bool randomOrder, uint64_t threads);
    // Over a file of the caller's (a stand-in, or none: the pass then fails at once with `setupError`).
    WriteBenchmark(std::unique_ptr<BenchmarkFileInterface> file, const std::atomic<bool>* stopFlag,
                   uint64_t buffSize, uint64_t blocks, bool randomOrder, uint64_t threads);

    bool processBlock(uint64_t threadIndex, uint64_t blockIndex) override;
    void recordBlock(uint64_t bytes, uint64_t position, double micros);
};

class ReadBenchmark : public BenchmarkInterface {
public:
    ReadBenchmark(const std::string& path, const std::atomic<bool>* stopFlag, uint64_t buffSize,
                  uint64_t blocks, bool randomOrder, uint64_t threads);
    ReadBenchmark(std::unique_ptr<BenchmarkFileInterface> file, const std::atomic<bool>* stopFlag,
                  uint64_t buffSize, uint64_t blocks, bool randomOrder, uint64_t threads);

    bool processBlock(uint64_t threadIndex, uint64_t blockIndex) override;
    void recordBlock(uint64_t bytes, uint64_t position, double micros);
};
