// High-resolution counter in microsecond ticks (monotonic clock).
#pragma once
#include <cstdint>

namespace bx {

// Ticks since an arbitrary fixed point; one tick is one microsecond.
int64_t getHPCounter();

// Ticks per second of getHPCounter (1,000,000).
int64_t getHPFrequency();

} // namespace bx
