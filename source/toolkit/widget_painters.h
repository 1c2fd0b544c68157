// Draw callbacks and painters of the built-in widget types other than "Window" and "Button". The
// callbacks are registered by RegisterStockWidgetTypes; the painters draw with explicit arguments.
#pragma once
#include "nanovg.h"
#include "toolkit/widget_desc.h"

#include <cstdint>
#include <string>
#include <vector>

// "Label", "Image", "ThemeColors".
void DrawLabelWidget(WidgetDesc& desc, bool hot, bool active);
void DrawImageWidget(WidgetDesc& desc, bool hot, bool active);
void DrawThemeColorsWidget(WidgetDesc& desc, bool hot, bool active);
void PaintLabelText(NVGcontext* vg, const char* text, const char* font, int centred, float x, float y,
                    float w, float h, NVGcolor colour, float fontSize);
void PaintImageRect(NVGcontext* vg, int image, float x, float y, float w, float h, float ox, float oy,
                    float ex, float ey, float angleDegrees);
void PaintThemeSwatches(NVGcontext* vg, float x, float y, float w, float h);

// "EditBox", "EditBoxNum", "SearchBox".
void DrawEditBoxWidget(WidgetDesc& desc, bool hot, bool active);
void DrawEditBoxNumWidget(WidgetDesc& desc, bool hot, bool active);
void DrawSearchBoxWidget(WidgetDesc& desc, bool hot, bool active);
void PaintEditBoxBase(NVGcontext* vg, float x, float y, float w, float h, NVGcolor top, NVGcolor bottom);
// value may be null (nothing shown, no caret).
void PaintEditBox(NVGcontext* vg, const char* placeholder, const std::string* value, bool masked, bool caret,
                  float x, float y, float w, float h, NVGcolor top, NVGcolor bottom);
void PaintEditBoxNum(NVGcontext* vg, const char* valueText, const char* unit, float x, float y, float w,
                     float h);
void PaintSearchBox(NVGcontext* vg, const char* text, float x, float y, float w, float h);
void PaintCaret(NVGcontext* vg, bool inset, float x, float y, float w, float h);

// "Slider", "CheckBox", "DropDown".
void DrawSliderWidget(WidgetDesc& desc, bool hot, bool active);
void DrawCheckBoxWidget(WidgetDesc& desc, bool hot, bool active);
void DrawDropDownWidget(WidgetDesc& desc, bool hot, bool active);
void PaintSlider(NVGcontext* vg, bool focused, float pos, float x, float y, float w, float h);
void PaintCheckBox(NVGcontext* vg, const char* label, bool ticked, float x, float y, float w, float h);
void PaintDropDown(NVGcontext* vg, const char* text, float x, float y, float w, float h);
// The drop-down's shown entry: the empty text for a missing or empty list or an index past its end.
const std::string& DropDownEntry(const std::vector<std::string>* items, const uint64_t* index);

// "TextView" (layout and scroll-bar painters in text_view_state.h).
void DrawTextViewWidget(WidgetDesc& desc, bool hot, bool active);

// "GraphView" (geometry in graph_state.h).
struct GraphSeries;
struct GraphState;
struct GraphBox;
void DrawGraphViewWidget(WidgetDesc& desc, bool hot, bool active);
// `axisRows`: the absolute rows of the axis texts beside the plot, which the series' balloons keep clear of
// (GraphBalloonShift); none by default.
void PaintLineSeries(NVGcontext* vg, const GraphSeries& s, bool fill, float x, float y, float w, float h,
                     float px, float py, const std::vector<GraphBox>& axisRows = {});
void PaintBarSeries(NVGcontext* vg, const GraphSeries& s, float x, float y, float w, float h, float px,
                    float py);
void PaintPointLabels(NVGcontext* vg, const GraphSeries& s, float x, float y, float w, float h, float px,
                      float py, const std::vector<GraphBox>& axisRows = {});
// `shift` moves the balloon (not its point) sideways.
void PaintValueBalloon(NVGcontext* vg, const char* text, bool left, float px, float py, float ox, float oy,
                       NVGcolor textColour, NVGcolor balloonColour, float shift = 0);
// The balloon's box as PaintValueBalloon lays it out before any shift (sets its font size and alignment).
GraphBox ValueBalloonBox(NVGcontext* vg, const char* text, bool left, float px, float py, float ox, float oy);
void PaintGraphLegend(NVGcontext* vg, const GraphState& g, float x, float y, float w, float h);
void PaintGraphFrame(NVGcontext* vg, uint64_t flags, float x, float y, float w, float h, float px, float py);
