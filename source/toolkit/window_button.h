#pragma once
// The "Window" and "Button" types and the nested button.

#include <cstdint>

#include "nanovg.h"
#include "toolkit/widget_desc.h"

void DrawWindowWidget(WidgetDesc& desc, bool hot, bool active);
void DrawButtonWidget(WidgetDesc& desc, bool hot, bool active);

// A button added from inside a draw callback: as AddButton, with redrawAlways set so that it is
// drawn above the widgets its window declared before it. True in the frame after a press.
// The id of a closable window's close button, made from the window's own id.
uint64_t CloseButtonId(uint64_t windowId);

bool AddNestedButton(const char* text, bool interactive, int32_t icon, uint64_t id, uint64_t parentId,
                     const GuiRect& rect, NVGcolor fillColor, float value);

// The painters behind the two types.
void PaintWindowFrame(NVGcontext* vg, const char* title, float x, float y, float w, float h,
                      NVGcolor background);
void PaintButton(NVGcontext* vg, int32_t icon, const char* text, size_t length, NVGcolor color, float value,
                 float x, float y, float w, float h);
// How far right of an icon-only button's centre its icon reaches: the right edge of the glyph's box at the
// button's icon size (h x 1.3, which makes the icon wider than a square button), under the current
// transform.
float ButtonIconReach(NVGcontext* vg, int32_t icon, float h);
// Dims the whole view with black at alpha 192, as a modal window does.
void PaintModalShade(NVGcontext* vg);
// True when all four components are exactly 0 (a transparent button shows only its gradient).
bool IsBlackColor(NVGcolor color);
// The UTF-8 text of a code point (five- and six-byte forms above 0x1FFFFF); buffer of 8 bytes.
int EncodeIconUtf8(int32_t codePoint, char out[8]);
