// The text view's scroll bar and the rounded-box painters it is drawn with.
#include "toolkit/gui_context.h"
#include "toolkit/text_view_state.h"
#include "toolkit/theme.h"

#include <algorithm>

namespace {

float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

NVGcolor RaiseRGB(NVGcolor c, float d) {
    c.r = Clamp01(c.r + d);
    c.g = Clamp01(c.g + d);
    c.b = Clamp01(c.b + d);
    return c;
}

} // namespace

// delta counts in steps of a 0 to 255 colour channel, so -50 takes about 0.196 from red, green and
// blue. Each channel is clamped to 0..1 and alpha stays as it was.
NVGcolor OffsetColor(float delta, NVGcolor c) {
    if (delta == 0)
        return c;
    return RaiseRGB(c, delta / 255.0f);
}

NVGcolor TransparentColor(NVGcolor c) {
    c.a = static_cast<float>(static_cast<double>(c.a) * 0.643);
    return c;
}

// Only appends a closed outline; the caller begins the path and then fills or strokes it. r0 to r3
// run clockwise from the top left corner. Starting halfway down the left edge gives every arc a
// straight run into its corner.
void RoundedBoxPath(NVGcontext* vg, float x, float y, float w, float h, float r0, float r1, float r2,
                    float r3) {
    w = std::max(w, 0.0f);
    h = std::max(h, 0.0f);
    const float d = std::min(w, h);
    nvgMoveTo(vg, x, y + h / 2);
    // Half the shorter side caps each radius so that neighbouring arcs cannot overlap: a box 10
    // wide with r0 = 7 gets 5.
    nvgArcTo(vg, x, y, x + w, y, std::min(r0, d / 2));
    nvgArcTo(vg, x + w, y, x + w, y + h, std::min(r1, d / 2));
    nvgArcTo(vg, x + w, y + h, x, y + h, std::min(r2, d / 2));
    nvgArcTo(vg, x, y + h, x, y, std::min(r3, d / 2));
    nvgClosePath(vg);
}

void PaintInnerBox(NVGcontext* vg, float x, float y, float w, float h, float r0, float r1, float r2, float r3,
                   NVGcolor top, NVGcolor bottom) {
    nvgBeginPath(vg);
    // The fill stays one unit inside the left, right and top edges and two above the bottom. The
    // outline takes the ring around it, and the lowest unit is left for the bevel line.
    RoundedBoxPath(vg, x + 1, y + 1, std::max(w - 2, 0.0f), std::max(h - 3, 0.0f), std::max(r0 - 1, 0.0f),
                   std::max(r1 - 1, 0.0f), std::max(r2 - 1, 0.0f), std::max(r3 - 1, 0.0f));
    // The gradient runs across the shorter direction, so a tall scroll bar is shaded from left to
    // right.
    const NVGpaint paint = (h - 2 > w) ? nvgLinearGradient(vg, x, y, x + w, y, top, bottom)
                                       : nvgLinearGradient(vg, x, y, x, y + h, top, bottom);
    nvgFillPaint(vg, paint);
    nvgFill(vg);
}

void PaintOutlineBox(NVGcontext* vg, float x, float y, float w, float h, float r0, float r1, float r2,
                     float r3, NVGcolor colour) {
    nvgBeginPath(vg);
    RoundedBoxPath(vg, x + 0.5f, y + 0.5f, std::max(w - 1, 0.0f), std::max(h - 2, 0.0f), r0, r1, r2, r3);
    nvgStrokeColor(vg, colour);
    nvgStrokeWidth(vg, 1);
    nvgStroke(vg);
}

void PaintBevelInset(NVGcontext* vg, float x, float y, float w, float h, float r2, float r3) {
    const float yb = y - 0.5f;
    const float half = std::min(w, h) / 2;
    const float rb = std::min(half, r2);
    const float rl = std::min(half, r3);
    const NVGcolor bevel = nvgRGBAf(0.564647f, 0.564647f, 0.564647f, 1);
    NVGcolor clear = bevel;
    clear.a = 0;
    nvgBeginPath(vg);
    nvgMoveTo(vg, x + w, yb + h - rb);
    nvgArcTo(vg, x + w, yb + h, x, yb + h, rb);
    nvgArcTo(vg, x, yb + h, x, yb, rl);
    nvgStrokeWidth(vg, 1);
    const float r = std::max(rb, rl);
    // The line fades in over the height of the larger bottom corner, so its ends vanish where the
    // corners meet the sides.
    nvgStrokePaint(vg, nvgLinearGradient(vg, x, yb + h - r - 1, x, yb + h - 1, clear, bevel));
    nvgStroke(vg);
}

// Takes the track's rectangle and overwrites it with the handle's. A track 10 wide and 100 high
// with size 0.25 and offset 0.5 gives a handle 25 high, moved down by (100 - 25) * 0.5 = 37.5. A
// size of 0.05 would give 5, so the minimum of w + 1 = 11 applies.
void ScrollHandleRect(float& x, float& y, float& w, float& h, float offset, float size) {
    size = Clamp01(size);
    offset = Clamp01(offset);
    if (h > w) {
        const float hs = std::max(size * h, w + 1);
        y += (h - hs) * offset;
        h = hs;
    } else {
        const float hs = std::max(size * w, h - 1);
        x += (w - hs) * offset;
        w = hs;
    }
}

void PaintScrollBar(NVGcontext* vg, int scrollState, float x, float y, float w, float h, float offset,
                    float size) {
    const float r = 7;
    PaintBevelInset(vg, x, y, w, h, r, r);
    PaintInnerBox(vg, x, y, w, h, r, r, r, r, nvgRGBAf(0.255176f, 0.255176f, 0.255176f, 0.5f),
                  nvgRGBAf(0.372824f, 0.372824f, 0.372824f, 0.5f));
    PaintOutlineBox(vg, x, y, w, h, r, r, r, r, nvgRGBAf(0.196f, 0.196f, 0.196f, 0.643f));
    NVGcolor c = ThemeColor(kThemeFocus);
    if (scrollState != 2)
        c = OffsetColor(-50, c);
    // From here on the rectangle is the handle's, so everything belonging to the track has to be
    // painted before this call.
    ScrollHandleRect(x, y, w, h, offset, size);
    PaintInnerBox(vg, x, y, w, h, r, r, r, r, RaiseRGB(c, 0.0588235f), RaiseRGB(c, -0.0588235f));
    PaintOutlineBox(vg, x, y, w, h, r, r, r, r, nvgRGBAf(0.196f, 0.196f, 0.196f, 0.643f));
}
