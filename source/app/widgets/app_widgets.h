#pragma once
// The application's widget types: disk cards and the volume dialog, the card strip, the speed gauges,
// test details and bottom bar, the benchmark bar graph and the performance guidelines. Application
// thread only. Widgets that a draw callback adds name their parent window explicitly (a callback runs
// when the toolkit finishes the frame, when "the latest window" is no longer the caller's).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_records.h"
#include "app/app_state.h"
#include "app/easing.h"
#include "nanovg.h"
#include "toolkit/graph_state.h"
#include "toolkit/widget_desc.h"

// Registers the eight types: "DiskInfo", "VolumeInfo", "AllDisksInfo", "CustomBottomBar", "TestInfo",
// "SpeedGauge", "BenchmarkGraph", "PerformanceGuidlines".
void RegisterAppWidgetTypes();

// The types' draw callbacks (WidgetDrawFn).
void DrawDiskInfoWidget(WidgetDesc& desc, bool hot, bool active);
void DrawVolumeInfoWidget(WidgetDesc& desc, bool hot, bool active);
void DrawAllDisksInfoWidget(WidgetDesc& desc, bool hot, bool active);
void DrawCustomBottomBarWidget(WidgetDesc& desc, bool hot, bool active);
void DrawTestInfoWidget(WidgetDesc& desc, bool hot, bool active);
void DrawSpeedGaugeWidget(WidgetDesc& desc, bool hot, bool active);
void DrawBenchmarkGraphWidget(WidgetDesc& desc, bool hot, bool active);
void DrawPerformanceGuidlinesWidget(WidgetDesc& desc, bool hot, bool active);

// Widget calls. Rectangles are relative to the parent window; parent 0 = the latest window (only for
// calls made outside draw callbacks).
// A disk card; when selected, its volume buttons open the strip's volume dialog (none without a strip).
void AddDiskInfo(Disk* disk, bool* selected, CardStripState* strip, uint64_t parentId, const GuiRect& rect);
// The volume's details and, when the check's refusal is not empty, that reason under them; both must last
// the frame.
// `shown` is the part of the rectangle drawn (relative to the window; zero: all of it): details taller than
// their room lie above or below it, scrolled.
bool AddVolumeInfo(Volume* volume, const VolumeCheckView* check, uint64_t parentId, const GuiRect& rect,
                   const GuiRect& shown = GuiRect{}); // AddWidget's result
// A window made inside a draw callback; returns its id, the parent of its widgets.
uint64_t AddNestedWindow(const char* title, GuiRect* rect, bool* visible, uint64_t flags, NVGcolor fillColor);
void AddAllDisksInfo(DiskListState* diskList, CardStripState* strip, uint64_t parentId, const GuiRect& rect);
void AddBenchmarkGraph(BenchmarkGraphData* graphData, uint64_t parentId, const GuiRect& rect);
void AddPerformanceGuidlines(GraphState* graph, uint64_t parentId, const GuiRect& rect);
void AddCustomBottomBar(int32_t image, uint64_t parentId, const GuiRect& rect);
void AddTestInfo(BenchmarkParameters* parameters, uint64_t parentId, const GuiRect& rect);
void AddSpeedGauge(GaugeState* gauge, uint64_t parentId, const GuiRect& rect);

// --- Disk card and volume dialog -------------------------------------------------------------------

// Draws one card (shadow, body, header band, title cut at 23 bytes, seven rows).
void PaintDiskCard(NVGcontext* nvg, const Disk& disk, bool selected, float x, float y, float w, float h);
// Draws a volume's six rows ("Can test:" is "No" when the check's refusal is not empty, "Checking..."
// while it is being checked) and the refusal wrapped to the width under them; no background.
void PaintVolumeInfo(NVGcontext* nvg, const Volume& volume, const VolumeCheckView& check, float x, float y,
                     float w);
// Height a test path takes under the rows, wrapped to width w, when it is too long for its row (0 when it
// fits there, and without nvg).
float VolumeTestPathHeight(NVGcontext* nvg, const std::string& path, float w);
// Height the refusal takes under the rows when wrapped to width w (0 for none; an estimate without nvg).
float VolumeRefusalHeight(NVGcontext* nvg, const std::string& refusal, float w);
// Adds the dialog for the kept volume; `check` is the run's own check of it: why it cannot be tested
// (empty when it can), its free space, or that it is being checked. The button is inert and the reason
// shown when it cannot; while it is being checked the volume can be chosen (Start waits for the answer).
// True in the frame "Use this volume for testing" was clicked.
bool ShowVolumeDialog(VolumeDialogState& dialog, const Volume& volume, bool* visible,
                      const VolumeCheckView& check);
// After the list has been replaced, keeps the dialog on its volume when its disk still has a volume at
// that mount point (with that volume's new record and index), else drops it. Call with disksMutex held.
void FollowVolumeDialog(VolumeDialogState& dialog, const DiskListState& list);

// One label and value row of a card or a details panel; baseline is relative to the panel's y.
struct InfoRow {
    const char* label;
    std::string value;
    float baseline;
};
std::vector<InfoRow> DiskCardRows(const Disk& disk); // "Disk id:" ... "SMART:"
// "File system:" ...; "Free space:" is the check's figure (the discovery's where the check measured none).
std::vector<InfoRow> VolumeInfoRows(const Volume& volume, const VolumeCheckView& check);
std::vector<InfoRow> TestInfoRows(const BenchmarkParameters& parameters); // "Status:" ... "File access:"

// The longest prefix of text of at most maxBytes bytes that ends on a UTF-8 character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);
inline constexpr size_t kDiskTitleBytes = 23;

// Id of volume button `index` of a disk, unique per disk and index even when volume names repeat.
uint64_t VolumeButtonId(const std::string& diskIdentifier, size_t index);

// The selected card's volume list: the design's four rows of buttons; a disk with more volumes shows four
// at a time from its list's top row (CardStripState::volumeListTop), with a scroll button beside the first
// and the last row and a track between them; the wheel over the list scrolls it by a row a notch.
inline constexpr size_t kVolumeRowsShown = 4;
// The top row limited to the list: 0 .. volumeCount - 4 (0 for four volumes or fewer).
int32_t ClampVolumeListTop(int64_t top, size_t volumeCount);
// Rectangles in the card's coordinates (absolute, as the card's callback has them): button of shown row
// `row` (180 x 24 at card x + 30, card y + 200 + 26 * row), the list's area with its scroll buttons, and
// the up or down scroll button (22 x 24 at card x + 214, beside the first or the last row).
GuiRect VolumeButtonRect(const GuiRect& card, size_t row);
GuiRect VolumeListRect(const GuiRect& card);
GuiRect VolumeScrollButtonRect(const GuiRect& card, bool up);
uint64_t VolumeScrollButtonId(const std::string& diskIdentifier, bool up);
void PaintVolumeListTrack(NVGcontext* nvg, const GuiRect& card, int32_t top, size_t volumeCount);

// --- Card strip ------------------------------------------------------------------------------------

// Restarts every card's animation toward its place for the current cardScroll (after an arrow click).
// Call with disksMutex held.
void LayoutDiskCards(DiskListState& diskList, CardStripState& strip);

enum class CardPlace { Selected, Other, Entry };
// Rectangle of the card of disk i at a place: x = 50 + 260 * (cardScroll + i); y 40 / 165 / 360.
GuiRect CardRect(CardPlace place, int32_t cardScroll, size_t i);
// The animation's rectangle at time now (t clamped to 0 .. 1, eased per component).
GuiRect AnimatedCardRect(const CardAnimation& animation, float now);

struct StripArrows {
    bool left = false;  // cards lie left of the first place
    bool right = false; // more than three cards from the first visible one on
};
StripArrows StripArrowsShown(size_t diskCount, int32_t cardScroll);
// cardScroll limited to the list: between -(diskCount - 3) and 0 (0 with three disks or fewer).
int32_t ClampCardScroll(int32_t cardScroll, size_t diskCount);
// Alpha of the disk-count label: labelFade capped at 1 (0 when not positive).
float DiskLabelAlpha(float labelFade);

// Lowers labelFade (while positive) by 1.2 a second of the application clock, the design's 0.02 a
// frame at 60 frames a second, and records `now` and the toolkit frame. After frames in which the
// strip did not run it lowers by one design frame only. Called by the strip once per run, under the lock.
void LowerLabelFade(DiskListState& list, float now, uint64_t frame);

// --- Speed gauge, test details, bottom bar ---------------------------------------------------------

// Draws the dial and moves gauge.shownValue one step toward gauge.value.
void PaintSpeedGauge(NVGcontext* nvg, GaugeState& gauge, float x, float y, float w, float h);
void PaintTestInfo(NVGcontext* nvg, const BenchmarkParameters& parameters, float x, float y, float w,
                   float h);
// Adds the tiled image in the parent window and draws the line and sheen; the height is not used.
void PaintBottomBar(NVGcontext* nvg, int32_t image, uint64_t parentId, float x, float y, float w);

// shownValue after one frame: a tenth of the way toward value, never past it.
float StepShownValue(float shownValue, float value);
// The needle's angle in degrees: min(shownValue / maximum, 1) * 300 + 30 - 270.
double NeedleAngleDegrees(float shownValue, float maximum);

// --- Benchmark graph and performance guidelines ----------------------------------------------------

// Draws the panel, the slots and the bars, and adds the bar graph's "GraphView" in parentId.
void PaintBenchmarkGraph(NVGcontext* nvg, BenchmarkGraphData& data, uint64_t parentId, float x, float y,
                         float w, float h);
// Maps a series into the range; an empty range (maximum = minimum) gives zeros. No values: unchanged.
void NormalizeSeries(GraphSeries& series, double minimum, double maximum);
void PaintPerformanceGuidelines(NVGcontext* nvg, const GraphState& graph, float x, float y, float w, float h);
// Draws a label box (text wrapped at 200 units) and returns its width.
float PaintWrappedText(NVGcontext* nvg, const char* text, float x, float y, NVGcolor textColor,
                       NVGcolor backgroundColor);

// The slots of a run of `iterations` repetitions while repetition `iteration` runs.
RepetitionSlotLayout LayoutRepetitionSlots(int32_t iterations, int32_t iteration, float x, float y, float w,
                                           float h);

// Groups consecutive blocks into at most maxBars bars (maxBars: the plot's width in pixel columns).
// A bar's value is the slowest measured block of its group, so one stalled block stays visible;
// unmeasured blocks (0) are left out, and a group without a measured block gives 0.
std::vector<double> GroupBlockSpeeds(const std::vector<double>& blockSpeeds, size_t maxBars);

// The table of well-known speed requirements, built before main.
extern const PerformanceGuidelineTable performanceGuidelines;

// One guideline drawn over a graph of the rectangle (x, y, w, h) with the graph's range and padding.
struct GuidelineMarker {
    float speed;
    std::string label;
    float fraction;     // position in the range, 0.05 .. 1
    float lineY;        // height of the line
    bool green;         // speed at or below the graph's referenceSpeed
    GraphBox figureRow; // where its figure stands, right of the line's end (GraphAxisTextRow)
    bool figureShown;   // false where one of the y axis's labels stands in that row: the axis label wins
};
std::vector<GuidelineMarker> GuidelineMarkers(const GraphState& graph, float x, float y, float w, float h);

// The rows of the figures the guidelines write beside the plot, relative to the graph's rectangle of
// size (w, h): the graph's axisTextRows, which its value balloons keep clear of.
std::vector<GraphBox> GuidelineFigureRows(const GraphState& graph, float w, float h);

// The speed guidelines are compared with: the lower of the mean write and the mean read speed of the
// shown run's repetitions (a format must be both recorded and played back); passes not drawn (NaN) do
// not count; 0 when either has no drawn pass.
double GuidelineReferenceSpeed(const std::vector<double>& writeMBps, const std::vector<double>& readMBps);
