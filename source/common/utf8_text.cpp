/*
 * Judges UTF-8 in one place, Utf8SequenceLength, and builds the boundary, validity and repair
 * functions on its answer. A length of 0 marks a malformed byte, which the walking functions count
 * as one byte, so they always move on. No state is kept between calls.
 */
#include "common/utf8_text.h"

size_t Utf8SequenceLength(std::string_view s, size_t pos) {
    if (pos >= s.size())
        return 0;
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byteAt(pos);
    if (b0 < 0x80)
        return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        if (b0 == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which rely on all len bytes being inside the text.
    if (pos + len > s.size())
        return 0;
    if (byteAt(pos + 1) < lo || byteAt(pos + 1) > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if ((byteAt(pos + i) & 0xC0) != 0x80)
            return 0;
    return len;
}

size_t PreviousCharBoundary(std::string_view s, size_t pos) {
    if (pos > s.size())
        pos = s.size();
    if (pos == 0)
        return 0;
    // The length must match exactly, so the sequence ends at pos: for "a" and the bytes C3 A9, pos
    // 3 gives 1. ASCII and malformed bytes fall through to one byte back.
    for (size_t len = 2; len <= 4 && len <= pos; ++len)
        if (Utf8SequenceLength(s, pos - len) == len)
            return pos - len;
    return pos - 1;
}

size_t NextCharBoundary(std::string_view s, size_t pos) {
    if (pos >= s.size())
        return s.size();
    const size_t len = Utf8SequenceLength(s, pos);
    return pos + (len == 0 ? 1 : len);
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken one survives: E2 82 41
            // becomes two replacements and "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}
