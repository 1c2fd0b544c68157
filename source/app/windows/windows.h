#pragma once
// The screens: the main window with its sub-windows (benchmark parameters, SMART status, results,
// settings) and the widgets demo. Application thread only; every read of the disk block holds
// disksMutex or works on a copy taken under it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/app_records.h"
#include "app/app_state.h"
#include "disks/disk_records.h"

// Builds the main window and its sub-windows for this frame (interface width W and height H).
void DrawMainWindow(AppState& state, float W, float H, float seconds);
// The folder to test on (ChooseTestVolume's): the selected volume when `refusalOf` finds nothing against
// it, else, unless the user chose it, the first that can be tested, which becomes selectedVolume; empty
// when none can be.
std::string SelectTestVolumePath(Disk& disk, const std::function<std::string(const Volume&)>& refusalOf);

// Neither SDL nor the X server tells a program the desktop's double-click time; this is the common
// desktop default.
inline constexpr float kDoubleClickSeconds = 0.5f;
// Whether a click on the Start/Stop button at `clickSeconds` is the second click of a double-click whose
// first click, at `firstSeconds`, started or stopped a run: the button has turned into the other one
// under the pointer (a stop ends within a few frames), and that click must neither begin a new run nor
// stop the one just begun.
bool IsSecondClickOf(float clickSeconds, float firstSeconds);

void DrawParametersWindow(AppState& state, bool* shown, float W, float H);
void DrawSmartWindow(AppState& state, bool* shown, float W, float H);
void DrawResultsWindow(AppState& state, bool* shown, float W, float H);
void DrawSettingsWindow(AppState& state, bool* shown, float W, float H);
void DrawWidgetsDemo(AppState& state, float W, float H);

// The name of the disk with this identifier, or "Unknown(ejected?) device". Takes disksMutex.
std::string DiskNameById(const std::string& identifier, AppState& state);

// Progress of a run in percent (single precision as the main window computes it).
float ProgressPercent(const BenchmarkInterface::Result& progress, uint64_t iterations, uint64_t fileSize);
// "%.2f%%" of a percentage.
std::string ProgressText(float percent);

// A slider value as the request takes it: the nearest integer (halves away from zero) times unit, in
// single precision, as an unsigned 64-bit number (1535.99 KiB slider -> 1536 * 1024).
uint64_t ParameterProduct(float sliderValue, float unit);

// A line of "sans" text as it fits in width at the font size (app_widgets::FitTextFromRight): whole, or its
// longest head before an ellipsis. Without a drawing context it stays whole.
std::string FitReasonLine(const std::string& text, float fontSize, float width);

// The most lines the results window sets under its graph for the run's reasons and the counters' note:
// the graph keeps at least 440 - 4 x 22 pixels of height whatever the run has to say.
constexpr size_t kMaxReasonLines = 4;

// The reason lines under the results graph, from the lines of each reason as they fit the window, when
// `noteLines` more lines follow them: every line while they fit in kMaxReasonLines, else the first whole
// reasons (at least the beginning of the first) and a last line "and N more reasons"; a lone reason
// longer than the room fills it, its last line ending with an ellipsis.
std::vector<std::string> ReasonLinesUnderGraph(const std::vector<std::vector<std::string>>& reasonRows,
                                               size_t noteLines);

// The results graph's y range and its slider: top = the largest speed of either list; the axis runs
// 0 .. max(slider value, top), the slider from top to max(15000, top).
struct ResultsYRange {
    double axisMin = 0;
    double axisMax = 0;
    float sliderMinimum = 0;
    float sliderMaximum = 15000;
    float sliderValue = 0; // raised to sliderMinimum, never lowered
};
ResultsYRange ComputeResultsYRange(const std::vector<double>& writeMBps, const std::vector<double>& readMBps,
                                   float sliderValue);

// Theme arrows: the previous and next index, wrapping; -1 leads to the last or the first. count 0: -1.
int32_t PreviousThemeIndex(int32_t index, size_t count);
int32_t NextThemeIndex(int32_t index, size_t count);

// The program and arguments that open a web page: "xdg-open" and the address.
std::vector<std::string> WebPageCommand(const std::string& url);
// Starts WebPageCommand detached (no terminal input or output, reaped) and returns at once; false with
// a trace when it cannot be started (no xdg-open).
bool OpenWebPage(const std::string& url);
