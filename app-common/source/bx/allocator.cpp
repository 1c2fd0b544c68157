#include "bx/allocator.h"

#include <cstdlib>

namespace bx {

void* DefaultAllocator::realloc(void* ptr, size_t size, size_t align, const char*, int) {
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    if (align <= alignof(std::max_align_t)) {
        return std::realloc(ptr, size);
    }
    // Over-aligned requests are only made fresh (nothing in the framework reallocates them).
    if (ptr != nullptr) {
        return nullptr;
    }
    void* out = nullptr;
    return posix_memalign(&out, align, size) == 0 ? out : nullptr;
}

} // namespace bx
