// MurmurHash2A, incremental: begin(seed), add(bytes...), end().
#pragma once
#include <cstddef>
#include <cstdint>

namespace bx {

class HashMurmur2A {
public:
    void begin(uint32_t seed = 0);
    void add(const void* data, size_t size);
    uint32_t end();

private:
    void mixTail(const uint8_t*& data, size_t& size);

    uint32_t m_hash = 0;
    uint32_t m_tail = 0;
    uint32_t m_count = 0;
    uint32_t m_size = 0;
};

// One-shot hash of `size` bytes with the given seed.
uint32_t hashMurmur2A(const void* data, size_t size, uint32_t seed = 0);

} // namespace bx
