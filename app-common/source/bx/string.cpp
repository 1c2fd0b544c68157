/*
 * Text helpers that fold only the letters A to Z. strFindI runs strCmpI at each possible position,
 * so searching and comparing follow one case rule.
 */
#include "bx/string.h"

#include <cstring>

namespace bx {

namespace {
inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
} // namespace

int strCmpI(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned, so 0x80 and above sort after ASCII even where char is
        // signed.
        const int d = int(uint8_t(lower(a[i]))) - int(uint8_t(lower(b[i])));
        if (d != 0) {
            return d;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool strFindI(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) {
        return false;
    }
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (strCmpI(haystack.substr(i, needle.size()), needle) == 0) {
            return true;
        }
    }
    return false;
}

bool fromString(bool* out, std::string_view word) {
    const char c = word.empty() ? '\0' : lower(word[0]);
    *out = c == 't' || c == '1';
    return true;
}

size_t strCopy(char* dst, size_t dstSize, std::string_view src) {
    // One byte is kept for the terminator: "hello" into 4 bytes gives "hel" and returns 3.
    const size_t n = src.size() < dstSize - 1 ? src.size() : dstSize - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return n;
}

} // namespace bx
