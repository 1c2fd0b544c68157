#pragma once
// One call per widget type: each builds a complete descriptor with the toolkit's defaults, sets
// what its parameters give and hands it to AddWidget. Texts are copied; null reads as empty.
// Rectangles are relative to the parent window; parent id 0 = the most recently added window.

#include <cstdint>
#include <string>
#include <vector>

#include "nanovg.h"
#include "toolkit/widget_desc.h"

struct SliderState;
struct TextViewState;
struct GraphState;

// The default descriptor every widget call starts from.
WidgetDesc MakeDefaultWidgetDesc(const char* typeName, bool interactive);

// rect and visible are the caller's persistent storage (visible never null).
void AddWindow(const char* title, GuiRect* rect, bool* visible, uint64_t flags, NVGcolor fillColor);
void AddLabel(const char* text, bool centred, const char* fontFace, const GuiRect& rect, NVGcolor textColor,
              float fontSize);
// id 0 derives the id from the caption and value. True in the frame after a press.
bool AddButton(const char* text, bool interactive, int32_t icon, uint64_t id, uint64_t parentId,
               const GuiRect& rect, NVGcolor fillColor, float value);
// An imageRect width below 0 maps the image over rect itself.
void AddImage(int32_t image, uint64_t parentId, const GuiRect& rect, const GuiRect& imageRect);
// angle in degrees. True in the frame after a press.
bool AddClickableImage(int32_t image, uint64_t parentId, const GuiRect& rect, float angle);
void AddEditBox(const char* placeholder, std::string* value, bool masked, const GuiRect& rect);
void AddEditBoxNum(float* value, const char* unit, const GuiRect& rect);
void AddSearchBox(const char* text, const GuiRect& rect);
void AddCheckBox(const char* text, bool* value, const GuiRect& rect);
void AddDropDown(std::vector<std::string>* items, uint64_t* selected, const GuiRect& rect);
void AddSlider(SliderState* state, const GuiRect& rect);
void AddTextView(TextViewState* state, const GuiRect& rect);
void AddGraphView(GraphState* state, const GuiRect& rect);
void AddThemeColors(const GuiRect& rect);
