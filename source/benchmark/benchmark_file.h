// The benchmark's test file and the page-aligned buffers its passes move.
//
// Every timed block must measure the disk, not memory: the descriptor is opened uncached and synchronous
// (O_DIRECT | O_SYNC) and every successful transfer is followed by fsync. O_DIRECT needs aligned memory,
// sizes and offsets, so buffers are page-aligned and whole multiples of 4096 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Flag words of BenchmarkFile.
constexpr uint32_t kBenchmarkFileCreate = 0x04;   // create the file; fails when something is already there
constexpr uint32_t kBenchmarkFileUncached = 0x10; // O_DIRECT | O_SYNC, fsync after every transfer

constexpr uint64_t kBenchmarkPageSize = 4096;

// Rounds a byte count up to the next whole multiple of 4096 (an exact multiple is kept).
uint64_t RoundUpToPage(uint64_t size);

// A page-aligned buffer. `data` is null exactly when `size` is 0; `size` is always a multiple of 4096.
// A block whose memory could not be allocated also has `data` null and `size` 0. Blocks of 1 MiB and
// more start on a 2 MiB boundary and ask for transparent huge pages (madvise), so that an uncached
// transfer pins a few large pages and reaches the device as one request rather than being split at the
// device's segment limit; the memory behind them is rounded up to whole 2 MiB.
struct MemoryBlock {
    MemoryBlock() = default;
    explicit MemoryBlock(uint64_t size) { resize(size); }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    virtual ~MemoryBlock();

    // Frees the old memory, then allocates `size` rounded up to a multiple of 4096 (nothing for 0).
    virtual void resize(uint64_t size);

    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// The test file as the passes see it: positional transfers and buffers fit for them.
// All workers of a pass call read or write at the same time; positional transfers need no lock.
class BenchmarkFileInterface {
public:
    virtual ~BenchmarkFileInterface() = default;
    virtual void close() {}
    // Bytes moved; 0 for a failed transfer or one that moved nothing. On failure errno holds the reason.
    virtual int64_t read(void* buffer, uint64_t size, uint64_t offset) = 0;
    virtual int64_t write(const void* data, uint64_t size, uint64_t offset) = 0;
    virtual std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) = 0;
};

// The one real file. The constructor opens at once; an open that fails leaves `fd` at -1, keeps the
// reason in `openErrno` and every transfer then returns 0.
// The file is never reached through a symbolic link (O_NOFOLLOW), and creation is exclusive (O_EXCL):
// the test folder may be shared with other users ("/var/tmp/").
class BenchmarkFile : public BenchmarkFileInterface {
public:
    BenchmarkFile(std::string path, uint32_t flags);
    ~BenchmarkFile() override;
    BenchmarkFile(const BenchmarkFile&) = delete;
    BenchmarkFile& operator=(const BenchmarkFile&) = delete;

    void close() override;
    int64_t read(void* buffer, uint64_t size, uint64_t offset) override;
    int64_t write(const void* data, uint64_t size, uint64_t offset) override;
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override;

    // "open <path>: <reason>" when the open failed, else the empty text.
    std::string openErrorText() const;

    std::string path;
    uint32_t flags = 0;
    int32_t fd = -1;
    int openErrno = 0;
};

std::unique_ptr<BenchmarkFile> MakeBenchmarkFile(const std::string& path, uint32_t flags);
