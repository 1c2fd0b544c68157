// "ThemeColors": the four theme colours as labelled swatches.
#include "toolkit/gui_context.h"
#include "toolkit/theme.h"
#include "toolkit/widget_painters.h"

void PaintThemeSwatches(NVGcontext* vg, float x, float y, float w, float h) {
    // Names, colours and text colours are matched by index alone, so a reordering in the theme
    // must be repeated here.
    static const char* const kNames[4] = {"CLCK", "ACNT", "FOCU", "BODY"};
    const auto& colours = GetThemeColors();
    const auto& textColours = GetThemeTextColors();
    // Font and alignment are set once because the loop changes only the fill colour, which each
    // swatch needs twice: for its rectangle, then for its label.
    nvgFontSize(vg, 16);
    nvgFontFace(vg, "sans-bold");
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    const float sw = w * 0.25f;
    const float ty = y + h * 0.8f;
    float sx = x;
    for (int i = 0; i < 4; ++i) {
        nvgBeginPath(vg);
        nvgRect(vg, sx, y, sw, h);
        nvgFillColor(vg, colours[static_cast<size_t>(i)]);
        nvgFill(vg);
        nvgFillColor(vg, textColours[static_cast<size_t>(i)]);
        nvgText(vg, sx + 20, ty, kNames[i], nullptr);
        sx += sw;
    }
}

void DrawThemeColorsWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    (void)active;
    NVGcontext* vg = GetNvgContext();
    if (vg == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    PaintThemeSwatches(vg, r[0], r[1], r[2], r[3]);
}
