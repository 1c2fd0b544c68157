// Decimal numbers with a thousands separator, for byte counts and speeds.
#pragma once
#include <cstdint>

namespace platform {

// Writes n with the C locale's thousands separator (',' when the locale gives none) between groups of
// three digits. The result lives in one static buffer, valid until the next call: one thread at a time,
// and callers copy it at once.
const char* NumberWithCommas(uint64_t n);

} // namespace platform
