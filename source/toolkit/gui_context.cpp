/*
 * Keeps the toolkit's one context and folds each frame's input into it. SetGuiInput compares the
 * new sample with what the previous call left there, so pointer deltas and button states hold only
 * with one call per frame. The getters read the same static object without a lock.
 */
#include "toolkit/gui_context.h"

GuiContext& GetGuiContext() {
    static GuiContext context;
    return context;
}

void SetGuiInput(int32_t mouseX, int32_t mouseY, int32_t wheel, bool leftDown, int32_t keyCode,
                 float pixelScale, float seconds, int32_t width, int32_t height) {
    GuiContext& g = GetGuiContext();
    // Deltas come before the new position is stored; the first call measures from (0, 0).
    g.mouseDeltaX = mouseX - g.mouseX;
    g.mouseDeltaY = mouseY - g.mouseY;
    g.mouseX = mouseX;
    g.mouseY = mouseY;
    g.wheel = wheel;

    // A press or release lasts one frame; a press and release between two calls is never seen.
    switch (g.leftState) {
    // A button down again right after a release is a new press: samples up, down, down, up, up
    // give states 0, 1, 2, 3, 0.
    case ButtonUp:
    case ButtonReleased:
        g.leftState = leftDown ? ButtonPressed : ButtonUp;
        break;
    default:
        g.leftState = leftDown ? ButtonHeld : ButtonReleased;
        break;
    }
    g.leftDown = leftDown;

    g.keyCode = keyCode;
    g.viewX = 0.0f;
    g.viewY = 0.0f;
    g.viewWidth = static_cast<float>(width);
    g.viewHeight = static_cast<float>(height);
    g.pixelScale = pixelScale;
    g.time = seconds;
}

GuiMouseState GetMouseInput() {
    const GuiContext& g = GetGuiContext();
    GuiMouseState m;
    m.mouseDeltaX = g.mouseDeltaX;
    m.mouseDeltaY = g.mouseDeltaY;
    m.mouseX = g.mouseX;
    m.mouseY = g.mouseY;
    m.wheel = g.wheel;
    m.leftState = g.leftState;
    m.leftDown = g.leftDown;
    return m;
}

GuiRect GetViewRect() {
    const GuiContext& g = GetGuiContext();
    // Before the first input the scale is 0: no view, zeros rather than inf or NaN.
    if (g.pixelScale == 0.0f) {
        return GuiRect{};
    }
    // Pixels become interface units: a width of 1920 at scale 1.5 gives about 1280.
    const float inverse = 1.0f / g.pixelScale;
    return GuiRect{g.viewX * inverse, g.viewY * inverse, g.viewWidth * inverse, g.viewHeight * inverse};
}

int32_t GetKeyCode() {
    return GetGuiContext().keyCode;
}

float GetGuiTime() {
    return GetGuiContext().time;
}

NVGcontext* GetNvgContext() {
    return GetGuiContext().nvg;
}

uint64_t GetFocusedId() {
    return GetGuiContext().focusedId;
}

void SetFocusedId(uint64_t id) {
    GetGuiContext().focusedId = id;
}

bool IsHostDragRequested() {
    return GetGuiContext().hostDragRequested;
}
