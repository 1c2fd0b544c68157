// "Image": a (tinted) image pattern over the widget, rotated by the descriptor's value in degrees and
// enlarged by ten per cent in the frame in which it is active.
#include "toolkit/gui_context.h"
#include "toolkit/widget_painters.h"

#include "nanovg/nanovg_additions.h"

void PaintImageRect(NVGcontext* vg, int image, float x, float y, float w, float h, float ox, float oy,
                    float ex, float ey, float angleDegrees) {
    const NVGpaint paint =
        nvgImagePattern(vg, ox, oy, ex, ey, angleDegrees / 180.0f * 3.1415927f, image, 1.0f);
    nvgBeginPath(vg);
    nvgRect(vg, x, y, w, h);
    nvgFillPaint(vg, paint);
    nvgFill(vg);
}

void DrawImageWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    NVGcontext* vg = GetNvgContext();
    if (vg == nullptr)
        return;
    GuiRect& r = EffectiveRect(desc);
    if (active) {
        const float w2 = r[2] * 1.1f, h2 = r[3] * 1.1f;
        r[0] -= (w2 - r[2]) / 2;
        r[1] -= (h2 - r[3]) / 2;
        r[2] = w2;
        r[3] = h2;
        desc.imageRect[2] *= 1.1f;
        desc.imageRect[3] *= 1.1f;
    }
    PaintImageRect(vg, desc.image, r[0], r[1], r[2], r[3], r[0], r[1], desc.imageRect[2], desc.imageRect[3],
                   desc.value);
}
