/*
 * Maps graph data to screen positions and label text, using only the arguments passed in. The
 * rectangle x, y, w, h shrinks by the paddings px and py on each side to give the plot area,
 * against which points and bars are placed. Bars are laid out in a horizontally scaled space, so a
 * layout position must be multiplied by sx to reach the screen. GraphAxisLabelRows returns boxes
 * in the form that GraphBalloonShift tests a balloon against.
 */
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
    // n points have n - 1 gaps: w 220, px 10 and n 5 give 200 / 4 = 50. A single point has none
    // and sits at the left padding.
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
    // A slot narrower than 1 is laid out 1 wide and squeezed back by sx: bw 0.5 gives lw 1 and sx
    // 0.5. x0 is divided by sx so that scaling returns it to x + px.
    l.lw = std::max(l.bw, 1.0f);
    l.sx = l.bw / l.lw;
    l.mask = l.bw <= 0.1f ? 3u : 1u;
    l.x0 = l.sx != 0 ? (x + px) / l.sx : 0.0f;
    l.base = y + h - py;
    l.ph = h - 2 * py;
    return l;
}

bool GraphBarSlotBelongs(size_t i, bool oddSeries, unsigned mask) {
    // Mask 1 separates even slots from odd ones; mask 3 leaves 0, 4, 8 to one series and 1, 5, 9
    // to the other, with the rest unused.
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
            // The -1 keeps the result index-aligned with g.series; an unnamed series takes no
            // 80-wide step.
            out.push_back(-1);
            continue;
        }
        out.push_back(lx);
        lx += 80;
    }
    return out;
}

bool GraphBoxesOverlap(const GraphBox& a, const GraphBox& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

GraphBox GraphAxisTextRow(float centreY, float x, float w, float px) {
    return GraphBox{x + w - px + 5, centreY - kGraphAxisTextSize / 2, x + w,
                    centreY + kGraphAxisTextSize / 2};
}

std::vector<GraphBox> GraphAxisLabelRows(const GraphState& g, float x, float y, float w, float h) {
    const float bottom = y + h - g.paddingY;
    return {
        GraphAxisTextRow(y + g.paddingY, x, w, g.paddingX),
        GraphBox{x, bottom - kGraphAxisTextSize / 2, x + g.paddingX - 5, bottom + kGraphAxisTextSize / 2}};
}

float GraphBalloonShift(const GraphBox& balloon, float pointX, float pointY,
                        const std::vector<GraphBox>& rows, float x, float w, float px) {
    // The pointer runs from the point to the box: the two together cover what lies between them.
    const GraphBox covered{std::min(balloon.x0, pointX), std::min(balloon.y0, pointY),
                           std::max(balloon.x1, pointX), std::max(balloon.y1, pointY)};
    const bool covers = std::any_of(rows.begin(), rows.end(), [&covered](const GraphBox& row) {
        return GraphBoxesOverlap(covered, row);
    });
    if (!covers)
        return 0;
    const float left = x + px, right = x + w - px;
    const float width = balloon.x1 - balloon.x0;
    // With a plot from 20 to 180, a balloon from 150 to 210 moves by 120 - 150 = -30.
    if (balloon.x1 > right)
        return std::max(right - width, left) - balloon.x0; // one wider than the plot starts at its left end
    if (balloon.x0 < left)
        return left - balloon.x0;
    return 0;
}

std::string GraphBalloonText(double value) {
    // Converting NaN or an out-of-range double to an integer is undefined, so those cases are
    // settled before the cast, which cuts 2.7 to 2.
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
    // The first call only measures; the extra byte holds the terminator and is dropped afterwards.
    const int n = std::snprintf(nullptr, 0, "%.0f", value);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.0f", value);
    out.resize(static_cast<size_t>(n));
    return out;
}
