// Framework internals shared by the framework's units (not for applications).
#pragma once
#include "entry/cmd.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "entry/input.h"

#include <cstddef>
#include <new>

namespace entry {

// STL allocator over the framework allocator, recording the framework's own source location.
template <typename T> struct FrameworkAllocator {
    using value_type = T;
    FrameworkAllocator() = default;
    template <typename U> FrameworkAllocator(const FrameworkAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = sharedAllocator()->realloc(nullptr, n * sizeof(T), alignof(T), __FILE__, __LINE__);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { sharedAllocator()->realloc(p, 0, alignof(T), __FILE__, __LINE__); }
    template <typename U> bool operator==(const FrameworkAllocator<U>&) const { return true; }
};

// Makes and destroys one object in framework memory.
template <typename T, typename... Args> T* frameworkNew(Args&&... args) {
    void* p = sharedAllocator()->realloc(nullptr, sizeof(T), alignof(T), __FILE__, __LINE__);
    return new (p) T(static_cast<Args&&>(args)...);
}
template <typename T> void frameworkDelete(T* object) {
    if (object != nullptr) {
        object->~T();
        sharedAllocator()->realloc(object, 0, alignof(T), __FILE__, __LINE__);
    }
}

// The four framework commands ("mouselock", "graphics", "exit", "app") and the binding set "bindings".
void registerFrameworkCommands();
const KeyBinding* frameworkBindings();

// The option rule of "graphics": when argv[index] is `option`, a further word sets or clears `bit`
// by its boolean reading, no further word toggles it. Returns whether the option matched.
bool applyFlagOption(uint32_t& flags, const char* option, uint32_t bit, int32_t index, int32_t argc,
                     const char* const* argv);

void setCurrentApp(AppI* app);

// Event polling keeps the framework's window size current.
void setWindowSize(uint32_t width, uint32_t height);

// Per-window state of event polling, indexed by window handle.
WindowState* windowStates();

// Current-directory prefix of the framework's file reader and writer.
void setCurrentDirectory(const char* text);

} // namespace entry
