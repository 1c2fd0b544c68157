// Bound data of a "GraphView" widget, owned by the caller, and the geometry the widget draws it with.
#pragma once
#include "nanovg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One series of a graph.
struct GraphSeries {
    std::string name;                     // legend entry; empty = no entry
    NVGcolor colour = {{{0, 0, 0, 1}}};   // line, point, bar and balloon colour
    std::vector<double> values;           // raw values, printed in the balloons
    std::vector<double> normalizedValues; // the same values mapped to 0 (bottom) .. 1 (top)
    bool oddSeries = false;               // written by the widget: true for the 2nd, 4th, ... series
};

// A box in drawing units: left, top, right, bottom.
struct GraphBox {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
};

struct GraphState {
    std::vector<GraphSeries> series;
    uint64_t pointCount = 0;    // values per series, kept by the caller
    std::string label1, label2; // carried with the graph, not drawn
    int32_t style = 0;          // 0 lines, 1 bars; other values draw no series
    float paddingX = 0;         // inner margin left and right of the plot area
    float paddingY = 0;         // inner margin above and below the plot area
    bool fillUnderLine = false; // lines: fill the area under each curve
    bool drawFrame = false;     // stroke the plot area's border
    double yAxisMin = 0;        // printed at the bottom of the y axis
    double yAxisMax = 0;        // printed at the top of the y axis
    double referenceSpeed = 0;  // read by the performance guidelines only
    // Rows, relative to the widget's rectangle, in which other widgets write figures beside the plot (the
    // performance guidelines' speeds, GraphAxisTextRow); set by the caller for each frame. The value
    // balloons keep clear of them as they do of the axis's own two labels.
    std::vector<GraphBox> axisTextRows;
};

// Number of points or bars a series draws: its values, bounded by the normalised values it has.
size_t GraphSeriesPointCount(const GraphSeries& s);

// True when the point or bar i has a finite raw and normalised value (others are skipped).
bool GraphPointIsDrawable(const GraphSeries& s, size_t i);

// Point centres of a series with n values in the widget (x, y, w, h) with margins (px, py).
float GraphPointDx(size_t n, float w, float px);
float GraphPointX(size_t i, size_t n, float x, float w, float px);
float GraphPointY(double normalized, float y, float h, float py);

// Bar layout of a series with slotCount slots: slot width bw, stroke width lw, horizontal scale sx,
// interleave mask (1, or 3 when the slots are 0.1 units or narrower) and the scaled left edge x0.
struct GraphBarLayout {
    float bw = 0;
    float lw = 0;
    float sx = 0;
    unsigned mask = 1;
    float x0 = 0;
    float base = 0; // y of the bars' foot (bottom of the plot area)
    float ph = 0;   // plot height
};
GraphBarLayout ComputeGraphBarLayout(size_t slotCount, float x, float y, float w, float h, float px,
                                     float py);

// Whether slot i is painted by an odd or even series under the mask.
bool GraphBarSlotBelongs(size_t i, bool oddSeries, unsigned mask);

// Screen x of the centre of slot i: x + px + (i + 0.5) * bw.
float GraphBarCentreX(const GraphBarLayout& layout, size_t i);

// x of each named series' legend square, in series order; unnamed series get no entry (-1 in the list)
// but are counted in the centring.
std::vector<float> GraphLegendPositions(const GraphState& g, float x, float w);

// Whether two boxes share any area (touching edges do not).
bool GraphBoxesOverlap(const GraphBox& a, const GraphBox& b);

// Font size of the axis texts beside the plot: the y axis's labels and the figures other widgets set there.
constexpr float kGraphAxisTextSize = 18;

// The row of an axis text middle-aligned at height centreY beside the plot's right end, where the top
// label and the guidelines' figures stand: from 5 units right of the plot to the widget's right edge, one
// font height tall.
GraphBox GraphAxisTextRow(float centreY, float x, float w, float px);

// The rows of the y axis's two labels (PaintGraphLegend): the top one beside the plot's right end at its
// top, the bottom one in the left margin at its bottom (from the widget's left edge to 5 units left of
// the plot).
std::vector<GraphBox> GraphAxisLabelRows(const GraphState& g, float x, float y, float w, float h);

// A value balloon of the box `balloon` pointing at the point (pointX, pointY), moved aside when the box or
// its pointer would cover one of the axis texts (`rows`, absolute): horizontally into the plot's span
// (x + px .. x + w - px), beside which every axis text stands, as far as the plot's width allows. Returns
// the horizontal shift (0: it stays).
float GraphBalloonShift(const GraphBox& balloon, float pointX, float pointY,
                        const std::vector<GraphBox>& rows, float x, float w, float px);

// Balloon text: the value truncated to an unsigned integer with thousands separators; negative values
// read 0 and values beyond the 64-bit range read its largest value.
std::string GraphBalloonText(double value);

// "%.0f" of any double, however long the result.
std::string FormatWholeNumber(double value);
