// Allocator interface with the source location of each request.
#pragma once
#include <cstddef>

namespace bx {

class AllocatorI {
public:
    virtual ~AllocatorI() = default;
    // size 0 frees `ptr` (null is ignored) and returns null; otherwise (re)allocates. `align` 0 means
    // the heap's natural alignment.
    virtual void* realloc(void* ptr, size_t size, size_t align, const char* file, int line) = 0;
};

// The C heap; thread-safe. The file and line are not recorded.
class DefaultAllocator : public AllocatorI {
public:
    void* realloc(void* ptr, size_t size, size_t align, const char* file, int line) override;
};

inline void* alloc(AllocatorI* a, size_t size, const char* file, int line) {
    return a->realloc(nullptr, size, 0, file, line);
}
inline void free(AllocatorI* a, void* ptr, const char* file, int line) {
    a->realloc(ptr, 0, 0, file, line);
}

} // namespace bx

#define BX_ALLOC(allocator, size) ::bx::alloc(allocator, size, __FILE__, __LINE__)
#define BX_FREE(allocator, ptr) ::bx::free(allocator, ptr, __FILE__, __LINE__)
