#pragma once
// The one record of application state, held by value by the application object, and the functions
// over it that app_state.cpp defines (the disk list's replacement, the window size, the benchmark's stop).
//
// Threads (one rule for the whole record):
// - Every field belongs to the application thread, except the disk block (DiskListState), which
//   Calvera::enumerateDisks replaces under disksMutex on the discovery worker's thread
//   (DiskDiscoveryWorker, asked at start and by the framework's volumes-changed callback).
//   The application thread reads the disk block only while holding disksMutex (or works on a copy taken
//   under it); discovery itself runs outside the lock, and only the swap happens under it.
// - `progress` is rewritten by the benchmark's threads under the run's lock (status->mutex, see
//   benchmark/benchmark_records.h); `request.stopRequested` is atomic and read by the workers.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_records.h"
#include "app/settings_saver.h"
#include "app/volume_checks.h"
#include "app/window_states.h"
#include "benchmark/benchmark_records.h"
#include "disks/disk_records.h"
#include "toolkit/graph_state.h"
#include "toolkit/theme_store.h"

// The disk list and the strip's view of it; the bound data of "AllDisksInfo". Every field is guarded by
// disksMutex: enumerateDisks (the discovery worker's thread) writes disks, selectedDisk, disksLabel,
// labelFade and generation; the strip (application thread) writes selectedDisk, cardScroll, labelFade.
struct DiskListState {
    std::mutex disksMutex;     // not recursive; never held when a draw callback starts
    std::vector<Disk> disks;   // replaced whole by every discovery that finds a change
    uint64_t selectedDisk = 0; // index into disks of the disk under test; discovery keeps the disk
    int32_t cardScroll = 0;    // strip scroll in cards, 0 or negative; clamped when the list shrinks
    std::string disksLabel;    // "%lu Disk%s" of the last discovery
    float labelFade = 0;       // visibility of disksLabel; 2.0 after every discovery, lowered by the strip
    float labelFadeTime = 0;   // the strip's last run: application clock and toolkit frame (LowerLabelFade)
    uint64_t labelFadeFrame = 0;
    int32_t arrowImage = -1;  // image handle of the scroll arrows; set from the asset set after loading
    float arrowSize = 40;     // width and height of the scroll arrows
    uint64_t generation = 0;  // counts the replacements of disks (a list found unchanged is not one)
    uint64_t discoveries = 0; // counts every discovery that reached the list, changed or not
};

// Whether two discoveries found the same disks and volumes, in the same order: equal in every field a
// card, the volume dialog or a run's request shows, except what moves by itself (free space, SMART values)
// and what the program adds (time stamps, reports, choices).
bool SameDiskList(const std::vector<Disk>& shown, const std::vector<Disk>& fresh);
// The index in `fresh` of the disk with the identifier of `shown[selected]`; 0 when it is not there.
uint64_t SelectionAfterRediscovery(const std::vector<Disk>& shown, uint64_t selected,
                                   const std::vector<Disk>& fresh);
// The index of the disk's volume mounted at `path`; -1 when none is.
int32_t VolumeIndexByPath(const Disk& disk, const std::string& path);

// Swaps a freshly discovered list in under disksMutex: disksLabel, labelFade 2.0, generation + 1,
// cardScroll clamped to the new list. The selected disk stays selected by its identifier (the first disk
// only when it is gone); each disk that stays keeps its chosen test volume by mount point (its first
// qualifying one when that is gone) and its card's entry time. A list that is the same as the one shown
// (SameDiskList) changes nothing on screen: the records stay, only their free space is refreshed.
void ReplaceDiskList(DiskListState& list, std::vector<Disk> disks);

// The volume the main window tests on, for one disk.
struct TestVolumeChoice {
    int32_t index = -1;      // the volume the test details name; -1 when the disk has none to name
    std::string folder;      // where the run makes its test file; empty when Start is unavailable
    std::string unavailable; // why Start is unavailable, for the user; empty when folder is set
    bool checking = false;   // the choice waits for a volume's answer (unavailable says so)
};
// `refusalOf` tells why a volume cannot be tested (empty: it can; none: its answer is not in yet). The
// disk's selectedVolume is tested when it can be. A volume the user chose (volumeChosen) stays the one
// named even when it cannot be tested: nothing else is measured in its place, and `unavailable` says why.
// Otherwise the first volume that can be tested becomes selectedVolume; when none can, selectedVolume
// stays and `unavailable` gives the reason of the one named. A volume whose answer is not in stops the
// choice where it stands (`checking`, no folder): no volume after it is taken in its place meanwhile.
TestVolumeChoice ChooseTestVolume(Disk& disk,
                                  const std::function<std::optional<std::string>(const Volume&)>& refusalOf);

// "%lu Disk%s": "3 Disks", "1 Disk", "0 Disk".
std::string DiskCountLabel(size_t count);

struct AppState {
    AssetSet assets; // LoadAssets fills it in init; FreeAssets deletes the images in teardown
    // Inverse of the last drawn frame's interface transform (nanovg's 2x3 order): DrawFrameUi writes it,
    // Calvera::update maps the mouse through it.
    std::array<float, 6> inverseUiTransform = {1, 0, 0, 1, 0, 0};
    // When the left button's last press this frame sees was made (SecondsSinceStart), however late the
    // frame came; negative while none was, and then the frame's own time stands for it.
    float leftPressSeconds = -1.0f;
    int32_t lastMouseX = 0; // mouse of the previous frame in pixels
    int32_t lastMouseY = 0;
    float guiScale = 1.0f; // interface scale, the "GUIScale" setting
    // The scale asked for when the screen could not hold its window and guiScale was lowered to fit
    // (FitGuiScaleToScreen); 0 when guiScale is the one asked for. The settings file keeps the asked one.
    float guiScaleAsked = 0.0f;
    float baseWidth = 860.0f; // window size in interface units at scale 1
    float baseHeight = 620.0f;
    int32_t skipFrames = 0; // frames in which DrawFrameUi draws nothing; the settings window sets 1
    bool widgetsDemo =
        false;              // "--widgets-demo": the frame shows the toolkit's demo instead of the main window
    DiskListState diskList; // guarded by diskList.disksMutex (see above)
    GaugeState writeGauge{.label = "Write", .unit = "MBps"}; // the main window sets value and bytesMoved
    GaugeState readGauge{.label = "Read", .unit = "MBps"};
    // The results window's graph, rebuilt every frame it shows data.
    GraphState resultsGraph = [] {
        GraphState g;
        g.paddingX = 60;
        g.paddingY = 60;
        g.fillUnderLine = true;
        g.drawFrame = true;
        return g;
    }();
    // The next run's request; the parameters and main windows fill it. A running run reads it: its
    // texts and numbers are not changed while a run is active (only stopRequested is).
    BenchmarkParameters request;
    BenchmarkStatus* status = nullptr;         // the static run record, set at the first Start; not owned
    BenchmarkInterface::Result progress;       // live result written by the run under status->mutex
    nlohmann::json settingsJson;               // the settings file as last parsed
    std::vector<std::string> colorThemeValues; // every "ColorThemeValues" text, valid or not
    std::vector<ColorTheme> colorThemes;       // the valid themes only, in file order
    // For each entry of colorThemes, the index of its text in colorThemeValues, which is also the index
    // of its name in colorThemeNames: an invalid text before a valid one does not shift the names.
    std::vector<size_t> colorThemeTextIndex;
    std::vector<std::string> colorThemeNames; // the "ColorThemeNames" texts
    int32_t colorThemeIndex = -1;             // index into colorThemes; -1 until one is chosen
    // The user's settings file could not be read at start (or, unusable, could not be moved aside): it
    // is never written over, and changes last until the program ends. Said once, at the first save.
    bool settingsFileKept = false;
    bool settingsFileKeptSaid = false;
    // The settings file's writes, off the application thread (SaveSettings queues them).
    SettingsSaver settingsSaver;
    // Why the last change could not be saved before anything was written (SaveSettings); empty when it
    // was queued.
    std::string settingsRefusal;

    // Each window's own state between frames (see app/window_states.h).
    MainWindowState mainWindow;
    ParametersWindowState parametersWindow;
    SmartWindowState smartWindow;
    ResultsWindowState resultsWindow;
    SettingsWindowState settingsWindow;
    WidgetsDemoState widgetsDemoWindow;
    VolumeDialogState volumeDialog;
    VolumeTestChecks volumeChecks; // thread-safe; the main window keeps it current (keepCurrent)
    CardStripState cardStrip{&volumeDialog, &volumeChecks}; // its cards open volumeDialog
};

// Asks a running benchmark to stop and waits until its task has ended; at once when none runs.
// Application thread (the run's future belongs to it).
void StopRunningBenchmark(AppState& state);

// The first step of leaving, which waits for nothing: asks a running benchmark to stop and starts the
// removal of its test file now (on a thread of its own: while a transfer stuck in the kernel holds the
// file, its removal waits for it too), so that no file is left once the kernel gives the transfer back,
// however the process ends then. StopRunningBenchmark still waits for the run's end and that removal.
// Application thread.
void LeaveRunningBenchmark(AppState& state);

// The window size in pixels for the state's interface scale: base size times guiScale in single
// precision, truncated toward zero (860 x 620 at 1.0, 645 x 465 at 0.75, 1290 x 930 at 1.5).
std::array<int32_t, 2> InitialWindowSize(const AppState& state);

// Keeps the window within the screen: when the window of the state's scale would be wider or taller
// than a screen of the given size in pixels, the scale becomes the largest one in hundredths whose
// window fits, with a message on standard output, and the scale asked for is kept in guiScaleAsked
// for the settings file (0 there when the scale fits). An unknown screen size (0) changes nothing.
// True when the scale was lowered.
bool FitGuiScaleToScreen(AppState& state, int32_t screenWidth, int32_t screenHeight);
