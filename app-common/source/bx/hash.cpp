/*
 * Computes a 32-bit MurmurHash2A, in one call or incrementally. Call begin(), then add() as often
 * as needed, then end(); up to three bytes wait in the tail between calls, so how the input is
 * split does not change the result.
 */
#include "bx/hash.h"

#include <cstring>

namespace bx {

namespace {

constexpr uint32_t kMurmurM = 0x5bd1e995;
constexpr int kMurmurR = 24;

inline void mmix(uint32_t& h, uint32_t k) {
    k *= kMurmurM;
    k ^= k >> kMurmurR;
    k *= kMurmurM;
    h *= kMurmurM;
    h ^= k;
}

} // namespace

void HashMurmur2A::begin(uint32_t seed) {
    m_hash = seed;
    m_tail = 0;
    m_count = 0;
    m_size = 0;
}

// Feeds single bytes into the tail until it holds a whole word (or the input runs out).
void HashMurmur2A::mixTail(const uint8_t*& data, size_t& size) {
    // After adding 3 bytes, an add of 5 uses one byte to complete the waiting word and leaves 4
    // for the word loop.
    while (size != 0 && (size < 4 || m_count != 0)) {
        m_tail |= uint32_t(*data++) << (m_count * 8);
        ++m_count;
        --size;
        if (m_count == 4) {
            mmix(m_hash, m_tail);
            m_tail = 0;
            m_count = 0;
        }
    }
}

void HashMurmur2A::add(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_size += uint32_t(size);
    mixTail(bytes, size);
    while (size >= 4) {
        uint32_t k;
        std::memcpy(&k, bytes, 4); // little-endian word, alignment-safe
        mmix(m_hash, k);
        bytes += 4;
        size -= 4;
    }
    mixTail(bytes, size);
}

// Mixes the tail in even when it is empty. It alters m_hash, so call begin() before hashing again.
uint32_t HashMurmur2A::end() {
    mmix(m_hash, m_tail);
    mmix(m_hash, m_size);
    m_hash ^= m_hash >> 13;
    m_hash *= kMurmurM;
    m_hash ^= m_hash >> 15;
    return m_hash;
}

uint32_t hashMurmur2A(const void* data, size_t size, uint32_t seed) {
    HashMurmur2A h;
    h.begin(seed);
    h.add(data, size);
    return h.end();
}

} // namespace bx
