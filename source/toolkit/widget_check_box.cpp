// "CheckBox": a box with a label that flips the caller's bool once per click.
#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"

#include <cmath>

// The label starts 28 units in, leaving room for the box, which spans x + 1 to x + 19.
void PaintCheckBox(NVGcontext* vg, const char* label, bool ticked, float x, float y, float w, float h) {
    (void)w;
    nvgFontSize(vg, 18);
    nvgFontFace(vg, "sans");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + 28, y + h * 0.5f, label, nullptr);

    // Truncating keeps the box at a whole offset from y: with h = 25, 12.5 becomes 12 and the box
    // runs from y + 3 to y + 21.
    const float by = y + std::trunc(h * 0.5f) - 9;
    const NVGpaint bg =
        nvgBoxGradient(vg, x + 1, by + 1, 18, 18, 3, 3, nvgRGBA(0, 0, 0, 32), nvgRGBA(0, 0, 0, 92));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 1, by, 18, 18, 3);
    nvgFillPaint(vg, bg);
    nvgFill(vg);

    if (ticked) {
        nvgFontSize(vg, 40);
        nvgFontFace(vg, "icons");
        nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgText(vg, x + 11, y + h * 0.5f, "\xE2\x9C\x93", nullptr);
    }
}

void DrawCheckBoxWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    auto* value = static_cast<bool*>(desc.data);
    if (value == nullptr)
        return;
    // Flipping comes before the context check and the painting, so a click counts even without a
    // context and the tick shows the new state in the same frame.
    if (active)
        *value = !*value;
    NVGcontext* vg = GetNvgContext();
    if (vg == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    PaintCheckBox(vg, desc.text.c_str(), *value, r[0], r[1], r[2], r[3]);
}
