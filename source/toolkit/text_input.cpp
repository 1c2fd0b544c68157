#include "toolkit/text_input.h"

#include <cmath>

bool IsTypedTextByte(int key) {
    return (key >= 32 && key <= 126) || key == 9 || key == 13 || key == 27;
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
