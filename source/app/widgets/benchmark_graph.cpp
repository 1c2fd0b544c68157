// "BenchmarkGraph": while a benchmark runs, a panel with one slot per repetition, the running
// repetition's number, and a bar graph of the blocks' write and read speeds so far.
//
// The run's per-block lists hold one entry per block (655,360 with 4 KiB blocks of a 2.5 GiB file).
// The bars are grouped to about one per pixel column of the plot, so a frame costs the same whatever
// the block count; a group shows its slowest measured block, so a single stall stays visible. Each
// group takes two neighbouring slots, the first drawn by the read series and the second by the write
// series (the graph view paints a series' bars only on its own slots), so both series show every group.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "app/run_outcome.h"
#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "toolkit/gui.h"

using namespace app_widgets;

namespace {

// Least, greatest and slowest measured (positive) value of one group, with least and greatest starting
// from the range found so far.
struct GroupScan {
    double least;
    double greatest;
    double slowest; // infinity when no block of the group is measured
};

// Two lanes at a time: a frame scans every block of a run (1.3 million values with 4 KiB blocks), which
// one lane at a time costs several milliseconds. NaN compares false everywhere and is left out.
GroupScan ScanGroup(const double* values, size_t n, double least, double greatest) {
    using Lanes = double __attribute__((vector_size(16)));
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Lanes zero = {0, 0};
    const Lanes inf = {kInf, kInf};
    Lanes lo = {least, least};
    Lanes hi = {greatest, greatest};
    Lanes slow = inf;
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        Lanes x;
        std::memcpy(&x, values + i, sizeof x);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
        const Lanes measured = x > zero ? x : inf;
        slow = measured < slow ? measured : slow;
    }
    GroupScan r{std::min(lo[0], lo[1]), std::max(hi[0], hi[1]), std::min(slow[0], slow[1])};
    for (; i < n; ++i) {
        const double x = values[i];
        r.least = x < r.least ? x : r.least;
        r.greatest = x > r.greatest ? x : r.greatest;
        if (x > 0 && x < r.slowest) {
            r.slowest = x;
        }
    }
    return r;
}

// Block ranges [first, last) of a list, in ascending order, that are left out of the bars.
using BlockRanges = std::vector<std::pair<size_t, size_t>>;

// Scans [first, last) of values without the excluded ranges.
GroupScan ScanGroupExcluding(const double* values, size_t first, size_t last, const BlockRanges& excluded,
                             double least, double greatest) {
    GroupScan r{least, greatest, std::numeric_limits<double>::infinity()};
    size_t at = first;
    const auto scan = [&](size_t from, size_t to) {
        if (to > from) {
            const GroupScan part = ScanGroup(values + from, to - from, r.least, r.greatest);
            r.least = part.least;
            r.greatest = part.greatest;
            r.slowest = std::min(r.slowest, part.slowest);
        }
    };
    for (const auto& [skipFirst, skipLast] : excluded) {
        if (skipLast <= at || skipFirst >= last) {
            continue;
        }
        scan(at, std::min(skipFirst, last));
        at = std::max(at, skipLast);
    }
    if (at < last) {
        scan(at, last);
    }
    return r;
}

// Groups a block list into `bars` (see GroupBlockSpeeds) and widens the raw value range [least,
// greatest] by its values, in one pass; blocks in `excluded` count as unmeasured.
void GroupAndMeasure(const std::vector<double>& speeds, size_t maxBars, std::vector<double>& bars,
                     double& least, double& greatest, const BlockRanges& excluded = {}) {
    bars.clear();
    if (speeds.empty() || maxBars == 0) {
        return;
    }
    const size_t n = speeds.size();
    const size_t groups = std::min(n, maxBars);
    bars.reserve(groups);
    for (size_t k = 0; k < groups; ++k) {
        const size_t first = k * n / groups;
        const size_t last = (k + 1) * n / groups;
        const GroupScan scan =
            excluded.empty() ? ScanGroup(speeds.data() + first, last - first, least, greatest)
                             : ScanGroupExcluding(speeds.data(), first, last, excluded, least, greatest);
        least = scan.least;
        greatest = scan.greatest;
        bars.push_back(std::isinf(scan.slowest) ? 0.0 : scan.slowest);
    }
}

// The blocks of every kept pass that did not measure the disk (it failed, or the stop cut it short):
// their speeds are not the disk's and get no bar. The pass of repetition i holds the blocks from
// i x blocksPerIteration.
BlockRanges UnmeasuredPassBlocks(const std::vector<BenchmarkInterface::Result>& passes, bool runStopped,
                                 uint64_t buffSize) {
    BlockRanges ranges;
    for (size_t i = 0; i < passes.size(); ++i) {
        const BenchmarkInterface::Result& pass = passes[i];
        if (OutcomeOfKeptPass(passes, i, runStopped, buffSize) != PassOutcome::Measured) {
            const size_t blocks = static_cast<size_t>(pass.blocksPerIteration);
            ranges.emplace_back(i * blocks, (i + 1) * blocks);
        }
    }
    return ranges;
}

// Each bar twice: slot 2k for the first (even) series, 2k + 1 for the second.
void DoubleSlots(std::vector<double>& values) {
    const size_t n = values.size();
    values.resize(2 * n);
    for (size_t k = n; k-- > 0;) {
        values[2 * k + 1] = values[k];
        values[2 * k] = values[k];
    }
}

GraphSeries MakeSeries(const char* name, NVGcolor colour, std::vector<double> values) {
    GraphSeries s;
    s.name = name;
    s.colour = colour;
    s.values = std::move(values);
    return s;
}

// Adds a "GraphView" at an absolute rectangle into the graph widget's own window.
void AddGraphViewAt(GraphState* graph, uint64_t parentId, float x, float y, float w, float h) {
    float ox = 0, oy = 0;
    WindowOrigin(parentId, ox, oy);
    WidgetDesc view = MakeDefaultWidgetDesc("GraphView", true);
    view.data = graph;
    view.rect = GuiRect{x - ox, y - oy, w, h};
    AddWidgetInWindow(view, parentId);
}

// Pixel columns of a plot w units wide under the current transform.
size_t PlotColumns(NVGcontext* nvg, float w) {
    float xform[6] = {1, 0, 0, 1, 0, 0};
    nvgCurrentTransform(nvg, xform);
    const float scale = std::hypot(xform[0], xform[1]);
    const float columns = w * (scale > 0 ? scale : 1.0f);
    return columns >= 1 ? static_cast<size_t>(columns) : 1;
}

void PaintSlots(NVGcontext* nvg, const RepetitionSlotLayout& slots) {
    if (slots.count <= 0) {
        return;
    }
    nvgStrokeWidth(nvg, 1);
    nvgStrokeColor(nvg, nvgRGBA(128, 128, 128, 128));
    for (int32_t i = 0; i < slots.count; ++i) {
        nvgBeginPath(nvg);
        nvgRect(nvg, slots.firstX + slots.slotWidth * static_cast<float>(i), slots.top, slots.slotWidth,
                slots.height);
        nvgStroke(nvg);
    }
    if (slots.currentSlot >= 0) {
        char digit[12];
        std::snprintf(digit, sizeof(digit), "%d", slots.currentSlot + 1);
        nvgFontFace(nvg, "sans-bold");
        nvgFontSize(nvg, 48);
        nvgTextAlign(nvg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgFillColor(nvg, nvgRGBA(128, 128, 128, 128));
        nvgText(nvg, slots.digitX, slots.digitY, digit, nullptr);
    }
}

} // namespace

RepetitionSlotLayout LayoutRepetitionSlots(int32_t iterations, int32_t iteration, float x, float y, float w,
                                           float h) {
    RepetitionSlotLayout l;
    l.count = iterations;
    if (iterations <= 0) {
        return l;
    }
    l.slotWidth = (w - 80) / static_cast<float>(iterations);
    l.firstX = x + 40;
    l.top = y + 30;
    l.height = h - 90;
    if (iteration >= 0 && iteration < iterations) {
        l.currentSlot = iteration;
        l.digitX = l.firstX + l.slotWidth * static_cast<float>(iteration) + l.slotWidth / 2;
        l.digitY = y + 30 + h / 3;
    }
    return l;
}

std::vector<double> GroupBlockSpeeds(const std::vector<double>& blockSpeeds, size_t maxBars) {
    std::vector<double> bars;
    double least = 0, greatest = 0;
    GroupAndMeasure(blockSpeeds, maxBars, bars, least, greatest);
    return bars;
}

void NormalizeSeries(GraphSeries& series, double minimum, double maximum) {
    if (series.values.empty()) {
        return;
    }
    series.normalizedValues.clear();
    series.normalizedValues.reserve(series.values.size());
    const double range = maximum - minimum;
    for (const double v : series.values) {
        // An empty range (all values equal, or a failed run's zeros) has no scale: the bars lie flat.
        series.normalizedValues.push_back(range != 0 ? v / range - minimum / range : 0.0);
    }
}

void PaintBenchmarkGraph(NVGcontext* nvg, BenchmarkGraphData& data, uint64_t parentId, float x, float y,
                         float w, float h) {
    if (!data.runStarted || data.status == nullptr) {
        return;
    }
    BenchmarkStatus& status = *data.status;

    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, y, w, h, 8);
    nvgFillPaint(nvg, nvgLinearGradient(nvg, x, y, x, y + h, ScaledThemeColor(kThemeBody, 0.8f),
                                        ScaledThemeColor(kThemeBody, 0.4f)));
    nvgFill(nvg);

    const auto iterations = static_cast<int32_t>(status.parameters.iterations);
    const size_t groups = std::max<size_t>(1, PlotColumns(nvg, w - 2 * data.blockSpeedGraph.paddingX) / 2);

    std::vector<double> writeBars, readBars, writeMBps, readMBps;
    double least = std::numeric_limits<double>::infinity();
    double greatest = -std::numeric_limits<double>::infinity();
    int32_t iteration = -1;
    bool noFinishedRepetition = true;
    {
        // The workers write the lists and the live record under this lock; the lists keep their size
        // for the whole run, so reading them in place under it is safe and costs one pass.
        std::lock_guard<std::mutex> lock(status.mutex);
        if (data.progress != nullptr) {
            iteration = data.progress->iteration;
        }
        noFinishedRepetition = status.writeResults.empty();
        if (data.showBlockSpeeds) {
            const uint64_t buffSize = status.parameters.buffSize;
            GroupAndMeasure(status.writeBlockSpeeds, groups, writeBars, least, greatest,
                            UnmeasuredPassBlocks(status.writeResults, status.stopped, buffSize));
            GroupAndMeasure(status.readBlockSpeeds, groups, readBars, least, greatest,
                            UnmeasuredPassBlocks(status.readResults, status.stopped, buffSize));
            if (status.writeBlockSpeeds.empty() || status.readBlockSpeeds.empty()) {
                least = std::min(least, 0.0); // a series without values counts 0
                greatest = std::max(greatest, 0.0);
            }
        }
        if (data.showIterationSpeeds) {
            writeMBps =
                DrawnPassSpeeds(status.writeResults, false, status.stopped, status.parameters.buffSize);
            readMBps = DrawnPassSpeeds(status.readResults, true, status.stopped, status.parameters.buffSize);
        }
    }

    PaintSlots(nvg, LayoutRepetitionSlots(iterations, iteration, x, y, w, h));

    if (data.showBlockSpeeds) {
        GraphState& g = data.blockSpeedGraph;
        g.series.clear();
        g.pointCount = 0;
        if (noFinishedRepetition) {
            data.speedGraphPeak = 0; // each run starts a new scale
        }
        g.yAxisMin = least;
        g.yAxisMax = greatest;
        data.speedGraphPeak = std::max(data.speedGraphPeak, greatest);
        DoubleSlots(writeBars);
        DoubleSlots(readBars);
        GraphSeries write = MakeSeries("Write", nvgRGBA(192, 160, 0, 192), std::move(writeBars));
        GraphSeries read = MakeSeries("Read", nvgRGBA(0, 160, 192, 192), std::move(readBars));
        NormalizeSeries(write, 0, data.speedGraphPeak);
        NormalizeSeries(read, 0, data.speedGraphPeak);
        g.pointCount = write.values.size();
        g.series.push_back(std::move(read));
        g.series.push_back(std::move(write));
        AddGraphViewAt(&g, parentId, x, y - 10, w, h - 10);
    }

    if (data.showIterationSpeeds && !writeMBps.empty() && !readMBps.empty() && iterations > 0) {
        GraphState& g = data.iterationSpeedGraph;
        g.series.clear();
        g.pointCount = 0;
        // The range of the drawn passes (a pass not drawn is NaN and compares false).
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const auto* list : {&writeMBps, &readMBps}) {
            for (const double v : *list) {
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        }
        g.yAxisMin = std::isinf(lo) ? 0 : lo;
        g.yAxisMax = std::isinf(hi) ? 0 : hi;
        data.speedGraphPeak = std::max(data.speedGraphPeak, g.yAxisMax);
        const size_t finished = writeMBps.size();
        GraphSeries write = MakeSeries("", nvgRGBA(192, 160, 0, 192), std::move(writeMBps));
        GraphSeries read = MakeSeries("", nvgRGBA(0, 160, 192, 192), std::move(readMBps));
        NormalizeSeries(write, 0, data.speedGraphPeak);
        NormalizeSeries(read, 0, data.speedGraphPeak);
        g.pointCount = write.values.size();
        g.series.push_back(std::move(write));
        g.series.push_back(std::move(read));
        AddGraphViewAt(&g, parentId, x, y - 10,
                       w / static_cast<float>(iterations) * static_cast<float>(finished), h - 10);
    }
}

void AddBenchmarkGraph(BenchmarkGraphData* graphData, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("BenchmarkGraph", true);
    desc.data = graphData;
    desc.rect = rect;
    AddWidgetInWindow(desc, parentId);
}

void DrawBenchmarkGraphWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    auto* data = static_cast<BenchmarkGraphData*>(desc.data);
    NVGcontext* nvg = GetNvgContext();
    if (data == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintBenchmarkGraph(nvg, *data, desc.parentId, r[0], r[1], r[2], r[3]);
}
