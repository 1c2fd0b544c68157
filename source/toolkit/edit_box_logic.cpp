/*
 * Edits an edit box's text by one key and formats a number box's value, choosing two decimals or
 * none by the size of the fraction.
 */
#include "toolkit/edit_box_logic.h"

#include "toolkit/text_input.h"

#include <cmath>
#include <cstdio>

void EditBoxApplyKey(std::string& text, int key) {
    if (key == 127) {
        if (!text.empty())
            text.erase(PreviousCharBoundary(text, text.size()));
    } else if (IsTypedTextByte(key)) {
        text.push_back(static_cast<char>(key));
    }
}

std::string FormatEditBoxNumValue(float v) {
    double frac = 0;
    // Truncation to a 64-bit integer is only defined inside its range; larger magnitudes have no fraction
    // that "%.2f" could show anyway.
    if (std::isfinite(v) && std::fabs(v) < 9.2e18f) {
        // The cast cuts toward zero, so 12.5 leaves 0.5 and prints "12.50", while -2.7 leaves
        // -0.7, fails the lower bound and prints "-3". Infinity and NaN skip this step and keep a
        // fraction of 0.
        const long long i = static_cast<long long>(v);
        frac = static_cast<double>(v - static_cast<float>(i));
    }
    const char* format = (frac > 0.005 && frac < 0.995) ? "%.2f" : "%.0f";
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, static_cast<double>(v));
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), format, static_cast<double>(v));
    big.resize(static_cast<size_t>(n));
    return big;
}
