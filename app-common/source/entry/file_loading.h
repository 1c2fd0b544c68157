// Whole-file loading into one NUL-terminated block.
#pragma once
#include "bx/allocator.h"
#include "bx/file.h"

#include <cstdint>

// Reads the whole file at `path` through `reader` into size + 1 bytes from `allocator`; byte `size` is 0.
// Returns null (size 0, with a trace naming the path) when the file cannot be opened or read, when the
// path is too long, or when the file is 4 GiB or larger. An empty file gives a one-byte block.
void* loadFileWithReader(bx::FileReaderI* reader, bx::AllocatorI* allocator, const char* path,
                         uint32_t* size = nullptr);

// loadFileWithReader with the framework's shared reader and allocator: the path is relative to the
// resources directory. Application thread only (the shared reader holds one file at a time).
void* loadFileToMemory(const char* path, uint32_t* size = nullptr);

// Releases a block of loadFileToMemory.
void freeFileMemory(void* block);
