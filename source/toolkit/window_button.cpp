/*
 * Paints windows and buttons with NanoVG and adds the close button a window may carry. The two
 * draw callbacks take visibility, colour and rectangle from the descriptor and hand plain values
 * to painters that know nothing of widgets. A closable window adds a real button widget during its
 * own drawing; the press comes back as a return value and clears the window's visible flag. Text
 * is measured with the font currently set in the NanoVG state, so the font calls must come before
 * the measuring ones.
 */
#include "toolkit/window_button.h"

#include <cstring>

#include "nanovg/nanovg_additions.h"
#include "toolkit/frame_cycle.h"
#include "toolkit/gui_context.h"
#include "toolkit/text_fit.h"
#include "toolkit/theme.h"
#include "toolkit/widget_calls.h"

namespace {

constexpr int kAlignLeftMiddle = NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE;
constexpr int kAlignCenterMiddle = NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE;
constexpr float kTitleMargin = 32.0f;   // the close button's room at the header's left (6 + 20 + 6)
constexpr float kCaptionPadding = 6.0f; // between a caption and its button's edges

} // namespace

// The size of the code point picks the number of bytes: the lead byte carries the top bits, each
// later byte six more. 0x2716 takes the three-byte branch and gives E2 9C 96. The longest form is
// six bytes plus the terminator, which fits the buffer; the returned count leaves the terminator
// out.
int EncodeIconUtf8(int32_t codePoint, char out[8]) {
    // A negative value becomes a large unsigned one and ends in the six-byte branch.
    const uint32_t cp = static_cast<uint32_t>(codePoint);
    int n = 0;
    if (cp < 0x80) {
        out[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (cp >> 6));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[n++] = static_cast<char>(0xE0 | (cp >> 12));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x200000) {
        out[n++] = static_cast<char>(0xF0 | (cp >> 18));
        out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x4000000) {
        out[n++] = static_cast<char>(0xF8 | (cp >> 24));
        out[n++] = static_cast<char>(0x80 | ((cp >> 18) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Only bit 30 goes into the lead byte, so it is FC or FD; bit 31 is dropped.
        out[n++] = static_cast<char>(0xFC | ((cp >> 30) & 0x01));
        out[n++] = static_cast<char>(0x80 | ((cp >> 24) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 18) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    out[n] = '\0';
    return n;
}

// Alpha counts too: opaque black has alpha 1, fails this test and is painted as a solid colour.
bool IsBlackColor(NVGcolor color) {
    return color.r == 0.0f && color.g == 0.0f && color.b == 0.0f && color.a == 0.0f;
}

void PaintModalShade(NVGcontext* vg) {
    const GuiRect view = GetViewRect();
    nvgBeginPath(vg);
    nvgRect(vg, 0.0f, 0.0f, view[2], view[3]);
    nvgFillColor(vg, nvgRGBA(0, 0, 0, 192));
    nvgFill(vg);
}

void PaintWindowFrame(NVGcontext* vg, const char* title, float x, float y, float w, float h,
                      NVGcolor background) {
    nvgSave(vg);

    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, y, w, h, 3.0f);
    nvgFillColor(vg, background);
    nvgFill(vg);

    const NVGpaint shadow =
        nvgBoxGradient(vg, x, y + 2.0f, w, h, 6.0f, 10.0f, nvgRGBA(0, 0, 0, 128), nvgRGBA(0, 0, 0, 0));
    nvgBeginPath(vg);
    // The shadow's area reaches 10 units past the left, top and right edges and 20 past the
    // bottom. The window's own shape is cut out as a hole, so the shadow does not darken the body
    // filled above.
    nvgRect(vg, x - 10.0f, y - 10.0f, w + 20.0f, h + 30.0f);
    nvgRoundedRect(vg, x, y, w, h, 3.0f);
    nvgPathWinding(vg, NVG_HOLE);
    nvgFillPaint(vg, shadow);
    nvgFill(vg);

    const NVGpaint header =
        nvgLinearGradient(vg, x, y, x, y + 15.0f, nvgRGBA(64, 64, 64, 255), nvgRGBA(28, 30, 34, 255));
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x, y, w, 30.0f, 2.0f);
    nvgFillPaint(vg, header);
    nvgFill(vg);

    nvgBeginPath(vg);
    // The half-unit offset centres the line on the row just below the header, so a stroke one unit
    // wide fills y + 30 to y + 31 instead of straddling two rows.
    nvgMoveTo(vg, x + 0.5f, y + 30.5f);
    nvgLineTo(vg, x + w - 0.5f, y + 30.5f);
    nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 32));
    nvgStroke(vg);

    nvgFontSize(vg, 18.0f);
    nvgFontFace(vg, "sans-bold");
    nvgTextAlign(vg, kAlignCenterMiddle);
    // The title stays in the header: cut with an ellipsis, clear of the close button on either side.
    const std::string shown = FitTextFromRight(vg, title != nullptr ? title : "", w - 2.0f * kTitleMargin);
    nvgIntersectScissor(vg, x, y, w, 30.0f);
    nvgFontBlur(vg, 2.0f);
    nvgFillColor(vg, nvgRGBA(0, 0, 0, 128));
    nvgText(vg, x + w / 2.0f, y + 17.0f, shown.c_str(), nullptr);
    // Blur stays in the state until it is reset; without this the sharp title over its shadow
    // would be smeared too.
    nvgFontBlur(vg, 0.0f);
    nvgFillColor(vg, nvgRGBA(220, 220, 220, 160));
    nvgText(vg, x + w / 2.0f, y + 16.0f, shown.c_str(), nullptr);

    nvgRestore(vg);
}

namespace {

float ButtonIconSize(float h) {
    return h * 1.3f;
}

} // namespace

// The glyph is measured centred on the origin, so the right edge of its box is already the
// distance from the centre. Size, font and alignment must match those PaintButton uses for an icon
// without a caption.
float ButtonIconReach(NVGcontext* vg, int32_t icon, float h) {
    char glyph[8];
    EncodeIconUtf8(icon, glyph);
    nvgSave(vg);
    nvgFontSize(vg, ButtonIconSize(h));
    nvgFontFace(vg, "icons");
    nvgTextAlign(vg, kAlignCenterMiddle);
    float bounds[4] = {0, 0, 0, 0};
    nvgTextBounds(vg, 0.0f, 0.0f, glyph, nullptr, bounds);
    nvgRestore(vg);
    return bounds[2];
}

// Paints background, outline, icon and caption in that order. There is no save around the whole,
// so stroke width, font and colours stay changed for the caller.
void PaintButton(NVGcontext* vg, int32_t icon, const char* text, size_t length, NVGcolor color, float value,
                 float x, float y, float w, float h) {
    nvgStrokeWidth(vg, 1.0f);
    const bool transparent = IsBlackColor(color);
    const unsigned char a = transparent ? 16 : 32;
    const NVGpaint bg = nvgLinearGradient(vg, x, y, x, y + h, nvgRGBA(255, 255, 255, a), nvgRGBA(0, 0, 0, a));

    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f, 3.0f);
    if (!transparent) {
        nvgFillColor(vg, color);
        nvgFill(vg);
    }
    // NanoVG keeps the path after a fill, so the gradient goes over the same shape as the solid
    // colour.
    nvgFillPaint(vg, bg);
    nvgFill(vg);

    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 3.5f);
    nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 48));
    nvgStroke(vg);

    // The caption is cut with an ellipsis where it does not fit beside the icon, and drawn only within the
    // button.
    std::string caption(text != nullptr ? text : "", text != nullptr ? length : 0);
    // With w = 200 and an icon room of 24, this ends as 200 - 12 - 12 = 176. A caption that wide
    // starts at 18 and ends at 194, which leaves the padding of 6 at the right.
    float room = w - 2.0f * kCaptionPadding;
    if (icon != 0 && length != 0 && value == 0.0f) {
        char glyph[8];
        EncodeIconUtf8(icon, glyph);
        nvgFontSize(vg, h * 1.3f);
        nvgFontFace(vg, "icons");
        // The pair is centred with the caption a quarter of the icon's room to the right: the caption
        // gives up half of that room, the icon keeps its place at the button's left edge.
        room -= 0.5f * (nvgTextBounds(vg, 0.0f, 0.0f, glyph, nullptr, nullptr) + h * 0.15f);
    }
    nvgFontSize(vg, 20.0f);
    nvgFontFace(vg, "sans-bold");
    if (length != 0) {
        caption = FitTextFromRight(vg, caption, room);
        // From here text points into caption, which must stay unchanged until the drawing is done.
        // If the cut leaves nothing, length is 0 and the icon is centred as on a button without a
        // caption.
        text = caption.c_str();
        length = caption.size();
    }
    const float tw = length != 0 ? nvgTextBounds(vg, 0.0f, 0.0f, text, text + length, nullptr) : 0.0f;
    float iw = 0.0f;
    const float lum = nvgColorLuminance(&color);

    if (icon != 0) {
        char glyph[8];
        EncodeIconUtf8(icon, glyph);
        nvgFontSize(vg, ButtonIconSize(h));
        nvgFontFace(vg, "icons");
        float ix;
        int align;
        if (length == 0) {
            ix = x + w / 2.0f;
            align = kAlignCenterMiddle;
        } else if (value != 0.0f) { // NaN counts as set
            // A set value places the icon's left edge as a fraction of the width: 0.1 on a
            // 200-wide button gives x + 20. iw stays 0, so the caption is centred by itself.
            ix = x + value * w;
            align = kAlignLeftMiddle;
        } else {
            iw = nvgTextBounds(vg, 0.0f, 0.0f, glyph, nullptr, nullptr) + h * 0.15f;
            // With w = 200, tw = 80 and iw = 24 the icon starts at x + 42 and the caption at x +
            // 66, exactly one icon room later.
            ix = x + w / 2.0f - tw / 2.0f - iw * 0.75f;
            align = kAlignLeftMiddle;
        }
        nvgFillColor(vg, lum < 0.5f ? nvgRGBA(255, 255, 255, 192) : nvgRGBA(0, 0, 0, 192));
        nvgTextAlign(vg, align);
        nvgText(vg, ix, y + h / 2.0f, glyph, nullptr);
    }

    if (length != 0) {
        nvgFontSize(vg, 20.0f);
        nvgFontFace(vg, "sans-bold");
        nvgTextAlign(vg, kAlignLeftMiddle);
        const float tx = x + w / 2.0f - tw / 2.0f + iw * 0.25f;
        const float ty = y + h / 2.0f;
        const bool dark = lum < 0.5f;
        nvgSave(vg);
        nvgIntersectScissor(vg, x, y, w, h);
        nvgFillColor(vg, dark ? nvgRGBA(0, 0, 0, 64) : nvgRGBA(255, 255, 255, 64));
        // A faint copy one unit higher, in the opposite shade, sets the caption off from the
        // background; it must be drawn first.
        nvgText(vg, tx, ty - 1.0f, text, text + length);
        nvgFillColor(vg, dark ? nvgRGBA(255, 255, 255, 255) : nvgRGBA(0, 0, 0, 255));
        nvgText(vg, tx, ty, text, text + length);
        nvgRestore(vg);
        // The state as the caption left it before it was clipped.
        nvgFontSize(vg, 20.0f);
        nvgFontFace(vg, "sans-bold");
        nvgTextAlign(vg, kAlignLeftMiddle);
        nvgFillColor(vg, dark ? nvgRGBA(255, 255, 255, 255) : nvgRGBA(0, 0, 0, 255));
    }
}

uint64_t CloseButtonId(uint64_t windowId) {
    // A 64-bit mix of the window's id: stable from frame to frame, different for every window, and
    // (with its high bits set) apart from the 32-bit ids derived from type, text and data.
    uint64_t z = windowId + 0x9E3779B97F4A7C15ull;
    // Unsigned arithmetic wraps by definition, so the overflow in these products is intended.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top bit makes the result at least 2^63: it is never 0 and never equals an id that fits
    // in 32 bits.
    return z | (1ull << 63);
}

void DrawWindowWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    // A reference, not a copy: the close button below writes through it.
    bool& shown = EffectiveVisible(desc);
    if (!shown) {
        return;
    }
    NVGcontext* vg = GetNvgContext();
    if (desc.flags & Modal) {
        PaintModalShade(vg); // dims what was drawn before this window
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintWindowFrame(vg, desc.text.c_str(), r[0], r[1], r[2], r[3], desc.fillColor);

    if (desc.flags & CloseButton) {
        // In a window's callback parentId is the window's own id (see AddWidget).
        const bool closed =
            AddNestedButton("", true, 0x2716, CloseButtonId(desc.parentId), desc.parentId,
                            GuiRect{6.0f, 6.0f, 20.0f, 20.0f}, nvgRGBA(28, 30, 34, 255), 0.0f);
        // The frame is already painted by now, so the window goes away at a later draw, when the
        // test at the top reads the cleared flag.
        if (closed) {
            shown = false;
        }
    }
}

void DrawButtonWidget(WidgetDesc& desc, bool hot, bool active) {
    NVGcolor color = (hot && desc.interactive) ? ThemeColor(kThemeFocus) : desc.fillColor;
    // Pressed wins over hovered, and the grey applies even to a button that is not interactive.
    if (active) {
        color = nvgRGBA(127, 127, 127, 255);
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintButton(GetNvgContext(), desc.icon, desc.text.c_str(), desc.text.size(), color, desc.value, r[0],
                r[1], r[2], r[3]);
}

bool AddNestedButton(const char* text, bool interactive, int32_t icon, uint64_t id, uint64_t parentId,
                     const GuiRect& rect, NVGcolor fillColor, float value) {
    // The defaults come first, and the fields below overwrite them; id and parentId are given by
    // the caller.
    WidgetDesc desc = MakeDefaultWidgetDesc("Button", interactive);
    desc.id = id;
    desc.rect = rect;
    desc.fillColor = fillColor;
    desc.text = text ? text : "";
    desc.icon = icon;
    SetWidgetValue(desc, value);
    desc.parentId = parentId;
    desc.redrawAlways = true;
    return AddWidget(desc);
}
