// "SearchBox": a rounded search field with a search icon, a grey text and a clear icon; no behaviour.
#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"

void PaintSearchBox(NVGcontext* vg, const char* text, float x, float y, float w, float h) {
    const float cornerRadius = h / 2 - 1;
    // The gradient's box sits 1.5 lower than the field, which makes the darker rim thicker along
    // the top edge and lets the field look sunken.
    const NVGpaint bg =
        nvgBoxGradient(vg, x, y + 1.5f, w, h, h / 2, 5, nvgRGBA(0, 0, 0, 16), nvgRGBA(0, 0, 0, 92));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, y, w, h, cornerRadius);
    nvgFillPaint(vg, bg);
    nvgFill(vg);

    // Icon size and all horizontal offsets scale with h, while the text keeps size 20. With h = 20
    // the icon is centred 11 from the left edge and the text starts at 21.
    nvgFontSize(vg, h * 1.3f);
    nvgFontFace(vg, "icons");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 64));
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + h * 0.55f, y + h * 0.55f, "\xF0\x9F\x94\x8D", nullptr);

    nvgFontSize(vg, 20);
    nvgFontFace(vg, "sans");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 32));
    // Font, size, colour and alignment persist in the context, so each of the three texts sets its
    // own before drawing.
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + h * 1.05f, y + h * 0.5f, text, nullptr);

    nvgFontSize(vg, h * 1.3f);
    nvgFontFace(vg, "icons");
    nvgFillColor(vg, nvgRGBA(255, 255, 255, 32));
    nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
    nvgText(vg, x + w - h * 0.55f, y + h * 0.55f, "\xE2\x9C\x96", nullptr);
}

void DrawSearchBoxWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    (void)active;
    NVGcontext* vg = GetNvgContext();
    if (vg == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    PaintSearchBox(vg, desc.text.c_str(), r[0], r[1], r[2], r[3]);
}
