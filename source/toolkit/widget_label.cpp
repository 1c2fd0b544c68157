// "Label": one line of text in the descriptor's own font, size and colour.
#include <algorithm>
#include <string>

#include "toolkit/gui_context.h"
#include "toolkit/text_fit.h"
#include "toolkit/widget_painters.h"

void PaintLabelText(NVGcontext* vg, const char* text, const char* font, int centred, float x, float y,
                    float w, float h, NVGcolor colour, float fontSize) {
    nvgFontSize(vg, fontSize);
    nvgFontFace(vg, font);
    nvgFillColor(vg, colour);
    nvgTextAlign(vg, centred ? NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE : NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    // A label with a width keeps to it: cut with an ellipsis, and clipped across (a line's height above
    // and below its middle stays drawable, so that a rectangle lower than the font cuts no glyph).
    std::string shown = ShownText(text != nullptr ? text : "");
    if (w > 0) {
        shown = FitTextFromRight(vg, shown, w);
        nvgSave(vg);
        nvgIntersectScissor(vg, x, std::min(y, y + h / 2 - fontSize), w, std::max(h, 2 * fontSize));
    }
    if (centred)
        nvgText(vg, x + w / 2, y + h / 2, shown.c_str(), nullptr);
    else
        nvgText(vg, x, y + h / 2, shown.c_str(), nullptr);
    if (w > 0) {
        nvgRestore(vg);
        nvgFontSize(vg, fontSize);
        nvgFontFace(vg, font);
        nvgFillColor(vg, colour);
        nvgTextAlign(vg, centred ? NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE : NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    }
}

void DrawLabelWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    (void)active;
    NVGcontext* vg = GetNvgContext();
    if (vg == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    PaintLabelText(vg, desc.text.c_str(), desc.fontFace.c_str(), desc.centred ? 1 : 0, r[0], r[1], r[2], r[3],
                   desc.textColor, desc.fontSize);
}
