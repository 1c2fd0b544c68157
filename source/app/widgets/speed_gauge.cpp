// "SpeedGauge": a dial whose needle follows the current write or read speed, with the speed, its name,
// the unit and the bytes moved by the running pass written in the middle.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "common/number_format.h"
#include "toolkit/gui.h"

using namespace app_widgets;

namespace {

constexpr float kPi = 3.14159265358979f;

// A text centred on cx and set below cy by twice its height plus offset, as the dial lays its texts.
void GaugeText(NVGcontext* nvg, const char* text, const char* face, float size, NVGcolor color, float cx,
               float cy, float w, float offset) {
    nvgFontFace(nvg, face);
    nvgFontSize(nvg, size);
    nvgTextAlign(nvg, NVG_ALIGN_LEFT | NVG_ALIGN_BASELINE);
    float bounds[4] = {0, 0, 0, 0};
    nvgTextBoxBounds(nvg, 0, 0, w, text, nullptr, bounds);
    const float maxX = bounds[2];
    const float maxY = bounds[3];
    nvgFillColor(nvg, color);
    nvgText(nvg, cx - maxX / 2, cy + 2 * maxY + offset, text, nullptr);
}

void FillCircle(NVGcontext* nvg, float cx, float cy, float radius, NVGpaint paint) {
    nvgBeginPath(nvg);
    nvgCircle(nvg, cx, cy, radius);
    nvgFillPaint(nvg, paint);
    nvgFill(nvg);
}

// The ring between two radii, filled with paint.
void StrokeRing(NVGcontext* nvg, float cx, float cy, float inner, float outer, NVGpaint paint) {
    nvgBeginPath(nvg);
    nvgCircle(nvg, cx, cy, (inner + outer) / 2);
    nvgStrokeWidth(nvg, outer - inner);
    nvgStrokePaint(nvg, paint);
    nvgStroke(nvg);
}

void StrokeCircle(NVGcontext* nvg, float cx, float cy, float radius) {
    nvgBeginPath(nvg);
    nvgCircle(nvg, cx, cy, radius);
    nvgStrokeWidth(nvg, 1);
    nvgStrokeColor(nvg, nvgRGBA(60, 61, 66, 255));
    nvgStroke(nvg);
}

// Hue of the scale band at angle a (radians), taken modulo 1 as nvgHSLA does.
float BandHue(float a) {
    return 2 * kPi - a / (2 * kPi);
}

} // namespace

float StepShownValue(float shownValue, float value) {
    if (value > shownValue) {
        return std::min(shownValue + (value - shownValue) / 10, value);
    }
    if (value < shownValue) {
        return std::max(shownValue + (value - shownValue) / 10, value);
    }
    return shownValue;
}

double NeedleAngleDegrees(float shownValue, float maximum) {
    float f = std::min(shownValue / maximum, 1.0f);
    if (std::isnan(f)) {
        f = 0; // a gauge without a full scale (maximum 0) shows 0 / 0 as the scale's start
    }
    return static_cast<double>(f) * 300 + 30 - 270;
}

void PaintSpeedGauge(NVGcontext* nvg, GaugeState& gauge, float x, float y, float w, float h) {
    nvgSave(nvg);
    nvgScale(nvg, 1.5f, 1.5f);
    const float cx = x / 1.5f + w * 0.5f;
    const float cy = y / 1.5f + h * 0.5f;

    // Rim, face and inner shade. Each lies under an opaque layer inside its inner radius (the face under
    // the rim's middle, the hub under the face's and the shade's), so each is stroked as a ring: the
    // same picture as the filled discs without shading their hidden middles, which on a software
    // rasteriser is most of the dial's cost.
    StrokeRing(nvg, cx, cy, 75, 85,
               nvgRadialGradient(nvg, cx, cy, 75, 85, nvgRGBA(14, 15, 17, 255), nvgRGBA(28, 30, 34, 255)));
    StrokeRing(nvg, cx, cy, 45, 75,
               nvgRadialGradient(nvg, cx, cy, 30, 75, nvgRGBA(28, 30, 34, 255), nvgRGBA(60, 61, 66, 255)));
    StrokeCircle(nvg, cx, cy, 75);
    StrokeRing(nvg, cx, cy, 45, 61,
               nvgRadialGradient(nvg, cx, cy, 45, 61, nvgRGBA(14, 15, 17, 128), nvgRGBA(28, 30, 34, 0)));

    // Scale band: five segments of 60 degrees from 120 degrees over the top to 60 degrees, each the
    // ring between radii 60 and 70 from a0 to a1 (stroked along radius 65 with butt ends).
    for (int k = 2; k <= 6; ++k) {
        const float a0 = 2 * kPi * static_cast<float>(k) / 6 - 0.0005f;
        const float a1 = 2 * kPi * static_cast<float>(k + 1) / 6 + 0.0005f;
        nvgBeginPath(nvg);
        nvgArc(nvg, cx, cy, 65, a0, a1, NVG_CW);
        const NVGpaint band =
            nvgLinearGradient(nvg, cx + std::cos(a0) * 65, cy + std::sin(a0) * 65, cx + std::cos(a1) * 65,
                              cy + std::sin(a1) * 65, nvgHSLA(BandHue(a0), 1.0f, 0.55f, 192),
                              nvgHSLA(BandHue(a1), 1.0f, 0.55f, 192));
        nvgStrokeWidth(nvg, 10);
        nvgStrokePaint(nvg, band);
        nvgStroke(nvg);
    }
    StrokeCircle(nvg, cx, cy, 55);

    // Needle.
    gauge.shownValue = StepShownValue(gauge.shownValue, gauge.value);
    const double angle = NeedleAngleDegrees(gauge.shownValue, gauge.maximum) * 3.14159265358979323846 / 180.0;
    nvgBeginPath(nvg);
    nvgMoveTo(nvg, cx, cy);
    nvgLineTo(nvg, static_cast<float>(cx + 70 * std::cos(angle)),
              static_cast<float>(cy + 70 * std::sin(angle)));
    nvgStrokeWidth(nvg, 3);
    nvgLineCap(nvg, NVG_ROUND);
    nvgStrokeColor(nvg, nvgRGBA(255, 255, 255, 255));
    nvgStroke(nvg);
    nvgLineCap(nvg, NVG_BUTT);

    // Hub.
    FillCircle(nvg, cx, cy, 45,
               nvgRadialGradient(nvg, cx, cy, 42, 45, nvgRGBA(30, 31, 36, 255), nvgRGBA(45, 45, 54, 255)));
    FillCircle(nvg, cx, cy, 45,
               nvgLinearGradient(nvg, cx - 45, cy - 45, cx + 45, cy + 45, nvgRGBA(255, 255, 255, 48),
                                 nvgRGBA(30, 31, 36, 48)));
    StrokeCircle(nvg, cx, cy, 30);

    // Texts.
    char text[100];
    if (!gauge.noFigure) {
        std::snprintf(text, sizeof(text), "%.0f", static_cast<double>(gauge.value));
        GaugeText(nvg, text, "custom1", 24, nvgRGBA(255, 255, 255, 192), cx, cy, w, 0);
    }
    std::snprintf(text, sizeof(text), "%s", gauge.label.c_str());
    GaugeText(nvg, text, "custom1", 16, ValueGreen(192), cx, cy, w, -18);
    std::snprintf(text, sizeof(text), "%s", gauge.unit.c_str());
    GaugeText(nvg, text, "custom1", 12, ValueGreen(192), cx, cy, w, 18);
    if (gauge.bytesMoved != 0) {
        std::snprintf(text, sizeof(text), "%s MB", platform::NumberWithCommas(gauge.bytesMoved >> 20));
        GaugeText(nvg, text, "sans", 12, ValueGreen(192), cx, cy, w, 64);
    }
    nvgRestore(nvg);
}

void AddSpeedGauge(GaugeState* gauge, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("SpeedGauge", false);
    desc.data = gauge;
    desc.rect = rect;
    AddWidgetInWindow(desc, parentId);
}

void DrawSpeedGaugeWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    auto* gauge = static_cast<GaugeState*>(desc.data);
    NVGcontext* nvg = GetNvgContext();
    if (gauge == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintSpeedGauge(nvg, *gauge, r[0], r[1], r[2], r[3]);
}
