// "DropDown": shows the selected entry of the caller's list with a chevron; opens no list.
#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"

#include <cstdint>
#include <string>
#include <vector>

void PaintDropDown(NVGcontext* vg, const char* text, float x, float y, float w, float h) {
    const NVGpaint bg =
        nvgLinearGradient(vg, x, y, x, y + h, nvgRGBA(255, 255, 255, 16), nvgRGBA(0, 0, 0, 16));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 1, y + 1, w - 2, h - 2, 3);
    nvgFillPaint(vg, bg);
    nvgFill(vg);

    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 0.5f, y + 0.5f, w - 1, h - 1, 3.5f);
    nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 48));
    nvgStroke(vg);

    nvgFontSize(vg, 20);
    nvgFontFace(vg, "sans");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 160));
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + h * 0.3f, y + h * 0.5f, text, nullptr);

    nvgFontSize(vg, h * 1.3f);
    nvgFontFace(vg, "icons");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 64));
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + w - h * 0.5f, y + h * 0.5f, "\xEE\x9D\x9E", nullptr);
}

// The entry at the index, or the empty text for a missing list, an empty list or an index past its end.
const std::string& DropDownEntry(const std::vector<std::string>* items, const uint64_t* index) {
    static const std::string kEmpty;
    if (items == nullptr || index == nullptr || *index >= items->size())
        return kEmpty;
    return (*items)[static_cast<size_t>(*index)];
}

void DrawDropDownWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    (void)active;
    NVGcontext* vg = GetNvgContext();
    if (vg == nullptr)
        return;
    const std::string& text = DropDownEntry(static_cast<const std::vector<std::string>*>(desc.data),
                                            static_cast<const uint64_t*>(desc.data2));
    const GuiRect& r = EffectiveRect(desc);
    PaintDropDown(vg, text.c_str(), r[0], r[1], r[2], r[3]);
}
