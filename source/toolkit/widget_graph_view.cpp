// "GraphView": series drawn as smooth lines with points and value balloons, or as interleaved bars, with
// an optional frame, a centred legend and the two y-axis labels. The caller prepares every series.
#include "toolkit/graph_state.h"
#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"

#include <cmath>

namespace {

// The colour is taken by value, so the series' own colour keeps its alpha. Alpha runs from 0 to 1
// here, unlike the 0 to 255 of nvgRGBA.
NVGcolor WithAlpha(NVGcolor c, float a) {
    c.a = a;
    return c;
}

// Runs of consecutive drawable points; a skipped (non-finite) point breaks the curve.
template <typename Fn> void ForEachRun(const GraphSeries& s, size_t n, Fn fn) {
    // Runs are half-open. With n = 6 and only point 2 not drawable, fn gets (0, 2) and then (3,
    // 6).
    size_t i = 0;
    while (i < n) {
        while (i < n && !GraphPointIsDrawable(s, i))
            ++i;
        const size_t first = i;
        while (i < n && GraphPointIsDrawable(s, i))
            ++i;
        // Trailing skipped points leave first == n, and the test keeps fn from receiving an empty
        // run.
        if (i > first)
            fn(first, i);
    }
}

// Appends one run as a new sub-path; the caller begins the path and fills or strokes it. The run
// must not be empty, as point first is read at once. n is the whole series' point count, so a run
// keeps its horizontal place; dy lowers the curve for a shadow.
void CurvePath(NVGcontext* vg, const GraphSeries& s, size_t first, size_t last, size_t n, float x, float y,
               float w, float h, float px, float py, float dy) {
    const float dx = GraphPointDx(n, w, px);
    float prevX = GraphPointX(first, n, x, w, px);
    float prevY = GraphPointY(s.normalizedValues[first], y, h, py) + dy;
    nvgMoveTo(vg, prevX, prevY);
    for (size_t i = first + 1; i < last; ++i) {
        const float cx = GraphPointX(i, n, x, w, px);
        const float cy = GraphPointY(s.normalizedValues[i], y, h, py) + dy;
        // Each control point sits half a step sideways at its own end's height, so the curve is
        // level at every point, joins smoothly and never overshoots the two heights. From (0, 10)
        // to (40, 30) with dx = 40, the controls are (20, 10) and (20, 30).
        nvgBezierTo(vg, prevX + dx / 2, prevY, cx - dx / 2, cy, cx, cy);
        prevX = cx;
        prevY = cy;
    }
}

bool PlotHasWidth(float w, float px) {
    return w - 2 * px > 0;
}

} // namespace

namespace {

struct BalloonLayout {
    float bx, by, bw, bh; // the rounded box
    float tx, ty, th;     // the text's place and height
};

// Also leaves font size 15 and left-top alignment selected, which PaintValueBalloon relies on when
// it draws the text.
BalloonLayout LayOutValueBalloon(NVGcontext* vg, const char* text, bool left, float px, float py, float ox,
                                 float oy) {
    float bx = px + ox, by = py + oy;
    float tx = bx + 4, ty = by + 2;
    nvgFontSize(vg, 15);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    float bounds[4] = {0, 0, 0, 0};
    // The wrap width of 200 must match the one in PaintValueBalloon's nvgTextBox, or the box would
    // be sized for different line breaks.
    nvgTextBoxBounds(vg, tx, ty, 200, text, nullptr, bounds);
    const float tw = bounds[2] - bounds[0];
    const float th = bounds[3] - bounds[1];
    const float bw = tw + 8;
    const float bh = th + 4;
    // Mirrors the box about px. With px = 100, ox = -10 and a text 30 wide, the box spans 90 to
    // 128 on the right and 72 to 110 on the left, the text starting 4 inside it either way.
    if (left) {
        bx = bx - bw - 2 * ox;
        tx = tx - tw - 2 * ox - 8;
    }
    return BalloonLayout{bx, by, bw, bh, tx, ty, th};
}

} // namespace

GraphBox ValueBalloonBox(NVGcontext* vg, const char* text, bool left, float px, float py, float ox,
                         float oy) {
    const BalloonLayout l = LayOutValueBalloon(vg, text, left, px, py, ox, oy);
    return GraphBox{l.bx, l.by, l.bx + l.bw, l.by + l.bh};
}

void PaintValueBalloon(NVGcontext* vg, const char* text, bool left, float px, float py, float ox, float oy,
                       NVGcolor textColour, NVGcolor balloonColour, float shift) {
    BalloonLayout l = LayOutValueBalloon(vg, text, left, px, py, ox, oy);
    // Only the box and its text move; the pointer's tip stays on the data point.
    l.bx += shift;
    l.tx += shift;
    nvgBeginPath(vg);
    nvgFillColor(vg, WithAlpha(balloonColour, 0.75f));
    nvgRoundedRect(vg, l.bx, l.by, l.bw, l.bh, 3);
    // The pointer joins the box's path, so one fill covers both and their overlap is not blended
    // twice at 0.75 alpha.
    nvgMoveTo(vg, px, py);
    nvgLineTo(vg, l.bx + l.bw / 2 - 8, l.by + l.th / 2);
    nvgLineTo(vg, l.bx + l.bw / 2 + 8, l.by + l.th / 2);
    nvgFill(vg);
    nvgFillColor(vg, textColour);
    nvgTextBox(vg, l.tx, l.ty, 200, text, nullptr);
}

void PaintPointLabels(NVGcontext* vg, const GraphSeries& s, float x, float y, float w, float h, float px,
                      float py, const std::vector<GraphBox>& axisRows) {
    const size_t n = GraphSeriesPointCount(s);
    for (size_t i = 0; i < n; ++i) {
        if (!GraphPointIsDrawable(s, i))
            continue;
        const std::string text = GraphBalloonText(s.values[i]);
        // The offsets -10 and 10 have to be the same in the box and paint calls below, since the
        // shift is computed for exactly that box. Odd series put their balloons on the left, even
        // ones on the right.
        const float cx = GraphPointX(i, n, x, w, px), cy = GraphPointY(s.normalizedValues[i], y, h, py);
        // The axis texts stay where they stand; a balloon that would cover one moves aside.
        const GraphBox box = ValueBalloonBox(vg, text.c_str(), s.oddSeries, cx, cy, -10, 10);
        const float shift = GraphBalloonShift(box, cx, cy, axisRows, x, w, px);
        PaintValueBalloon(vg, text.c_str(), s.oddSeries, cx, cy, -10, 10, nvgRGBA(0, 0, 0, 220), s.colour,
                          shift);
    }
}

// Paints back to front: area, line shadow, line, balloons, then point shadows and dots, so the
// dots stay visible over the balloons.
void PaintLineSeries(NVGcontext* vg, const GraphSeries& s, bool fill, float x, float y, float w, float h,
                     float px, float py, const std::vector<GraphBox>& axisRows) {
    const size_t n = GraphSeriesPointCount(s);
    if (n == 0 || !PlotHasWidth(w, px))
        return;
    if (fill && n >= 2) {
        const NVGpaint bg =
            nvgLinearGradient(vg, x, y, x, y + h, WithAlpha(s.colour, 0), WithAlpha(s.colour, 64 / 255.0f));
        nvgBeginPath(vg);
        ForEachRun(s, n, [&](size_t first, size_t last) {
            // A single point encloses no area, so such a run adds nothing to the fill.
            if (last - first < 2)
                return;
            CurvePath(vg, s, first, last, n, x, y, w, h, px, py, 0);
            // Closes the area by dropping to the plot's bottom edge under the last point and
            // returning along it to below the first.
            nvgLineTo(vg, GraphPointX(last - 1, n, x, w, px), y + h - py);
            nvgLineTo(vg, GraphPointX(first, n, x, w, px), y + h - py);
            nvgClosePath(vg);
        });
        nvgFillPaint(vg, bg);
        nvgFill(vg);
    }
    nvgBeginPath(vg);
    ForEachRun(s, n,
               [&](size_t first, size_t last) { CurvePath(vg, s, first, last, n, x, y, w, h, px, py, 2); });
    nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 32));
    nvgStrokeWidth(vg, 3);
    nvgStroke(vg);

    nvgBeginPath(vg);
    ForEachRun(s, n,
               [&](size_t first, size_t last) { CurvePath(vg, s, first, last, n, x, y, w, h, px, py, 0); });
    nvgStrokeColor(vg, s.colour);
    nvgStrokeWidth(vg, 5);
    nvgStroke(vg);

    PaintPointLabels(vg, s, x, y, w, h, px, py, axisRows);

    for (size_t i = 0; i < n; ++i) {
        if (!GraphPointIsDrawable(s, i))
            continue;
        const float cx = GraphPointX(i, n, x, w, px), cy = GraphPointY(s.normalizedValues[i], y, h, py);
        // Every point's shadow needs its own path and fill because the gradient is centred on that
        // point; the dots below share one colour and so one path.
        const NVGpaint shadow =
            nvgRadialGradient(vg, cx, cy + 2, 3, 8, nvgRGBA(0, 0, 0, 32), nvgRGBA(0, 0, 0, 0));
        nvgBeginPath(vg);
        nvgRect(vg, cx - 10, cy - 8, 20, 20);
        nvgFillPaint(vg, shadow);
        nvgFill(vg);
    }
    nvgBeginPath(vg);
    for (size_t i = 0; i < n; ++i)
        if (GraphPointIsDrawable(s, i))
            nvgCircle(vg, GraphPointX(i, n, x, w, px), GraphPointY(s.normalizedValues[i], y, h, py), 4);
    nvgFillColor(vg, s.colour);
    nvgFill(vg);
    // A light disc of radius 2 over the coloured one of radius 4 leaves a ring 2 units wide.
    nvgBeginPath(vg);
    for (size_t i = 0; i < n; ++i)
        if (GraphPointIsDrawable(s, i))
            nvgCircle(vg, GraphPointX(i, n, x, w, px), GraphPointY(s.normalizedValues[i], y, h, py), 2);
    nvgFillColor(vg, nvgRGBA(220, 220, 220, 255));
    nvgFill(vg);
}

void PaintBarSeries(NVGcontext* vg, const GraphSeries& s, float x, float y, float w, float h, float px,
                    float py) {
    const size_t n = GraphSeriesPointCount(s);
    if (n == 0 || !PlotHasWidth(w, px))
        return;
    const GraphBarLayout l = ComputeGraphBarLayout(s.normalizedValues.size(), x, y, w, h, px, py);
    // Written as a negated comparison so that a NaN scale is rejected along with zero and negative
    // ones.
    if (!(l.sx > 0) || !std::isfinite(l.x0))
        return;
    // The horizontal scale must not reach later drawing, hence the save and restore around the
    // bars.
    nvgSave(vg);
    nvgScale(vg, l.sx, 1);
    nvgStrokeWidth(vg, l.lw);
    nvgStrokeColor(vg, s.colour);
    for (size_t i = 0; i < n; ++i) {
        // Skipped slots keep their width, because the position comes from i itself; that lets the
        // other series' bars stand in the gaps.
        if (!GraphBarSlotBelongs(i, s.oddSeries, l.mask) || !GraphPointIsDrawable(s, i))
            continue;
        // Middle of slot i before scaling: with lw = 10 and x0 = 50, slot 3 covers 80 to 90 and
        // its bar stands at 85.
        const float bx = static_cast<float>(i) * l.lw + l.x0 + l.lw / 2;
        nvgBeginPath(vg);
        nvgMoveTo(vg, bx, l.base);
        // y grows downwards, so a normalized value of 0.25 with ph = 200 ends 50 above the base.
        nvgLineTo(vg, bx, static_cast<float>(l.base - s.normalizedValues[i] * l.ph));
        nvgStroke(vg);
    }
    nvgRestore(vg);
}

void PaintGraphLegend(NVGcontext* vg, const GraphState& g, float x, float y, float w, float h) {
    nvgFontSize(vg, 18);
    nvgFontFace(vg, "sans");
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    const std::vector<float> lx = GraphLegendPositions(g, x, w);
    const float ly = y + h - 30;
    // Positions are looked up by series index, so lx needs an entry for unnamed series too,
    // although they draw nothing.
    for (size_t k = 0; k < g.series.size(); ++k) {
        const GraphSeries& s = g.series[k];
        if (s.name.empty())
            continue;
        nvgBeginPath(vg);
        nvgRect(vg, lx[k], ly, 20, 20);
        nvgFillColor(vg, WithAlpha(s.colour, 1));
        nvgFill(vg);
        nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
        nvgText(vg, lx[k] + 30, ly, s.name.c_str(), nullptr);
    }
    nvgFontSize(vg, kGraphAxisTextSize);
    nvgFillColor(vg, nvgRGBA(128, 128, 128, 255));
    const std::string top = FormatWholeNumber(g.yAxisMax);
    const std::string bottom = FormatWholeNumber(g.yAxisMin);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    // The maximum starts 5 units right of the plot's top right corner and the minimum ends 5 left
    // of its bottom left. With x = 0, w = 300 and paddingX = 40, those are 265 and 35.
    nvgText(vg, x + w - g.paddingX + 5, y + g.paddingY, top.c_str(), nullptr);
    nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + g.paddingX - 5, y + h - g.paddingY, bottom.c_str(), nullptr);
}

void PaintGraphFrame(NVGcontext* vg, uint64_t flags, float x, float y, float w, float h, float px, float py) {
    if ((flags & 0x100) == 0 || !PlotHasWidth(w, px))
        return;
    nvgStrokeColor(vg, nvgRGBA(128, 128, 128, 128));
    nvgStrokeWidth(vg, 1);
    nvgBeginPath(vg);
    nvgRect(vg, x + px, y + py, w - 2 * px, h - 2 * py);
    nvgStroke(vg);
}

// The frame goes first, so the series cover it, and the legend last, on top of them. A style other
// than 0 or 1 draws no series but still gets both.
void DrawGraphViewWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    (void)active;
    auto* g = static_cast<GraphState*>(desc.data);
    NVGcontext* vg = GetNvgContext();
    if (g == nullptr || vg == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    const float x = r[0], y = r[1], w = r[2], h = r[3];
    const float px = g->paddingX, py = g->paddingY;
    if (g->drawFrame)
        PaintGraphFrame(vg, 0x100, x, y, w, h, px, py);
    // Where the axis texts stand this frame: the graph's own labels and the caller's figures.
    std::vector<GraphBox> axisRows = GraphAxisLabelRows(*g, x, y, w, h);
    // The caller's rows are relative to the widget: {5, 10, 45, 22} in a widget at (100, 50)
    // becomes {105, 60, 145, 72}.
    for (const GraphBox& row : g->axisTextRows)
        axisRows.push_back(GraphBox{row.x0 + x, row.y0 + y, row.x1 + x, row.y1 + y});
    for (size_t k = 0; k < g->series.size(); ++k) {
        GraphSeries& s = g->series[k];
        // Written into the caller's state before painting, because the bar painter picks its slots
        // and the line painter its balloon side from it.
        s.oddSeries = (k % 2) == 1;
        if (g->style == 1)
            PaintBarSeries(vg, s, x, y, w, h, px, py);
        else if (g->style == 0)
            PaintLineSeries(vg, s, g->fillUnderLine, x, y, w, h, px, py, axisRows);
    }
    PaintGraphLegend(vg, *g, x, y, w, h);
}
