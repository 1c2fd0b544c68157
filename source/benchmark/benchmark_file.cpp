#include "benchmark/benchmark_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
constexpr size_t kHugePageSize = 2 << 20;
constexpr uint64_t kHugeBufferThreshold = 1 << 20;
} // namespace

uint64_t RoundUpToPage(uint64_t size) {
    return (size + kBenchmarkPageSize - 1) / kBenchmarkPageSize * kBenchmarkPageSize;
}

MemoryBlock::~MemoryBlock() {
    free(data);
}

void MemoryBlock::resize(uint64_t newSize) {
    free(data);
    data = nullptr;
    size = 0;
    if (newSize == 0) {
        return;
    }
    uint64_t rounded = RoundUpToPage(newSize);
    if (rounded < newSize) {
        return; // the rounding overflowed: no such buffer can exist
    }
    // Buffers of 1 MiB and more are placed on whole 2 MiB huge pages where the system offers them: the
    // kernel then pins one huge page per uncached transfer instead of hundreds of 4 KiB pages.
    size_t alignment = rounded >= kHugeBufferThreshold ? kHugePageSize : kBenchmarkPageSize;
    size_t allocated = (rounded + alignment - 1) / alignment * alignment;
    void* memory = nullptr;
    if (allocated >= rounded && posix_memalign(&memory, alignment, allocated) == 0) {
        if (alignment == kHugePageSize) {
            madvise(memory, allocated, MADV_HUGEPAGE);
        }
        data = static_cast<uint8_t*>(memory);
        size = rounded;
    }
}

BenchmarkFile::BenchmarkFile(std::string filePath, uint32_t fileFlags)
    : path(std::move(filePath)), flags(fileFlags) {
    // Never through a symbolic link, and creation only of a file that is not there yet: a planted link or
    // file in a shared folder must not receive the writes.
    int openFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (flags & kBenchmarkFileCreate) {
        openFlags |= O_CREAT | O_EXCL;
    }
    if (flags & kBenchmarkFileUncached) {
        openFlags |= O_SYNC | O_DIRECT;
    }
    if ((flags & kBenchmarkFileCreate) && (flags & kBenchmarkFileUncached)) {
        // A file system without uncached I/O refuses O_DIRECT only after the file has been made, so the
        // file is made first and switched to uncached afterwards: when that is refused, the file this
        // open made is removed again instead of being left behind.
        fd = ::open(path.c_str(), openFlags & ~O_DIRECT, 0600);
        openErrno = fd == -1 ? errno : 0;
        int current = fd == -1 ? -1 : ::fcntl(fd, F_GETFL);
        if (fd != -1 && (current == -1 || ::fcntl(fd, F_SETFL, current | O_DIRECT) == -1)) {
            openErrno = errno;
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                ::unlink(path.c_str());
            }
            ::close(fd);
            fd = -1;
        }
        return;
    }
    fd = ::open(path.c_str(), openFlags, 0600);
    openErrno = fd == -1 ? errno : 0;
}

BenchmarkFile::~BenchmarkFile() {
    close();
}

void BenchmarkFile::close() {
    if (fd != -1) {
        ::close(fd);
    }
    fd = -1;
}

int64_t BenchmarkFile::read(void* buffer, uint64_t size, uint64_t offset) {
    ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n <= 0) {
        return 0;
    }
    ::fsync(fd);
    return n;
}

int64_t BenchmarkFile::write(const void* data, uint64_t size, uint64_t offset) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n <= 0) {
        return 0;
    }
    ::fsync(fd);
    return n;
}

std::unique_ptr<MemoryBlock> BenchmarkFile::allocateBuffer(uint64_t size) {
    return std::make_unique<MemoryBlock>(size);
}

std::string BenchmarkFile::openErrorText() const {
    if (openErrno == 0) {
        return {};
    }
    std::string text = "open " + path + ": " + strerror(openErrno);
    if (openErrno == EINVAL && (flags & kBenchmarkFileUncached)) {
        text += " (the file system does not support uncached I/O)";
    }
    return text;
}

std::unique_ptr<BenchmarkFile> MakeBenchmarkFile(const std::string& path, uint32_t flags) {
    return std::make_unique<BenchmarkFile>(path, flags);
}
