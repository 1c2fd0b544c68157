// The main window: disk strip or live graph, test details, gauges, progress, the five buttons, and the
// four sub-windows. Application thread only.
//
// Reads across threads, and how each is made safe:
// - The disk block is read only while holding disksMutex (one short section per frame copies what the
//   buttons and the request need).
// - The live progress and the kept results are read in place under the run's lock, without a copy.
// - The request's texts are rewritten only while no run is active: a running run reads them.
#include "app/windows/windows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/easing.h"
#include "app/run_outcome.h"
#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "benchmark/benchmark_run.h"
#include "benchmark/test_folder_check.h"
#include "common/app_clock.h"
#include "entry/entry.h"
#include "toolkit/gui.h"

namespace {

// The line above the buttons after a press of Start while the volume is being checked.
constexpr const char* kStartWhenCheckedText = "Checking the volume... the benchmark starts when it is done";

constexpr NVGcolor kGreyButton{{{32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1.0f}}};

// What the frame needs of the selected disk, copied under disksMutex.
struct SelectedDiskView {
    bool present = false;
    std::string folder;
    std::string unavailable; // why Start is unavailable while idle; empty when a folder was found
    bool checking = false;   // the named volume's answer is not in yet: Start waits for it
    std::string named; // the volume the details name (disk identifier, mount point); for a waiting Start
    std::string smartStatus;
};

// Steps through the selected disk: picks the test folder and, while no run uses the request, keeps the
// request's disk and volume texts in step with the selection.
SelectedDiskView ReadSelectedDisk(AppState& state, bool running) {
    SelectedDiskView view;
    DiskListState& list = state.diskList;
    std::lock_guard<std::mutex> lock(list.disksMutex);
    if (list.selectedDisk >= list.disks.size()) {
        view.unavailable = list.disks.empty() ? "No disk was found to test on" : "";
        return view; // no selected disk: the request keeps its texts, Start and SMART stay disabled
    }
    Disk& disk = list.disks[list.selectedDisk];
    view.present = true;
    view.smartStatus = disk.SMARTStatus;
    if (running) {
        return view; // the run's volume is the one chosen at Start; nothing is checked meanwhile
    }
    // The last answers of the run's own check, found off this thread after a discovery, a new test file
    // size, or the dialog's opening: nothing here waits on a disk.
    VolumeTestChecks& checks = state.volumeChecks;
    checks.keepCurrent(list.discoveries, TestFileBytes(state.request));
    const TestVolumeChoice choice =
        ChooseTestVolume(disk, [&checks](const Volume& v) { return checks.refusal(v); });
    view.folder = choice.folder;
    view.unavailable = choice.unavailable;
    view.checking = choice.checking;
    BenchmarkParameters& request = state.request;
    request.diskIdentifier = disk.identifier;
    request.diskJson = disk.json;
    // The volume the details name is the one Start measures (a path match could name another volume of
    // a nested mount).
    const int32_t index = choice.index;
    if (index >= 0 && static_cast<size_t>(index) < disk.volumes.size()) {
        request.volumeName = disk.volumes[static_cast<size_t>(index)].name;
        request.volumeJson = disk.volumes[static_cast<size_t>(index)].json;
        view.named = disk.identifier + "\n" + disk.volumes[static_cast<size_t>(index)].path;
    } else {
        request.volumeName.clear();
        request.volumeJson.clear();
    }
    return view;
}

void StartRun(AppState& state, MainWindowState& m, const std::string& folder, float seconds) {
    ResetProgress(state.progress, 0); // no run is active: nobody else writes it now
    state.writeGauge.value = 0;
    state.readGauge.value = 0;
    state.request.stopRequested = false;
    state.request.benchmarkFolder = folder;
    if (state.status != nullptr) {
        // The last run's document and server id belong to that run: a stopped or failed new run must
        // not offer them for export or comparison.
        std::lock_guard<std::mutex> lock(state.status->mutex);
        state.status->resultsJson.clear();
        state.status->serverId.clear();
    }
    state.status = &RunWriteAndReadBenchmarks(state.request, state.progress);
    state.status->parameters.statusText = "Starting...";
    state.status->startTime = seconds;
    m.benchmarkGraphData.runStarted = true;
}

constexpr int32_t kGearIcon = 0x2699;

// The settings button's left edge: W - 30 at the window's right edge, or as much further left as keeps its
// icon, which is wider than the button, wholly in the window (one unit more for the glyph's snapping to
// whole pixels where it is drawn).
float GearButtonX(float W) {
    constexpr float kSize = 30;
    NVGcontext* nvg = GetNvgContext();
    if (nvg == nullptr) {
        return W - kSize;
    }
    return std::min(W - kSize, W - kSize / 2 - ButtonIconReach(nvg, kGearIcon, kSize) - 1);
}

} // namespace

std::string FitReasonLine(const std::string& text, float fontSize, float width) {
    NVGcontext* nvg = GetNvgContext();
    if (nvg == nullptr) {
        return text;
    }
    nvgSave(nvg);
    nvgFontFace(nvg, "sans");
    nvgFontSize(nvg, fontSize);
    std::string fitted = app_widgets::FitTextFromRight(nvg, text, width);
    nvgRestore(nvg);
    return fitted;
}

std::string SelectTestVolumePath(Disk& disk, const std::function<std::string(const Volume&)>& refusalOf) {
    return ChooseTestVolume(disk, [&](const Volume& v) { return std::optional<std::string>(refusalOf(v)); })
        .folder;
}

bool IsSecondClickOf(float clickSeconds, float firstSeconds) {
    return clickSeconds >= firstSeconds && clickSeconds - firstSeconds < kDoubleClickSeconds;
}

float ProgressPercent(const BenchmarkInterface::Result& progress, uint64_t iterations, uint64_t fileSize) {
    if (iterations == 0) {
        return 0.0f;
    }
    const float d = 100.0f / static_cast<float>(iterations);
    float p = static_cast<float>(progress.iteration) * d;
    // A pass's share: the added term in double precision, the sum rounded back to single.
    const auto share = [&](uint64_t bytes) {
        return fileSize == 0 ? 0.0 : static_cast<double>(d) * (static_cast<double>(bytes) / fileSize) * 0.5;
    };
    if (progress.writeMBps > 0) {
        p = static_cast<float>(p + share(progress.bytesWritten));
    }
    if (progress.readMBps > 0) {
        p = static_cast<float>(p + share(progress.bytesRead) + 5.0);
    }
    return p;
}

std::string ProgressText(float percent) {
    char text[100];
    std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(percent));
    return text;
}

void DrawMainWindow(AppState& state, float W, float H, float seconds) {
    MainWindowState& m = state.mainWindow;
    if (!m.rectSet) {
        m.mainWindowRect = {0, 0, W, 620};
        m.rectSet = true;
    }
    AddWindow("Ravo Pelmarin", &m.mainWindowRect, &m.mainWindowVisible,
              MoveHostWindow | Draggable | CloseButton, nvgRGBA(28, 30, 34, 255));

    const bool running = state.status != nullptr && IsBenchmarkRunActive(*state.status);

    if (!m.mainWindowVisible) {
        // Closed: the framework's exit path ends the loop at once, even while a run waits for the disk;
        // teardown stops the run, removes its test file and the process exits with 0 from the main thread.
        state.request.stopRequested = true;
        entry::exitRequested() = true;
        return;
    }

    const int32_t headerImage = state.assets.images[kHeaderImage];
    if (headerImage > 0) {
        AddImage(headerImage, 0, GuiRect{0, 0, W, 350}, GuiRect{0, 0, W, 350});
    }
    const WindowRecord* top = GetTopWindow();
    const uint64_t parent = top != nullptr ? top->id : 0;

    BenchmarkGraphData& graph = m.benchmarkGraphData;
    graph.status = state.status;
    graph.progress = &state.progress;

    // Upper area: the disk strip while idle, else the live graph sliding up from behind the bottom bar.
    if (!running && !graph.runStarted) {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        AddAllDisksInfo(&state.diskList, &state.cardStrip, parent, GuiRect{0, 40, W, 310});
    } else {
        const float startTime = state.status != nullptr ? state.status->startTime : seconds;
        const float t = std::clamp((seconds - startTime) / 0.2f, 0.0f, 1.0f);
        const GuiRect rect{Ease(20, 20, QuadIn, t), Ease(320, 40, QuadIn, t), Ease(W - 40, W - 40, QuadIn, t),
                           Ease(320, 320, QuadIn, t)};
        AddBenchmarkGraph(&graph, parent, rect);
        if (!graph.runStarted && running) {
            state.request.stopRequested = true;
        }
        if (!running) {
            graph.runStarted = false;
            m.resultsWindowVisible = true; // a started run has ended by itself
        }
    }

    AddCustomBottomBar(state.assets.images[kBottomBarImage], parent, GuiRect{0, 40, W, 310});

    const SelectedDiskView disk = ReadSelectedDisk(state, running);

    BenchmarkParameters* details = (!running && !graph.runStarted) || state.status == nullptr
                                       ? &state.request
                                       : &state.status->parameters;
    AddTestInfo(details, parent, GuiRect{305, 350, 250, 190});

    // The gauges follow the run: the rate so far of the pass running now, else of the last kept pass of its
    // kind when that one measured the disk (a pass shorter than a frame is then still shown). A pass
    // that failed or was stopped leaves no speed on its gauge: it shows no figure, its needle falls back.
    // Read in place under the run's lock, with no copy of the run: this runs every frame, idle ones too.
    bool runHasReasons = false;
    if (state.status != nullptr) {
        BenchmarkStatus& status = *state.status;
        const BenchmarkParameters& run = status.parameters;
        float percent = 0;
        {
            std::lock_guard<std::mutex> lock(status.mutex);
            // Read under the lock: no block the live record counts can end after it.
            const auto now = std::chrono::steady_clock::now();
            for (const bool read : {false, true}) {
                GaugeState& gauge = read ? state.readGauge : state.writeGauge;
                const GaugeReading reading =
                    ReadGauge(state.progress, read ? status.readResults : status.writeResults, status.stopped,
                              read, running, run.buffSize, now);
                gauge.value = reading.value;
                gauge.noFigure = !reading.figure;
                gauge.bytesMoved = reading.bytesMoved;
            }
            if (running) {
                percent = ProgressPercent(state.progress, run.iterations, run.fileSize);
            } else {
                // A run that is not a good one has reasons to show in the results window.
                runHasReasons =
                    !IsGoodRun(status.stopped, status.runError, status.writeResults, status.readResults);
            }
        }
        if (running) {
            status.parameters.statusText = ProgressText(percent);
        }
    } else {
        state.writeGauge.bytesMoved = 0;
        state.readGauge.bytesMoved = 0;
    }

    AddSpeedGauge(&state.writeGauge, parent, GuiRect{40, 330, 150, 150});
    AddSpeedGauge(&state.readGauge, parent, GuiRect{600, 330, 150, 150});

    const bool canStart = !running && !disk.folder.empty();
    const bool smartEnabled = disk.present && disk.smartStatus == "Verified";
    // A finished run that has something to say (a failed or stopped pass, a refusal) can show it again.
    const bool resultsEnabled = (state.writeGauge.value > 0 && state.readGauge.value > 0) || runHasReasons;

    if (state.request.stopRequested && state.status != nullptr) {
        // A stop ends the run after the blocks in flight; a block that the disk holds for longer than
        // a moment is said, so that a slow stop is not taken for a frozen program.
        if (!running) {
            m.stopSeenSeconds = -1;
        } else if (m.stopSeenSeconds < 0) {
            m.stopSeenSeconds = seconds;
        }
        constexpr float kStopWaitSeconds = 1.0f;
        const bool waiting = running && seconds - m.stopSeenSeconds >= kStopWaitSeconds;
        state.status->parameters.statusText = waiting ? "Waiting for the disk" : "Stopping...";
    } else {
        m.stopSeenSeconds = -1;
    }

    const NVGcolor click = ThemeColor(kThemeClick);
    const NVGcolor accent = ThemeColor(kThemeAccent);
    const auto fill = [&](bool enabled) { return enabled ? click : kGreyButton; };

    // While the volume is being checked Start stays pressable: the press waits for the answer.
    const bool startStopEnabled = running || canStart || disk.checking;
    if (AddButton(running ? "Stop benchmark" : "Start benchmark", startStopEnabled, running ? 0x25A0 : 0x25B6,
                  0, parent, GuiRect{20, 560, 260, 40}, fill(startStopEnabled), 0)) {
        // Two clicks are told apart by when they were made, not by when the frames took them: under a
        // load a double-click's second click can reach a frame later than the double-click time.
        const float clickSeconds = state.leftPressSeconds >= 0 ? state.leftPressSeconds : seconds;
        if (IsSecondClickOf(clickSeconds, m.startStopClickSeconds)) {
            // The second click of a double-click on the button that has just changed under it.
        } else if (canStart) {
            StartRun(state, m, disk.folder, seconds);
            m.startStopClickSeconds = clickSeconds;
        } else if (!running && disk.checking) {
            m.startWhenChecked = disk.named;
            m.startDroppedText.clear();
            m.startStopClickSeconds = clickSeconds;
        } else if (state.status != nullptr) {
            state.request.stopRequested = true;
            graph.runStarted = false;
            m.startStopClickSeconds = clickSeconds;
        }
    }
    // A Start pressed while the volume was being checked: the run starts once the answer lets it, on the
    // volume named when Start was pressed (never on another put in its place meanwhile); a refusal or
    // another volume drops it, and the line says why.
    if (!m.startWhenChecked.empty() && !running && disk.named != m.startWhenChecked) {
        // The volume it waited for is gone (unmounted, or its disk) and the details name another: the press
        // is dropped, and the line says so for as long as they name that one.
        const size_t cut = m.startWhenChecked.find('\n');
        m.startDroppedText =
            "The volume at " +
            (cut == std::string::npos ? m.startWhenChecked : m.startWhenChecked.substr(cut + 1)) +
            " is gone: the benchmark did not start";
        m.startDroppedFor = disk.named;
        m.startWhenChecked.clear();
    }
    if (!m.startWhenChecked.empty() && (running || !disk.checking)) {
        if (!running && canStart && disk.named == m.startWhenChecked) {
            StartRun(state, m, disk.folder, seconds);
        }
        m.startWhenChecked.clear();
    }
    if (running || disk.named != m.startDroppedFor) {
        m.startDroppedText.clear();
    }
    // Why Start cannot be pressed, on the line between the test details and the buttons; the volume
    // dialog gives the whole reason when this line has to cut it.
    if (!running && !graph.runStarted &&
        (!m.startDroppedText.empty() || (!canStart && !disk.unavailable.empty()))) {
        constexpr float kReasonSize = 15;
        const std::string& reason = !m.startDroppedText.empty()   ? m.startDroppedText
                                    : !m.startWhenChecked.empty() ? std::string(kStartWhenCheckedText)
                                                                  : disk.unavailable;
        const std::string line = FitReasonLine(reason, kReasonSize, W - 40);
        AddLabel(line.c_str(), true, "sans", GuiRect{20, 541, W - 40, 18}, nvgRGBA(255, 176, 64, 255),
                 kReasonSize);
    }
    if (AddButton("SMART Status", smartEnabled, 0x1F4FD, 0, parent, GuiRect{300, 560, 260, 40},
                  fill(smartEnabled), 0)) {
        m.smartWindowVisible = true;
    }
    if (AddButton("Benchmark Results", resultsEnabled, 0x26A1, 0, parent, GuiRect{580, 560, 260, 40},
                  fill(resultsEnabled), 0)) {
        m.resultsWindowVisible = true;
    }
    if (!graph.runStarted && !running) {
        if (AddButton("Benchmark parameters", true, 0x1F6C7, 0, parent, GuiRect{W / 2 - 110, 365, 220, 30},
                      accent, 0)) {
            m.parametersWindowVisible = true;
        }
    }
    if (AddButton("", true, kGearIcon, 0, parent, GuiRect{GearButtonX(W), 350, 30, 30}, kGreyButton, 0)) {
        m.settingsWindowVisible = true;
    }

    // The top label: the version text in the title bar's right part, clear of the centred title.
    AddLabel(GetVersionText(), true, "sans", GuiRect{W - 230, 0, 220, 30}, accent, 18);

    DrawSmartWindow(state, &m.smartWindowVisible, W, H);
    DrawResultsWindow(state, &m.resultsWindowVisible, W, H);
    DrawParametersWindow(state, &m.parametersWindowVisible, W, H);
    DrawSettingsWindow(state, &m.settingsWindowVisible, W, H);

    if (GetKeyCode() == 27) {
        graph.runStarted = false;
        m.resultsWindowVisible = false;
        m.settingsWindowVisible = false;
        m.parametersWindowVisible = false;
        m.smartWindowVisible = false;
        state.volumeDialog.volumeDialogVisible = false;
    }
}
