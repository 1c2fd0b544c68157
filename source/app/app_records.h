#pragma once
// Plain records shared by the application core, its widget types and its screens. Value types only;
// who writes and reads each shared field is said where AppState holds it (app/app_state.h).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/easing.h"
#include "benchmark/benchmark_records.h"
#include "disks/disk_records.h"
#include "toolkit/graph_state.h"
#include "toolkit/widget_desc.h"

// Bound data of a "SpeedGauge". Application thread only: the main window writes value and bytesMoved
// before the frame is drawn, the gauge's painter moves shownValue.
struct GaugeState {
    std::string label;       // name under the value: "Write" or "Read"
    std::string unit;        // "MBps"
    float value = 0;         // speed to show in MB/s (the middle number)
    float maximum = 5000;    // full-scale speed
    uint64_t bytesMoved = 0; // bytes moved by the running pass; 0 while none runs (no byte line)
    float shownValue = 0;    // speed the needle shows; follows value by a tenth per drawn frame
    // No speed to show (the last pass of this kind failed or was stopped, or none was measured): the
    // middle number is left out while the needle falls back to value.
    bool noFigure = false;
};

// One of the benchmark graph's two graphs: the bars of the blocks (style 1, framed) or the line of the
// repetitions (style 0, no frame); 40 units of padding, nothing filled under the line.
inline GraphState BenchmarkSpeedGraph(int32_t style, bool drawFrame) {
    GraphState g;
    g.style = style;
    g.paddingX = 40;
    g.paddingY = 40;
    g.fillUnderLine = false;
    g.drawFrame = drawFrame;
    return g;
}

// Bound data of "BenchmarkGraph". Application thread only; the main window refreshes both pointers every
// frame. What they point to is written by the run's threads: read it under status->mutex.
struct BenchmarkGraphData {
    BenchmarkStatus* status = nullptr;              // the run in progress or last finished; not owned
    BenchmarkInterface::Result* progress = nullptr; // the live result (AppState::progress); not owned
    bool runStarted = false;                        // Start was pressed and the run not yet seen to end
    bool showBlockSpeeds = true;                    // per-block bar graph
    bool showIterationSpeeds = false;               // per-repetition line graph
    // The two graphs the widget fills every frame, and the largest speed of the current run, which
    // both share as their scale.
    GraphState blockSpeedGraph = BenchmarkSpeedGraph(1, true);
    GraphState iterationSpeedGraph = BenchmarkSpeedGraph(0, false);
    double speedGraphPeak = 0;
};

// Where the benchmark graph's repetition slots and the running repetition's digit stand, in absolute
// interface units. Slot i is (firstX + slotWidth * i, top, slotWidth, height).
struct RepetitionSlotLayout {
    int32_t count = 0;        // the run's iterations; no slot when 0 or below
    float slotWidth = 0;      // (w - 80) / count
    float firstX = 0;         // x + 40
    float top = 0;            // y + 30
    float height = 0;         // h - 90
    int32_t currentSlot = -1; // slot of progress.iteration, -1 when it lies outside the slots
    float digitX = 0;         // centre of the digit currentSlot + 1
    float digitY = 0;
};

// The interface's fonts and images as the vector-graphics context knows them. Written by LoadAssets in
// Calvera::init, read by every painter on the application thread.
struct AssetSet {
    int32_t sansFont = -1;          // "sans"; -1 when not loaded
    int32_t sansBoldFont = -1;      // "sans-bold"
    int32_t iconsFont = -1;         // "icons"
    int32_t custom1Font = -1;       // "custom1"
    int32_t iconsFallbackFont = -1; // fallback of "icons" for the code points its font lacks
    std::array<int32_t, 12> images = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}; // -1 = none
    // Font files stay owned here until the context is deleted (the context reads them in place);
    // AppState outlives Calvera::teardown, which deletes the context.
    std::vector<std::vector<uint8_t>> fontData;
};

// Indices into AssetSet::images of the four interface images. The screens take their image handles
// from these entries, never from fixed handle numbers.
enum AssetImage : int32_t {
    kHeaderImage = 0,     // header picture behind the disk strip, drawn at 860 x 350
    kBottomBarImage = 1,  // 8 x 8 tile of the bottom bar and the theme preview
    kThemeArrowImage = 2, // the settings window's theme arrows
    kStripArrowImage = 3, // the disk strip's scroll arrows
};

// What the volume dialog shows of the run's check of its volume (VolumeTestChecks' answer).
struct VolumeCheckView {
    bool checking = false;             // no answer for the current test file size is in yet
    std::string refusal;               // why it cannot be tested; empty when it can, and while checking
    std::optional<uint64_t> freeBytes; // what the running user may fill there, as that check measured it
};

// The volume details dialog's own copy of what it shows: the disk list may be replaced (and its
// records destroyed) while the dialog is still drawn later in the frame. Application thread only.
struct VolumeDialogState {
    bool hasVolume = false;         // a volume button was clicked, and that volume is still listed
    Volume dialogVolume;            // copy of the clicked volume
    VolumeCheckView check;          // what the run's check found for it, at the current size; a copy
    std::string diskIdentifier;     // identifier of the disk it belongs to; the choice applies only there
    int32_t dialogVolumeIndex = -1; // its index in that disk's volumes, bounds-checked before use
    uint64_t listGeneration = 0; // DiskListState::generation it was found in; on another it is sought again
    bool volumeDialogVisible = true;
    float detailsScroll = 0; // how far the details are scrolled when they are taller than the dialog's room
    bool rectSet = false;    // volumeDialogRect was set at the first showing
    std::array<float, 4> volumeDialogRect = {0, 0, 0, 0}; // x, y, width, height
};

// A card's running animation, in the parent window's coordinates.
struct CardAnimation {
    GuiRect from{};
    GuiRect to{};
    float start = 0; // SecondsSinceStart at which it begins
    float duration = 0.2f;
    EaseType easing = QuadIn;
};

class VolumeTestChecks;

// The card strip's own state; the second bound object of "AllDisksInfo" and of the cards it adds.
// Application thread only, touched while the strip holds disksMutex.
struct CardStripState {
    explicit CardStripState(VolumeDialogState* dialog = nullptr, VolumeTestChecks* checks = nullptr)
        : dialog(dialog), checks(checks) {}

    std::unordered_map<std::string, CardAnimation> animations; // keyed by disk identifier; never removed
    // First volume shown in a card's list of more than four volumes, keyed by disk identifier; limited
    // to the disk's list every time the card is drawn.
    std::unordered_map<std::string, int32_t> volumeListTop;
    // DiskListState::generation as the strip read it at the start of its current run; the volume
    // buttons stamp it on the dialog's state when clicked.
    uint64_t listGeneration = 0;
    VolumeDialogState* dialog = nullptr; // the volume dialog its cards open; not owned
    VolumeTestChecks* checks = nullptr;  // whether volumes can be tested; the dialog checks anew on opening
                                         // (app/volume_checks.h); not owned
};

// The performance guidelines: speed in MB/s to label, in ascending order of speed.
using PerformanceGuidelineTable = std::map<float, std::string>;
