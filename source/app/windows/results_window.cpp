// The results window: every repetition's write and read speed over the performance guidelines, the
// y-axis stretch, the export of the results document and the comparison page. Application thread only.
//
// The run's results, its document and its server id are written by the run's and the upload's threads:
// the window reads them only from a snapshot taken under the run's lock, once per frame.
#include "app/windows/windows.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "app/assets.h"
#include "app/background_save.h"
#include "app/run_outcome.h"
#include "app/widgets/app_widgets.h"
#include "benchmark/benchmark_run.h"
#include "dialogs/file_dialogs.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"
#include "toolkit/gui_context.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_view_state.h"
#include "upload/results_server.h"

namespace {

constexpr NVGcolor kGreyButton{{{32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1.0f}}};
constexpr NVGcolor kExportFailureColor{{{1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f}}};
constexpr NVGcolor kReasonColor = kExportFailureColor;
// Shown where an export's failure would be while its file is being written.
constexpr char kExportingText[] = "Exporting...";
constexpr NVGcolor kButtonReasonColor{{{200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f}}};
constexpr float kReasonLineHeight = 22;
constexpr float kReasonFontSize = 16;
constexpr float kReasonWidth = 720;

// Ends the last line of a reason cut short under the graph.
constexpr char kReasonCut[] = "\xE2\x80\xA6";

// The lines of one reason as they fit in `width` at the font size, broken between words; one line
// without a drawing context (nothing can be measured then).
std::vector<std::string> ReasonRows(const std::string& text, float fontSize, float width) {
    NVGcontext* nvg = GetNvgContext();
    if (nvg == nullptr) {
        return {text};
    }
    nvgSave(nvg);
    nvgFontFace(nvg, "sans");
    nvgFontSize(nvg, fontSize);
    nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    const std::vector<TextViewRow> breaks = BreakTextViewRows(nvg, text, width);
    nvgRestore(nvg);
    std::vector<std::string> rows;
    for (const TextViewRow& row : breaks) {
        size_t end = row.contentEnd;
        while (end > row.start && text[end - 1] == ' ') {
            --end; // the space a line was broken at
        }
        rows.push_back(text.substr(row.start, end - row.start));
    }
    if (rows.empty()) {
        rows.push_back(text);
    }
    return rows;
}

GraphSeries MakeSeries(const char* name, NVGcolor colour) {
    GraphSeries series;
    series.name = name;
    series.colour = colour;
    return series;
}

std::string ExportDiskName(AppState& state, const std::string& runDisk) {
    {
        DiskListState& list = state.diskList;
        std::lock_guard<std::mutex> lock(list.disksMutex);
        if (list.selectedDisk < list.disks.size()) {
            return list.disks[list.selectedDisk].name;
        }
    }
    return DiskNameById(runDisk, state); // no selected disk: name the file after the tested one
}

} // namespace

std::string DiskNameById(const std::string& identifier, AppState& state) {
    DiskListState& list = state.diskList;
    std::lock_guard<std::mutex> lock(list.disksMutex);
    for (const Disk& disk : list.disks) {
        if (disk.identifier == identifier) {
            return disk.name;
        }
    }
    return "Unknown(ejected?) device";
}

std::vector<std::string> ReasonLinesUnderGraph(const std::vector<std::vector<std::string>>& reasonRows,
                                               size_t noteLines) {
    const size_t room = kMaxReasonLines > noteLines ? kMaxReasonLines - noteLines : 1;
    std::vector<std::string> lines;
    size_t total = 0;
    for (const std::vector<std::string>& rows : reasonRows) {
        total += rows.size();
    }
    if (total <= room) {
        for (const std::vector<std::string>& rows : reasonRows) {
            lines.insert(lines.end(), rows.begin(), rows.end());
        }
        return lines;
    }
    if (reasonRows.size() == 1) {
        // One reason alone, longer than the room: as much of it as the room holds, its last line ending
        // with an ellipsis (there is no other reason to count).
        const std::vector<std::string>& rows = reasonRows.front();
        lines.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(room));
        lines.back() += kReasonCut;
        return lines;
    }
    // Whole reasons while they leave the last line free; the first one at least begins.
    size_t shown = 0;
    for (const std::vector<std::string>& rows : reasonRows) {
        if (lines.size() + rows.size() > room - 1) {
            if (shown == 0) {
                lines.insert(lines.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(room - 1));
                shown = 1;
            }
            break;
        }
        lines.insert(lines.end(), rows.begin(), rows.end());
        ++shown;
    }
    const size_t more = reasonRows.size() - shown;
    lines.push_back("and " + std::to_string(more) + (more == 1 ? " more reason" : " more reasons"));
    return lines;
}

ResultsYRange ComputeResultsYRange(const std::vector<double>& writeMBps, const std::vector<double>& readMBps,
                                   float sliderValue) {
    double top = 0;
    for (const auto* list : {&writeMBps, &readMBps}) {
        for (double v : *list) {
            if (std::isfinite(v)) { // a pass that is not drawn (NaN) does not set the scale
                top = std::max(top, v);
            }
        }
    }
    ResultsYRange range;
    range.axisMin = 0;
    range.sliderMinimum = static_cast<float>(top);
    // A run faster than the slider's fixed end would leave the end below the start.
    range.sliderMaximum = std::max(15000.0f, range.sliderMinimum);
    range.sliderValue = std::max(sliderValue, range.sliderMinimum);
    range.axisMax = static_cast<double>(std::max(range.sliderValue, static_cast<float>(top)));
    return range;
}

void DrawResultsWindow(AppState& state, bool* shown, float W, float H) {
    if (shown == nullptr || !*shown || state.status == nullptr) {
        return;
    }
    BenchmarkStatus& status = *state.status;
    ResultsWindowState& w = state.resultsWindow;
    const bool running = IsBenchmarkRunActive(status);
    const BenchmarkSnapshot run = SnapshotBenchmark(status, state.progress, false);

    const std::string title =
        "Results for " + DiskNameById(status.parameters.diskIdentifier, state) + " (MBps)";
    if (!w.rectSet) {
        w.rect = GuiRect{W / 2 - 380, H / 2 - 260, 760, 520};
        w.rectSet = true;
    }
    AddWindow(title.c_str(), &w.rect, shown, CloseButton | AlwaysOnTop | Modal,
              nvgScaleColorRGB(ThemeColor(kThemeBody), 0.7f));

    GraphSeries write = MakeSeries("Write", nvgRGBA(192, 160, 0, 255));
    GraphSeries read = MakeSeries("Read", nvgRGBA(0, 160, 192, 255));
    GraphState& graph = state.resultsGraph;
    const uint64_t buffSize = status.parameters.buffSize;
    // Only passes that measured the disk are drawn; a failed or stopped one keeps its place as a gap.
    write.values = DrawnPassSpeeds(run.writeResults, false, run.stopped, buffSize);
    read.values = DrawnPassSpeeds(run.readResults, true, run.stopped, buffSize);
    const bool hasCurve = HasDrawnSpeed(write.values) || HasDrawnSpeed(read.values);
    // Why passes show no speed, in the run's own words, once per reason; a run still going has none yet.
    const std::vector<std::string> reasons =
        running ? std::vector<std::string>{} : RunShortfallReasons(run, buffSize);
    // Said once per run by the engine where no counter of the disk could be used; the passes keep their
    // figures.
    const std::string unchecked = running ? std::string() : run.countersUnchecked;
    if (*shown && hasCurve) {
        graph.series.clear();
        const ResultsYRange range = ComputeResultsYRange(write.values, read.values, w.scaleYSlider.value);
        graph.yAxisMin = range.axisMin;
        w.scaleYSlider.minimum = range.sliderMinimum;
        w.scaleYSlider.maximum = range.sliderMaximum;
        w.scaleYSlider.value = range.sliderValue;
        AddSlider(&w.scaleYSlider, GuiRect{40, 465, 220, 30});
        AddLabel("Scale Y Axis", false, "sans", GuiRect{280, 465, 110, 30}, kGuiWhite, 18);
        graph.yAxisMax = range.axisMax;
        NormalizeSeries(write, graph.yAxisMin, graph.yAxisMax);
        NormalizeSeries(read, graph.yAxisMin, graph.yAxisMax);
        graph.pointCount = std::max(write.values.size(), read.values.size());
        graph.referenceSpeed = GuidelineReferenceSpeed(write.values, read.values);
        // A kind without one drawn pass has no curve, and so no legend entry.
        if (!HasDrawnSpeed(read.values)) {
            read.name.clear();
        }
        if (!HasDrawnSpeed(write.values)) {
            write.name.clear();
        }
        graph.series.push_back(std::move(read));
        graph.series.push_back(std::move(write));
        // The reasons stand under the graph, one line each, above the slider and the buttons, and under
        // them the note that the passes could not be checked against the disk's counters. A reason too
        // wide for the window goes on over the next line; at most kMaxReasonLines lines, so that the graph
        // keeps its height: beyond them one line says how many more reasons there are.
        std::vector<std::vector<std::string>> rows;
        rows.reserve(reasons.size());
        for (const std::string& reason : reasons) {
            rows.push_back(ReasonRows(reason, kReasonFontSize, kReasonWidth));
        }
        const std::vector<std::string> shown = ReasonLinesUnderGraph(rows, unchecked.empty() ? 0 : 1);
        const size_t lines = shown.size() + (unchecked.empty() ? 0 : 1);
        const float graphHeight = 440 - kReasonLineHeight * static_cast<float>(lines);
        graph.axisTextRows = GuidelineFigureRows(graph, 760, graphHeight);
        AddPerformanceGuidlines(&graph, 0, GuiRect{0, 0, 760, graphHeight});
        AddGraphView(&graph, GuiRect{0, 0, 760, graphHeight});
        for (size_t i = 0; i < shown.size(); ++i) {
            // The row that was given the ellipsis of a cut reason may have become too wide for it.
            const std::string line = FitReasonLine(shown[i], kReasonFontSize, kReasonWidth);
            AddLabel(line.c_str(), false, "sans",
                     GuiRect{20, graphHeight + kReasonLineHeight * i, kReasonWidth, 22}, kReasonColor,
                     kReasonFontSize);
        }
        if (!unchecked.empty()) {
            AddLabel(unchecked.c_str(), false, "sans",
                     GuiRect{20, graphHeight + kReasonLineHeight * shown.size(), 720, 22}, kButtonReasonColor,
                     14);
        }
    } else if (*shown && (!reasons.empty() || !unchecked.empty())) {
        // Nothing to draw: the reasons take the graph's place.
        std::string text;
        for (const std::string& reason : reasons) {
            text += (text.empty() ? "" : "\n") + reason;
        }
        if (!unchecked.empty()) {
            text += (text.empty() ? "" : "\n") + unchecked;
        }
        w.failureView.text = text;
        AddTextView(&w.failureView, GuiRect{20, 60, 720, 360});
    }

    // Only a whole, good run is offered: every repetition it was started with (its own parameters: the
    // request may be edited for the next run meanwhile), every pass measured the disk, and its own
    // document (cleared at Start) already made. Where a button would do nothing it is grey and says why.
    const bool goodRun = !running && IsGoodRun(run);
    const bool wholeRun = run.readResults.size() == status.parameters.iterations;
    const bool canExport = goodRun && wholeRun && !run.resultsJson.empty();
    const bool canCompare = goodRun && !run.serverId.empty();
    std::string notOffered; // why neither button can act for this run
    if (running) {
        notOffered = "The run is still going";
    } else if (!run.runError.empty()) {
        notOffered = "The run could not be made";
    } else if (!goodRun) {
        notOffered = run.stopped ? "The run was stopped" : "A pass failed";
    } else if (!wholeRun) {
        notOffered = "Not every repetition ran";
    }
    std::string exportWhy = notOffered;
    if (exportWhy.empty() && !canExport) {
        exportWhy = "No results document yet";
    }
    std::string compareWhy = notOffered;
    if (compareWhy.empty() && !canCompare) {
        compareWhy = run.uploadFailed ? "The upload failed" : "Not uploaded yet";
    }
    if (goodRun && run.resultsJson.empty() && !run.resultsJsonError.empty()) {
        // Export stays grey because the document could not be made: say why where it would be offered.
        const std::string why = "The results document could not be made: " + run.resultsJsonError;
        AddLabel(why.c_str(), false, "sans", GuiRect{20, 436, 720, 22}, kGuiWhite, 16);
        exportWhy = "No results document";
    }
    if (!canExport) {
        AddLabel(exportWhy.c_str(), true, "sans", GuiRect{400, 500, 160, 18}, kButtonReasonColor, 14);
    }
    if (!canCompare) {
        AddLabel(compareWhy.c_str(), true, "sans", GuiRect{580, 500, 160, 18}, kButtonReasonColor, 14);
    }

    // The file is written on a thread of its own (the chosen place may be a slow or stuck disk); its
    // outcome is taken here once it has come.
    if (w.exporting) {
        if (std::optional<std::string> failure = w.exporting->outcome()) {
            w.exportFailure = failure->empty() ? std::string() : "Export failed: " + *failure;
            w.exportFailureRun = w.exportingRun;
            w.exporting.reset();
        }
    }
    const bool exportBusy = w.exporting != nullptr; // a second export waits for the first to end
    const bool exportOffered = canExport && !exportBusy;
    if (AddButton("Export", exportOffered, 0xE715, 0, 0, GuiRect{400, 460, 160, 40},
                  exportOffered ? ThemeColor(kThemeClick) : kGreyButton, 0) &&
        exportOffered) {
        const std::string path = ShowSaveFileDialog(
            "Benchmark results for " + ExportDiskName(state, status.parameters.diskIdentifier) + ".json");
        if (!path.empty()) { // an empty path: the user cancelled
            std::string reason;
            w.exporting = BackgroundSave::Start(path, run.resultsJson, reason);
            w.exportingRun = status.startTime;
            if (!w.exporting) {
                w.exportFailure = "Export failed: " + reason;
                w.exportFailureRun = status.startTime;
            }
        }
    }
    // Shown until the next export, between the graph and the buttons.
    if (!w.exportFailure.empty() && w.exportFailureRun != status.startTime) {
        w.exportFailure.clear();
    }
    if (w.exporting) {
        AddLabel(kExportingText, false, "sans", GuiRect{20, 438, 720, 22}, kGuiWhite, 18);
    } else if (!w.exportFailure.empty()) {
        AddLabel(w.exportFailure.c_str(), false, "sans", GuiRect{20, 438, 720, 22}, kExportFailureColor, 18);
    }
    if (AddButton("Compare", canCompare, 0x26C8, 0, 0, GuiRect{580, 460, 160, 40},
                  canCompare ? ThemeColor(kThemeClick) : kGreyButton, 0) &&
        canCompare) {
        OpenWebPage(ResultsCompareUrl(run.serverId));
    }
}
