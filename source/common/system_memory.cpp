/*
 * Widens both sysconf answers to 64 bits before multiplying, so a 32-bit long cannot overflow.
 */
#include "common/system_memory.h"

#include <unistd.h>

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}
