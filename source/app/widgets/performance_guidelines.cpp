// "PerformanceGuidlines": marker lines over a results graph for well-known speed requirements, each
// with its MB/s figure and a label box, green when the measured speed meets it and red otherwise.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "toolkit/gui.h"

using namespace app_widgets;

const PerformanceGuidelineTable performanceGuidelines = {
    {6.7f, "FullHD@60fPS H.265 HEVC HQ"},
    {15.8f, "FullHD@60fPS H.264 Base HQ"},
    {26.8f, "UHD4K@60FPS H.265 HEVC HQ"},
    {63.3f, "UHD4K@60FPS H.264 Base HQ"},
    {150.0f, "SATA I"},
    {300.0f, "SATA II"},
    {600.0f, "SATA III"},
    {1250.0f, "USB 3.1 Gen 2"},
    {3500.0f, "PCIe Gen 3"},
    {7000.0f, "PCIe Gen 4"},
    {14000.0f, "PCIe Gen 5"},
};

std::vector<GuidelineMarker> GuidelineMarkers(const GraphState& graph, float x, float y, float w, float h) {
    std::vector<GuidelineMarker> markers;
    const std::vector<GraphBox> axisLabels = GraphAxisLabelRows(graph, x, y, w, h);
    const double range = graph.yAxisMax - graph.yAxisMin;
    for (const auto& [speed, label] : performanceGuidelines) {
        const auto f = static_cast<float>(static_cast<double>(speed) / range - graph.yAxisMin / range);
        if (!(f >= 0.05f && f <= 1.0f)) {
            continue; // also NaN: an empty range shows no marker
        }
        GuidelineMarker m;
        m.speed = speed;
        m.label = label;
        m.fraction = f;
        m.lineY = (y + h - graph.paddingY) - f * (h - 2 * graph.paddingY);
        m.green = !(static_cast<double>(speed) > graph.referenceSpeed);
        m.figureRow = GraphAxisTextRow(m.lineY, x, w, graph.paddingX);
        m.figureShown = std::none_of(axisLabels.begin(), axisLabels.end(), [&m](const GraphBox& label) {
            return GraphBoxesOverlap(label, m.figureRow);
        });
        markers.push_back(std::move(m));
    }
    return markers;
}

std::vector<GraphBox> GuidelineFigureRows(const GraphState& graph, float w, float h) {
    std::vector<GraphBox> rows;
    for (const GuidelineMarker& m : GuidelineMarkers(graph, 0, 0, w, h)) {
        if (m.figureShown) {
            rows.push_back(m.figureRow);
        }
    }
    return rows;
}

double GuidelineReferenceSpeed(const std::vector<double>& writeMBps, const std::vector<double>& readMBps) {
    // The mean of the passes drawn; a pass left out of the graph (NaN) is left out here too.
    const auto mean = [](const std::vector<double>& values, double& out) {
        double sum = 0;
        size_t count = 0;
        for (const double v : values) {
            if (std::isfinite(v)) {
                sum += v;
                ++count;
            }
        }
        out = count != 0 ? sum / static_cast<double>(count) : 0;
        return count != 0;
    };
    double write = 0, read = 0;
    if (!mean(writeMBps, write) || !mean(readMBps, read)) {
        return 0;
    }
    return std::min(write, read);
}

namespace {

// The size of the label box PaintWrappedText draws for the text at (x, y): rows of at most 200 units and
// a margin of 4 across and 2 down. Sets the label's font size and alignment.
void WrappedTextBox(NVGcontext* nvg, const char* text, float x, float y, float& bw, float& bh) {
    nvgFontSize(nvg, 14);
    nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    float bounds[4] = {0, 0, 0, 0};
    nvgTextBoxBounds(nvg, x + 4, y + 2, 200, text, nullptr, bounds);
    bw = bounds[2] - bounds[0] + 8;
    bh = bounds[3] - bounds[1] + 4;
}

} // namespace

float PaintWrappedText(NVGcontext* nvg, const char* text, float x, float y, NVGcolor textColor,
                       NVGcolor backgroundColor) {
    float bw = 0, bh = 0;
    WrappedTextBox(nvg, text, x, y, bw, bh);
    backgroundColor.a = 1;
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, y, bw, bh, 3);
    nvgFillColor(nvg, backgroundColor);
    nvgFill(nvg);
    nvgFillColor(nvg, textColor);
    nvgTextBox(nvg, x + 4, y + 2, 200, text, nullptr);
    return bw;
}

void PaintPerformanceGuidelines(NVGcontext* nvg, const GraphState& graph, float x, float y, float w,
                                float h) {
    nvgStrokeColor(nvg, nvgRGBA(128, 128, 128, 128));
    nvgStrokeWidth(nvg, 1);
    // The boxes stand side by side from the left; one that would pass the plot's right end (where the
    // figures stand and the window may end) starts again at the left, at the height of its own line.
    const float firstX = x + graph.paddingX + 10;
    const float rightEnd = x + w - graph.paddingX;
    float lx = firstX;
    for (const GuidelineMarker& m : GuidelineMarkers(graph, x, y, w, h)) {
        nvgBeginPath(nvg);
        nvgMoveTo(nvg, x + graph.paddingX, m.lineY);
        nvgLineTo(nvg, x + w - graph.paddingX, m.lineY);
        nvgStroke(nvg);

        nvgFontFace(nvg, "sans");
        if (m.figureShown) { // a figure beside the axis's top label would be printed over it
            char figure[24];
            std::snprintf(figure, sizeof(figure), "%.0f", static_cast<double>(m.speed));
            nvgFontSize(nvg, kGraphAxisTextSize);
            nvgFillColor(nvg, nvgRGBA(128, 128, 128, 128));
            nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
            nvgText(nvg, x + w - graph.paddingX + 5, m.lineY, figure, nullptr);
        }

        const NVGcolor box = m.green ? nvgRGBA(128, 255, 128, 128) : nvgRGBA(255, 128, 128, 128);
        float bw = 0, bh = 0;
        WrappedTextBox(nvg, m.label.c_str(), lx, m.lineY - 9, bw, bh);
        if (lx > firstX && lx + bw > rightEnd) {
            lx = firstX;
        }
        lx += PaintWrappedText(nvg, m.label.c_str(), lx, m.lineY - 9, nvgRGBAf(0, 0, 0, 1), box) + 10;
    }
}

void AddPerformanceGuidlines(GraphState* graph, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("PerformanceGuidlines", true);
    desc.data = graph;
    desc.rect = rect;
    AddWidgetInWindow(desc, parentId);
}

void DrawPerformanceGuidlinesWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    const auto* graph = static_cast<const GraphState*>(desc.data);
    NVGcontext* nvg = GetNvgContext();
    if (graph == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintPerformanceGuidelines(nvg, *graph, r[0], r[1], r[2], r[3]);
}
