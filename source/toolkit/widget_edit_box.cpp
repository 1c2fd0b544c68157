// "EditBox": a one-line text field editing the caller's string, one typed byte per frame, with an optional
// masked display and a blinking caret while it holds the focus. Its sunken frame is shared with the
// number box and the text view.
#include "toolkit/edit_box_logic.h"
#include "toolkit/gui_context.h"
#include "toolkit/text_input.h"
#include "toolkit/widget_painters.h"

void PaintEditBoxBase(NVGcontext* vg, float x, float y, float w, float h, NVGcolor top, NVGcolor bottom) {
    const NVGpaint bg = nvgBoxGradient(vg, x + 1, y + 1 + 1.5f, w - 2, h - 2, 3, 4, top, bottom);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 1, y + 1, w - 2, h - 2, 3);
    nvgFillPaint(vg, bg);
    nvgFill(vg);
    nvgBeginPath(vg);
    nvgRoundedRect(vg, x + 0.5f, y + 0.5f, w - 1, h - 1, 3.5f);
    nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 48));
    nvgStroke(vg);
}

void PaintCaret(NVGcontext* vg, bool inset, float x, float y, float w, float h) {
    (void)w;
    nvgBeginPath(vg);
    if (inset)
        nvgRect(vg, x + 5, y + 5, 1, h - 10);
    else
        nvgRect(vg, x, y, 1, h);
    nvgFillColor(vg, nvgRGBA(255, 192, 0, static_cast<unsigned char>(CaretBlinkAlpha(GetGuiTime()))));
    nvgFill(vg);
}

void PaintEditBox(NVGcontext* vg, const char* placeholder, const std::string* value, bool masked, bool caret,
                  float x, float y, float w, float h, NVGcolor top, NVGcolor bottom) {
    // One masked display string shared by every masked box, rewritten on each drawing.
    static std::string maskedText;
    PaintEditBoxBase(vg, x, y, w, h, top, bottom);
    nvgFontSize(vg, 20);
    nvgFontFace(vg, "sans");
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
    nvgSave(vg);
    nvgScissor(vg, x + 4, y, w - 4, h);

    std::string shown;
    float right = 0;
    if (value != nullptr) {
        if (masked) {
            maskedText.assign(value->size(), '*');
            shown = maskedText;
        } else {
            shown = SanitizeUtf8ForDisplay(*value);
        }
        // nanovg writes no bounds when no font is selected: start from the empty text's own bounds.
        float bounds[4] = {x, y, x, y};
        nvgTextBounds(vg, x, y, shown.c_str(), shown.c_str() + shown.size(), bounds);
        right = bounds[2];
    }
    if (right > x + w - 10)
        nvgTranslate(vg, -(right - (x + w - 10) + 10), 0);
    if (!shown.empty()) {
        nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
        nvgText(vg, x + h * 0.3f, y + h * 0.5f, shown.c_str(), shown.c_str() + shown.size());
    } else if (placeholder != nullptr && placeholder[0] != '\0') {
        nvgFillColor(vg, nvgRGBA(255, 255, 255, 64));
        nvgText(vg, x + h * 0.3f, y + h * 0.5f, placeholder, nullptr);
    }
    if (value != nullptr && caret) {
        nvgBeginPath(vg);
        nvgRect(vg, right + 9, y + 5, 1, h - 10);
        nvgFillColor(vg, nvgRGBA(255, 192, 0, static_cast<unsigned char>(CaretBlinkAlpha(GetGuiTime()))));
        nvgFill(vg);
    }
    nvgRestore(vg);
}

void DrawEditBoxWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)active;
    NVGcontext* vg = GetNvgContext();
    auto* text = static_cast<std::string*>(desc.data);
    const bool focused = GetFocusedId() == desc.effectiveId;
    if (focused && text != nullptr)
        EditBoxApplyKey(*text, GetKeyCode());
    if (vg == nullptr)
        return;
    NVGcolor top, bottom;
    if (focused) {
        top = nvgRGBA(255, 255, 128, 48);
        bottom = nvgRGBA(32, 32, 16, 48);
    } else if (hot) {
        top = nvgRGBA(255, 255, 255, 48);
        bottom = nvgRGBA(32, 32, 32, 48);
    } else {
        top = nvgRGBA(255, 255, 255, 32);
        bottom = nvgRGBA(32, 32, 32, 32);
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintEditBox(vg, desc.text.c_str(), text, (desc.flags & 0x01) != 0, focused, r[0], r[1], r[2], r[3], top,
                 bottom);
}
