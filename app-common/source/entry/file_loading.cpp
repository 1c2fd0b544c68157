/*
 * Loads whole files by measuring first and then reading once: the size comes from seeking to the
 * end, and a block one byte larger takes the contents plus a closing zero. Every failure after the
 * open closes the reader before returning, and a caller's size stays 0 unless the load succeeds.
 * The shorter entry points supply the framework's shared reader and allocator, so their blocks go
 * back through that same allocator.
 */
#include "entry/file_loading.h"

#include "bx/debug.h"
#include "entry/entry.h"

#include <cstring>

void* loadFileWithReader(bx::FileReaderI* reader, bx::AllocatorI* allocator, const char* path,
                         uint32_t* size) {
    if (size != nullptr) {
        *size = 0;
    }
    if (path == nullptr) {
        BX_TRACE("Failed to open: %s.\n", "(no path)");
        return nullptr;
    }
    if (reader == nullptr || allocator == nullptr) {
        BX_TRACE("Failed to open: %s. (the framework's file reader does not exist)\n", path);
        return nullptr;
    }

    bx::FilePath filePath;
    if (!filePath.set(path)) {
        // Only the first 80 characters are printed, because the path is by definition too long
        // here.
        BX_TRACE("Failed to open: %.80s... (path of %zu characters, at most %u).\n", path, std::strlen(path),
                 bx::FilePath::kMaxFilePath - 1);
        return nullptr;
    }
    bx::Error error;
    if (!reader->open(filePath, &error)) {
        BX_TRACE("Failed to open: %s.\n", path);
        return nullptr;
    }

    // The position at the end is the size. Without the seek back, the read would start at the end
    // and deliver nothing.
    const int64_t here = reader->seek(0, bx::Whence::Current);
    const int64_t total = reader->seek(0, bx::Whence::End);
    reader->seek(here, bx::Whence::Begin);
    // The last test is the tightest: 2147483647 bytes is the largest size that passes.
    if (here < 0 || total < 0 || total >= int64_t(UINT32_MAX) || total > int64_t(INT32_MAX)) {
        // A block size is a 32-bit count and reads are 31-bit: a larger file would load only in part.
        BX_TRACE("Failed to load: %s (size %lld is not supported).\n", path, (long long)total);
        reader->close();
        return nullptr;
    }

    const uint32_t fileSize = uint32_t(total);
    // The extra byte is added in size_t, so the sum cannot wrap at 32 bits. An empty file asks for
    // 1 byte, which keeps its result distinct from the null of a failure.
    uint8_t* block =
        static_cast<uint8_t*>(allocator->realloc(nullptr, size_t(fileSize) + 1, 0, __FILE__, __LINE__));
    if (block == nullptr) {
        BX_TRACE("Failed to load: %s (out of memory for %u bytes).\n", path, fileSize);
        reader->close();
        return nullptr;
    }
    // The byte count alone decides success. Closing before it is checked leaves the shared reader
    // free for the next file on both outcomes.
    const int32_t got = reader->read(block, int32_t(fileSize), &error);
    reader->close();
    if (got != int32_t(fileSize)) {
        // The file shrank between the size query and the read: the block would hold stale bytes.
        BX_TRACE("Failed to read: %s (%d of %u bytes).\n", path, got, fileSize);
        allocator->realloc(block, 0, 0, __FILE__, __LINE__);
        return nullptr;
    }
    block[fileSize] = 0;
    if (size != nullptr) {
        *size = fileSize;
    }
    return block;
}

void* loadFileToMemory(const char* path, uint32_t* size) {
    return loadFileWithReader(entry::sharedFileReader(), entry::sharedAllocator(), path, size);
}

// Takes only blocks from the shared allocator; one obtained through loadFileWithReader with
// another allocator must be returned to that allocator.
void freeFileMemory(void* block) {
    entry::sharedAllocator()->realloc(block, 0, 0, __FILE__, __LINE__);
}
