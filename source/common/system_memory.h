// The machine's physical memory, which the benchmark checks its buffers against and the system
// information reports.
#pragma once

#include <cstdint>

// Physical pages times the page size, in bytes; 0 when the system does not say.
uint64_t PhysicalMemoryBytes();
