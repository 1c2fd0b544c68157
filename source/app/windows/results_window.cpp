// The results window: every repetition's write and read speed over the performance guidelines, the
// y-axis stretch, the export of the results document and the comparison page. Application thread only.
//
// The run's results, its document and its server id are written by the run's and the upload's threads:
// the window reads them only from a snapshot taken under the run's lock, once per frame.
#include "app/windows/windows.h"

#include <algorithm>
#include <mutex>

#include "app/assets.h"
#include "app/widgets/app_widgets.h"
#include "benchmark/benchmark_run.h"
#include "dialogs/file_dialogs.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_view_state.h"
#include "upload/results_server.h"

namespace {

constexpr NVGcolor kGreyButton{{{32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1.0f}}};
constexpr NVGcolor kExportFailureColor{{{1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f}}};

GraphSeries MakeSeries(const char* name, NVGcolor colour) {
    GraphSeries series;
    series.name = name;
    series.colour = colour;
    return series;
}

bool AllPassesSucceeded(const BenchmarkSnapshot& run) {
    const auto ok = [](const BenchmarkInterface::Result& r) { return r.success; };
    return std::all_of(run.writeResults.begin(), run.writeResults.end(), ok) &&
           std::all_of(run.readResults.begin(), run.readResults.end(), ok);
}

// The engine's reason when the run was refused or a pass failed; empty for a good or stopped run (a
// pass cut short by the user's stop is not a failure).
std::string FailureText(const BenchmarkSnapshot& run) {
    if (!run.runError.empty()) {
        return "The benchmark could not run: " + run.runError;
    }
    if (run.stopped) {
        return {};
    }
    for (const auto* results : {&run.writeResults, &run.readResults}) {
        for (const BenchmarkInterface::Result& r : *results) {
            if (!r.success) {
                return "The benchmark failed: " +
                       (r.error.empty() ? std::string("a pass moved no data") : r.error);
            }
        }
    }
    return {};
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

ResultsYRange ComputeResultsYRange(const std::vector<double>& writeMBps, const std::vector<double>& readMBps,
                                   float sliderValue) {
    double top = 0;
    for (const auto* list : {&writeMBps, &readMBps}) {
        for (double v : *list) {
            top = std::max(top, v);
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
    if (*shown && !run.writeResults.empty() && !run.readResults.empty()) {
        graph.series.clear();
        for (const BenchmarkInterface::Result& r : run.writeResults) {
            write.values.push_back(r.writeMBps);
        }
        for (const BenchmarkInterface::Result& r : run.readResults) {
            read.values.push_back(r.readMBps);
        }
        const ResultsYRange range = ComputeResultsYRange(write.values, read.values, w.scaleYSlider.value);
        graph.yAxisMin = range.axisMin;
        w.scaleYSlider.minimum = range.sliderMinimum;
        w.scaleYSlider.maximum = range.sliderMaximum;
        w.scaleYSlider.value = range.sliderValue;
        AddSlider(&w.scaleYSlider, GuiRect{40, 465, 220, 30});
        AddLabel("Scale Y Axis", false, "sans", GuiRect{280, 465, 80, 30}, kGuiWhite, 18);
        graph.yAxisMax = range.axisMax;
        NormalizeSeries(write, graph.yAxisMin, graph.yAxisMax);
        NormalizeSeries(read, graph.yAxisMin, graph.yAxisMax);
        graph.pointCount = std::max(write.values.size(), read.values.size());
        graph.referenceSpeed = GuidelineReferenceSpeed(write.values, read.values);
        graph.series.push_back(std::move(read));
        graph.series.push_back(std::move(write));
        AddPerformanceGuidlines(&graph, 0, GuiRect{0, 0, 760, 440});
        AddGraphView(&graph, GuiRect{0, 0, 760, 440});
    } else if (*shown && !running) {
        // A refused or failed run says why, in the engine's words, where its graph would be.
        const std::string failure = FailureText(run);
        if (!failure.empty()) {
            w.failureView.text = failure;
            AddTextView(&w.failureView, GuiRect{20, 60, 720, 360});
        }
    }

    // Only a whole, good run is offered: every repetition it was started with (its own parameters: the
    // request may be edited for the next run meanwhile), every pass succeeded, not stopped, and its own
    // document (cleared at Start) already made.
    const bool goodRun = !running && !run.stopped && run.runError.empty() && AllPassesSucceeded(run);
    const bool canExport =
        goodRun && run.readResults.size() == status.parameters.iterations && !run.resultsJson.empty();
    const bool canCompare = goodRun && !run.serverId.empty();
    if (goodRun && run.resultsJson.empty() && !run.resultsJsonError.empty()) {
        // Export stays grey because the document could not be made: say why where it would be offered.
        const std::string why = "The results document could not be made: " + run.resultsJsonError;
        AddLabel(why.c_str(), false, "sans", GuiRect{20, 436, 720, 22}, kGuiWhite, 16);
    }

    if (AddButton("Export", canExport, 0xE715, 0, 0, GuiRect{400, 460, 160, 40},
                  canExport ? ThemeColor(kThemeClick) : kGreyButton, 0) &&
        canExport) {
        const std::string path = ShowSaveFileDialog(
            "Benchmark results for " + ExportDiskName(state, status.parameters.diskIdentifier) + ".json");
        if (!path.empty()) { // an empty path: the user cancelled
            std::string reason;
            if (!SaveFileContents(path, run.resultsJson.data(), run.resultsJson.size(), &reason)) {
                w.exportFailure = "Export failed: " + reason;
                w.exportFailureRun = status.startTime;
            } else {
                w.exportFailure.clear();
            }
        }
    }
    // Shown until the next export, between the graph and the buttons.
    if (!w.exportFailure.empty() && w.exportFailureRun != status.startTime) {
        w.exportFailure.clear();
    }
    if (!w.exportFailure.empty()) {
        AddLabel(w.exportFailure.c_str(), false, "sans", GuiRect{20, 438, 720, 22}, kExportFailureColor, 18);
    }
    if (AddButton("Compare", canCompare, 0x26C8, 0, 0, GuiRect{580, 460, 160, 40},
                  canCompare ? ThemeColor(kThemeClick) : kGreyButton, 0) &&
        canCompare) {
        OpenWebPage(ResultsCompareUrl(run.serverId));
    }
}
