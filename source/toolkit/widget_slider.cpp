// "Slider": a knob dragged along a track, bound to a SliderState.
#include "toolkit/gui_context.h"
#include "toolkit/slider_state.h"
#include "toolkit/theme.h"
#include "toolkit/widget_painters.h"

#include <cmath>

void PaintSlider(NVGcontext* vg, bool focused, float pos, float x, float y, float w, float h) {
    const float cy = y + std::trunc(h * 0.5f);
    const float kr = std::trunc(h * 0.25f);
    nvgSave(vg);

    NVGpaint bg = nvgBoxGradient(vg, x, cy - 2 + 1, w, 4, 2, 2, nvgRGBA(0, 0, 0, 32), nvgRGBA(0, 0, 0, 128));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, cy - 2, w, 4, 2);
    nvgFillPaint(vg, bg);
    nvgFill(vg);

    const float kx = x + std::trunc(pos * w);

    bg = nvgRadialGradient(vg, kx, cy + 1, kr - 3, kr + 3, nvgRGBA(0, 0, 0, 64), nvgRGBA(0, 0, 0, 0));
    nvgBeginPath(vg);
    nvgRect(vg, kx - kr - 5, cy - kr - 5, kr * 2 + 5 + 5, kr * 2 + 5 + 5 + 3);
    nvgCircle(vg, kx, cy, kr);
    nvgPathWinding(vg, NVG_HOLE);
    nvgFillPaint(vg, bg);
    nvgFill(vg);

    const NVGpaint knob =
        nvgLinearGradient(vg, x, cy - kr, x, cy + kr, nvgRGBA(255, 255, 255, 16), nvgRGBA(0, 0, 0, 16));
    nvgBeginPath(vg);
    nvgCircle(vg, kx, cy, kr - 1);
    nvgFillColor(vg, focused ? ThemeColor(kThemeFocus) : nvgRGBA(40, 43, 48, 255));
    nvgFill(vg);
    nvgFillPaint(vg, knob);
    nvgFill(vg);

    nvgBeginPath(vg);
    nvgCircle(vg, kx, cy, kr - 0.5f);
    nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 92));
    nvgStroke(vg);

    nvgRestore(vg);
}

void DrawSliderWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    auto* s = static_cast<SliderState*>(desc.data);
    if (s == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    const bool focused = GetFocusedId() == desc.effectiveId;
    const GuiMouseState m = GetMouseInput();
    // The frame of the release drags too: when frames are slow, the pointer's last motion and the release
    // reach the same frame, and the knob must land where the button was let go.
    const bool dragging = focused && (active || m.leftState == ButtonHeld || m.leftState == ButtonReleased);
    UpdateSliderState(*s, dragging, static_cast<float>(m.mouseX), r[0], r[2]);
    NVGcontext* vg = GetNvgContext();
    if (vg != nullptr)
        PaintSlider(vg, focused, s->position, r[0], r[1], r[2], r[3]);
}
