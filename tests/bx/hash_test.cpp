/*
 * Compares the library's MurmurHash2A with a reference written out here, then compares its
 * incremental form with its one-shot form. The first test ties the one-shot results to the
 * reference for several lengths and seeds. The second builds on that by feeding one text in three
 * pieces, cut at many places.
 */
#include "bx/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Straight transcription of the published one-shot MurmurHash2A, as the reference.
uint32_t referenceMurmur2A(const void* key, int len, uint32_t seed) {
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    // Kept now because the loop below counts len down, and the full length is mixed in at the end.
    uint32_t l = uint32_t(len);
    const unsigned char* data = static_cast<const unsigned char*>(key);
    uint32_t h = seed;
    auto mmix = [&](uint32_t& hh, uint32_t k) {
        k *= m;
        k ^= k >> r;
        k *= m;
        hh *= m;
        hh ^= k;
    };
    while (len >= 4) {
        uint32_t k;
        // memcpy allows data at any alignment; the word takes the machine's own byte order.
        std::memcpy(&k, data, 4);
        mmix(h, k);
        data += 4;
        len -= 4;
    }
    uint32_t t = 0;
    // Zero to three bytes remain. For "abc" the cases fall through and give t = 0x636261; with
    // none left t stays 0 and is still mixed in.
    switch (len) {
    case 3:
        t ^= uint32_t(data[2]) << 16;
        [[fallthrough]];
    case 2:
        t ^= uint32_t(data[1]) << 8;
        [[fallthrough]];
    case 1:
        t ^= data[0];
    }
    mmix(h, t);
    mmix(h, l);
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

TEST(HashMurmur2A, MatchesReferenceForEveryTailLength) {
    // The lengths run from 0 to 15 and leave tails of 0, 1, 2 and 3 bytes, for example 9 for
    // "mouselock" (two words and one byte).
    const std::string texts[] = {
        "", "a", "ab", "abc", "exit", "graphics", "mouselock", "app", "a longer text!!"};
    for (const std::string& t : texts) {
        for (uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
            EXPECT_EQ(bx::hashMurmur2A(t.data(), t.size(), seed),
                      referenceMurmur2A(t.data(), int(t.size()), seed))
                << '"' << t << "\" seed " << seed;
        }
    }
}

TEST(HashMurmur2A, IncrementalEqualsOneShotWhateverTheSplit) {
    const std::string text = "graphics stats 0 and some more bytes";
    const uint32_t whole = bx::hashMurmur2A(text.data(), text.size());
    for (size_t a = 0; a <= text.size(); ++a) {
        // b starts at a, so empty pieces occur too. A split such as a = 1, b = 4 makes the hash
        // carry an unfinished word from one add to the next.
        for (size_t b = a; b <= text.size(); b += 3) {
            bx::HashMurmur2A h;
            h.begin(0);
            h.add(text.data(), a);
            h.add(text.data() + a, b - a);
            h.add(text.data() + b, text.size() - b);
            ASSERT_EQ(h.end(), whole) << "split at " << a << ", " << b;
        }
    }
}

TEST(HashMurmur2A, CaseMatters) {
    EXPECT_NE(bx::hashMurmur2A("exit", 4), bx::hashMurmur2A("Exit", 4));
}

} // namespace
