// "TextView": a wrapped, scrollable multi-line text with a caret, optional editing and a scroll bar.
#include "toolkit/gui_context.h"
#include "toolkit/text_view_state.h"
#include "toolkit/widget_painters.h"

void DrawTextViewWidget(WidgetDesc& desc, bool hot, bool active) {
    (void)hot;
    auto* s = static_cast<TextViewState*>(desc.data);
    NVGcontext* vg = GetNvgContext();
    if (s == nullptr || vg == nullptr)
        return;
    const GuiRect& r = EffectiveRect(desc);
    const float x = r[0], y = r[1], w = r[2], h = r[3];

    const bool focused = GetFocusedId() == desc.effectiveId;
    if (focused)
        TextViewApplyKey(vg, *s, GetKeyCode(), x, y, w, h);
    else
        s->caret = -1;

    const GuiMouseState m = GetMouseInput();
    const float mx = static_cast<float>(m.mouseX), my = static_cast<float>(m.mouseY);
    if (active) {
        s->caret = TextViewHitTest(vg, *s, x, y, w, h, mx,
                                   my + static_cast<float>(s->firstVisibleLine) * s->lineHeight);
        s->scrollBarHeld = x + w - 18 < mx && mx < x + w - 8;
    }
    // The frame of the release drags too: when frames are slow, the pointer's last motion and the release
    // reach the same frame, and the rows must stop where the button was let go.
    const bool dragging =
        focused && s->scrollBarHeld && (m.leftState == ButtonHeld || m.leftState == ButtonReleased);
    const int scrollState = TextViewApplyScroll(*s, m.wheel, dragging, my, y, h);
    LayoutTextView(vg, *s, false, scrollState, x, y, w, h, 10);
}
