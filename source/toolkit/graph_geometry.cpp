#include "toolkit/graph_state.h"

#include "common/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

size_t GraphSeriesPointCount(const GraphSeries& s) {
    return std::min(s.values.size(), s.normalizedValues.size());
}

bool GraphPointIsDrawable(const GraphSeries& s, size_t i) {
    return i < GraphSeriesPointCount(s) && std::isfinite(s.values[i]) && std::isfinite(s.normalizedValues[i]);
}

float GraphPointDx(size_t n, float w, float px) {
    return n >= 2 ? (w - 2 * px) / static_cast<float>(n - 1) : 0.0f;
}

float GraphPointX(size_t i, size_t n, float x, float w, float px) {
    return static_cast<float>(i) * GraphPointDx(n, w, px) + x + px;
}

float GraphPointY(double normalized, float y, float h, float py) {
    return static_cast<float>((static_cast<double>(y) + h - py) -
                              normalized * (static_cast<double>(h) - 2.0 * py));
}

GraphBarLayout ComputeGraphBarLayout(size_t slotCount, float x, float y, float w, float h, float px,
                                     float py) {
    GraphBarLayout l;
    if (slotCount == 0)
        return l;
    l.bw = (w - 2 * px) / static_cast<float>(slotCount);
    l.lw = std::max(l.bw, 1.0f);
    l.sx = l.bw / l.lw;
    l.mask = l.bw <= 0.1f ? 3u : 1u;
    l.x0 = l.sx != 0 ? (x + px) / l.sx : 0.0f;
    l.base = y + h - py;
    l.ph = h - 2 * py;
    return l;
}

bool GraphBarSlotBelongs(size_t i, bool oddSeries, unsigned mask) {
    return (i & mask) == (oddSeries ? 1u : 0u);
}

float GraphBarCentreX(const GraphBarLayout& l, size_t i) {
    // In the scaled space the centre is i * lw + x0 + lw / 2; on screen that times sx.
    return (static_cast<float>(i) * l.lw + l.x0 + l.lw / 2) * l.sx;
}

std::vector<float> GraphLegendPositions(const GraphState& g, float x, float w) {
    std::vector<float> out;
    if (g.series.empty())
        return out;
    const float n = static_cast<float>(g.series.size());
    float lx = x + w / 2 - (n * 80 - 80) / 2;
    for (const GraphSeries& s : g.series) {
        if (s.name.empty()) {
            out.push_back(-1);
            continue;
        }
        out.push_back(lx);
        lx += 80;
    }
    return out;
}

std::string GraphBalloonText(double value) {
    uint64_t n = 0;
    if (std::isnan(value) || value <= 0) {
        n = 0;
    } else if (value >= 18446744073709551616.0) {
        n = UINT64_MAX;
    } else {
        n = static_cast<uint64_t>(value);
    }
    return platform::NumberWithCommas(n);
}

std::string FormatWholeNumber(double value) {
    const int n = std::snprintf(nullptr, 0, "%.0f", value);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.0f", value);
    out.resize(static_cast<size_t>(n));
    return out;
}
