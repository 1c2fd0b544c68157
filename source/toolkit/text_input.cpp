#include "toolkit/text_input.h"

#include <cmath>

bool IsTypedTextByte(int key) {
    return (key >= 32 && key <= 126) || key == 9 || key == 13 || key == 27;
}

size_t Utf8SequenceLength(std::string_view s, size_t pos) {
    if (pos >= s.size())
        return 0;
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byteAt(pos);
    if (b0 < 0x80)
        return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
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

std::string SanitizeUtf8ForDisplay(std::string_view s) {
    std::string out(s);
    size_t i = 0;
    while (i < out.size()) {
        const size_t len = Utf8SequenceLength(s, i);
        if (len == 0) {
            out[i] = '?';
            i += 1;
        } else {
            i += len;
        }
    }
    return out;
}

int CaretBlinkAlpha(float t) {
    const float eighths = t * 8.0f;
    // Truncation of a value outside the integer range is undefined; such times show the caret.
    if (!std::isfinite(eighths) || std::fabs(eighths) > 1e15f)
        return 255;
    const long long i = static_cast<long long>(eighths);
    return (i % 8) < 5 ? 255 : 0;
}
