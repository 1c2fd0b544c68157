#include "toolkit/text_fit.h"

#include <vector>

#include "common/utf8_text.h"

namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

} // namespace

std::string ShownText(std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : ReplaceInvalidUtf8(text);
}

std::string FitTextFromLeft(NVGcontext* nvg, const std::string& raw, float width) {
    const std::string text = ShownText(raw);
    if (nvgTextBounds(nvg, 0, 0, text.c_str(), nullptr, nullptr) <= width) {
        return text;
    }
    // The character starts; a later start leaves a shorter, narrower tail.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); i = NextCharBoundary(text, i)) {
        starts.push_back(i);
    }
    auto fits = [&](size_t k) {
        const std::string tail = kEllipsis + text.substr(starts[k]);
        return nvgTextBounds(nvg, 0, 0, tail.c_str(), nullptr, nullptr) <= width;
    };
    size_t lo = 0;
    size_t hi = starts.size(); // the first start whose tail fits lies in [lo, hi]; hi: none does
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo == starts.size()) {
        return nvgTextBounds(nvg, 0, 0, kEllipsis.c_str(), nullptr, nullptr) <= width ? kEllipsis : "";
    }
    return kEllipsis + text.substr(starts[lo]);
}

std::string FitTextFromRight(NVGcontext* nvg, const std::string& raw, float width) {
    const std::string text = ShownText(raw);
    if (nvgTextBounds(nvg, 0, 0, text.c_str(), nullptr, nullptr) <= width) {
        return text;
    }
    // The character ends before the text's end; an earlier end leaves a shorter, narrower head.
    std::vector<size_t> ends;
    for (size_t i = NextCharBoundary(text, 0); i < text.size(); i = NextCharBoundary(text, i)) {
        ends.push_back(i);
    }
    auto fits = [&](size_t k) {
        const std::string head = text.substr(0, ends[k]) + kEllipsis;
        return nvgTextBounds(nvg, 0, 0, head.c_str(), nullptr, nullptr) <= width;
    };
    // The last end whose head fits is ends[lo - 1]; lo == 0: none does. Heads widen with k, so the
    // ends whose heads fit come first.
    size_t lo = 0;
    size_t hi = ends.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(mid)) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) {
        return nvgTextBounds(nvg, 0, 0, kEllipsis.c_str(), nullptr, nullptr) <= width ? kEllipsis : "";
    }
    return text.substr(0, ends[lo - 1]) + kEllipsis;
}
