#pragma once
// What each window keeps from one frame to the next: one record per window, held by AppState (one
// member each), so a fresh AppState is a program whose windows have never been shown. Application
// thread only, except where a field says otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_records.h"
#include "benchmark/parameter_ranges.h"
#include "common/background_job.h"
#include "disks/smart_report.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_view_state.h"
#include "toolkit/widget_desc.h"

// The main window: its place, which sub-windows show, and the bar graph's bound data.
struct MainWindowState {
    bool rectSet = false;
    std::array<float, 4> mainWindowRect = {0, 0, 0, 0};
    bool mainWindowVisible = true; // its close button clears it: the program ends through the exit path
    bool smartWindowVisible = false;
    bool resultsWindowVisible = false;
    bool parametersWindowVisible = false;
    bool settingsWindowVisible = false;
    BenchmarkGraphData benchmarkGraphData;
    // When a click on the Start/Stop button last started or stopped a run (application seconds); long ago
    // at start.
    float startStopClickSeconds = -1e9f;
    // When the frames first saw the stop of the run under way asked for (application seconds); -1 while
    // none is asked.
    float stopSeenSeconds = -1;
    // Start was pressed while this volume (disk identifier, mount point) was being checked: the run starts
    // when its answer lets it. Empty when no press waits.
    std::string startWhenChecked;
    // Such a press was dropped because its volume went: what the line says meanwhile, and the volume the
    // details named then (the text goes once they name another, or a run starts).
    std::string startDroppedText;
    std::string startDroppedFor;
};

// A slider over a row of the parameter table, standing at its default.
inline SliderState DefaultParameterSlider(const ParameterRange& range) {
    return SliderState{.minimum = static_cast<float>(range.minimum),
                       .maximum = static_cast<float>(range.maximum),
                       .step = static_cast<float>(range.step),
                       .value = static_cast<float>(range.defaultValue)};
}

// The benchmark parameters window.
struct ParametersWindowState {
    bool rectSet = false;
    GuiRect rect{};
    // One slider per row of the parameter table, in its order.
    std::array<SliderState, kParameterRanges.size()> sliders = [] {
        std::array<SliderState, kParameterRanges.size()> s{};
        for (size_t i = 0; i < s.size(); ++i) {
            s[i] = DefaultParameterSlider(kParameterRanges[i]);
        }
        return s;
    }();
    // What the check box shows while a run reads the request's flag; it is drawn later in the frame,
    // so it lives here rather than on the window function's stack.
    bool shownRandomAccess = false;
};

// A text view that only shows its text (the SMART report, a run's failure).
inline TextViewState ReadOnlyTextView() {
    TextViewState view;
    view.readOnly = true;
    return view;
}

// An export's file save on a thread of its own (app/background_save.h).
class BackgroundSave;

// Which disk record a SMART read is for: a record of another discovery, or another disk at the same
// index, never receives it.
struct DiskRecordKey {
    uint64_t generation = 0;
    size_t index = 0;
    std::string identifier;
};

// The SMART status window.
struct SmartWindowState {
    bool rectSet = false;
    GuiRect rect{};
    TextViewState smartTextView = ReadOnlyTextView();
    BackgroundJob<SMARTReport> reading; // the read in progress or finished and not yet stored
    DiskRecordKey readingFor;
    std::string exportFailure; // why the last export wrote nothing; empty once an export succeeds
    std::string
        exportFailureDisk; // identifier of the disk whose report it was: another disk does not show it
    std::shared_ptr<BackgroundSave> exporting; // the export being written; Export waits until it ends
    std::string exportingDisk;                 // identifier of the disk whose report it writes
    // What went wrong with the SMART tool in the reads of the disk list of that generation, by disk
    // identifier (a time-out, an error status); a new disk list starts without any.
    std::map<std::string, std::string> toolProblems;
    uint64_t toolProblemsGeneration = 0;
};

// The results window.
struct ResultsWindowState {
    bool rectSet = false;
    GuiRect rect{};
    SliderState scaleYSlider{.minimum = 0, .maximum = 15000, .step = 1, .value = 0};
    TextViewState failureView = ReadOnlyTextView(); // why the last run gave no results
    std::string exportFailure;  // why the last export wrote nothing; empty once an export succeeds
    float exportFailureRun = 0; // startTime of the run whose export failed: another run does not show it
    std::shared_ptr<BackgroundSave> exporting; // the export being written; Export waits until it ends
    float exportingRun = 0;                    // startTime of the run whose document it writes
};

// The settings window.
struct SettingsWindowState {
    bool rectSet = false;
    GuiRect rect{};
};

// The toolkit's widgets demo ("--widgets-demo").
struct WidgetsDemoState {
    GuiRect demoRect{120, 120, 500, 400};
    bool demoShown = true;
    std::vector<std::string> effects; // made on the first call
    uint64_t selectedEffect = 1;
    std::string email = "ravo@veltrim.io"; // 15 characters
    std::string password;
    bool remember = true;
    SliderState diameter{.minimum = 100, .maximum = 200, .step = 0.5f, .value = 150};
    TextViewState summary{
        .text = "This is longer chunk of text (123456789).   \n  \n  Would have used lorem ipsum "
                "but she    was busy jumping over the lazy dog with the fox and all the men who "
                "came to the aid of the party."};
    GuiRect confirmRect{0, 0, 240, 120};
    bool confirmShown = false;
    GuiRect helloRect{540, 400, 240, 240};
    bool helloShown = true;
};
