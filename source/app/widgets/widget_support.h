#pragma once
// Helpers shared by the application's widget files: colours, label-and-value rows, descriptors for
// widgets that a draw callback adds into an explicit parent window, and the list generation the volume
// dialog compares against. Application thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/widgets/app_widgets.h"
#include "nanovg.h"
#include "toolkit/text_fit.h"
#include "toolkit/theme.h"
#include "toolkit/widget_desc.h"

namespace app_widgets {

// The theme colour of that name with red, green and blue scaled by factor.
NVGcolor ScaledThemeColor(ThemeColorName name, float factor);

// Green of the value columns, (181, 244, 74, 255).
inline NVGcolor ValueGreen(unsigned char alpha = 255) {
    return nvgRGBA(181, 244, 74, alpha);
}

// The value as a fixed-size buffer would hold it: at most 1023 bytes, cut on a character boundary.
std::string FitValueBuffer(const std::string& value);

// The toolkit's cuts of a text to a width (toolkit/text_fit.h).
using ::FitTextFromLeft;
using ::FitTextFromRight;

// Labels left-aligned on their baselines at labelX, values right-aligned at valueX, font "sans" 18; a
// value too wide for the room after its label is cut from the left (FitTextFromLeft).
void PaintInfoRows(NVGcontext* nvg, const std::vector<InfoRow>& rows, float y, float labelX, float valueX,
                   NVGcolor labelColor, NVGcolor valueColor);

// The absolute origin of a window of this frame, (0, 0) when it is not there.
void WindowOrigin(uint64_t windowId, float& x, float& y);

// A widget added into parentId whatever window was added last. The rectangle is relative to that
// window, as every widget call takes it. Returns AddWidget's result.
bool AddWidgetInWindow(WidgetDesc& desc, uint64_t parentId);

// "Label" in an explicit window (the stock call always joins the latest window).
void AddLabelInWindow(const char* text, bool centred, const char* fontFace, const GuiRect& rect,
                      NVGcolor textColor, float fontSize, uint64_t parentId);

} // namespace app_widgets
