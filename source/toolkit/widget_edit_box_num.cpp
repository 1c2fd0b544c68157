// "EditBoxNum": a number with its unit, right-aligned in the edit-box frame; takes no input.
#include "toolkit/edit_box_logic.h"
#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"

// Both texts are anchored at their right ends. With w = 100, h = 20 and uw = 15, the unit ends at
// x + 94 and the number at x + 75, leaving 0.2 * h = 4 between them if the unit is drawn as wide
// as measured.
void PaintEditBoxNum(NVGcontext* vg, const char* valueText, const char* unit, float x, float y, float w,
                     float h) {
    PaintEditBoxBase(vg, x, y, w, h, nvgRGBA(255, 255, 255, 32), nvgRGBA(32, 32, 32, 32));
    // Measured with whatever font the previous drawing left selected (0 when none is).
    float bounds[4] = {0, 0, 0, 0};
    // The return value is the horizontal advance, which is what places the number; bounds is not
    // read afterwards.
    const float uw = nvgTextBounds(vg, 0, 0, unit, nullptr, bounds);
    nvgFontSize(vg, 18);
    nvgFontFace(vg, "sans");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 64));
    nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + w - h * 0.3f, y + h * 0.5f, unit, nullptr);
    nvgFontSize(vg, 20);
    nvgFontFace(vg, "sans");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 128));
    nvgTextAlign(vg, NVG_ALIGN_RIGHT | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + w - uw - h * 0.5f, y + h * 0.5f, valueText, nullptr);
}

void DrawEditBoxNumWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    (void)active;
    NVGcontext* vg = GetNvgContext();
    const auto* v = static_cast<const float*>(desc.data);
    if (vg == nullptr || v == nullptr)
        return;
    // The local string owns the characters, so it has to outlive the paint call that takes its
    // c_str().
    const std::string text = FormatEditBoxNumValue(*v);
    const GuiRect& r = EffectiveRect(desc);
    PaintEditBoxNum(vg, text.c_str(), desc.text.c_str(), r[0], r[1], r[2], r[3]);
}
