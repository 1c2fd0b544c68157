#pragma once
// The toolkit's single state and the per-frame input. All of it belongs to the application
// thread; the one value read from another thread, the theme, lives in theme_store.h.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "nanovg.h"
#include "toolkit/widget_desc.h"

// Left-button states; Pressed and Released last exactly one frame.
enum ButtonState : int32_t {
    ButtonUp = 0,       // up now and in the previous frame
    ButtonPressed = 1,  // went down in this frame
    ButtonHeld = 2,     // down now and in the previous frame
    ButtonReleased = 3, // went up in this frame
};

// The pointer part of the context, as GetMouseInput copies it.
struct GuiMouseState {
    int32_t mouseDeltaX = 0;
    int32_t mouseDeltaY = 0;
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    int32_t wheel = 0;
    int32_t leftState = ButtonUp;
    bool leftDown = false;
};

struct GuiContext {
    int32_t keyCode = -1; // GuiKeyCode of the frame: -1 none, 1-4 arrows, 127 backspace, else a byte
    float viewX = 0.0f;
    float viewY = 0.0f;
    float viewWidth = 0.0f; // framebuffer pixels
    float viewHeight = 0.0f;
    float pixelScale = 0.0f; // pixels per interface unit
    float time = 0.0f;       // seconds since the application started
    int32_t mouseDeltaX = 0; // interface units, since the previous SetGuiInput
    int32_t mouseDeltaY = 0;
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    int32_t wheel = 0;
    int32_t leftState = ButtonUp;
    bool leftDown = false;
    NVGcontext* nvg = nullptr; // not owned; set by BeginGuiFrame
    uint64_t focusedId = 0;
    uint64_t activeId = 0; // pressed at the last hit test
    uint64_t hotId = 0;    // under the pointer at the last hit test
    uint64_t modalWindowId = 0;
    // Entries and records are appended only during a frame (deques keep them in place), and draw
    // callbacks may append while they are being iterated: loops go by index.
    std::deque<WidgetDesc> widgets;
    std::deque<WindowRecord> windows;
    std::map<std::string, WidgetDrawFn> widgetTypes;
    std::set<std::string> unknownTypesTraced; // type names looked up without a callback, traced once
    // Types that draw only text: where they take no input the pointer passes to what lies beneath.
    std::set<std::string> seeThroughTypes;
    bool hostDragRequested = false;
    bool frameEnded = false;
    uint64_t frameCounter = 0;
    uint64_t drawSequence = 0; // widgets drawn in this frame so far
    // Application-thread copy of the theme (SetThemeColors keeps it and theme_store.h in step).
    std::array<NVGcolor, 4> theme = {{
        {{{11 / 255.0f, 110 / 255.0f, 79 / 255.0f, 1.0f}}},
        {{{7 / 255.0f, 160 / 255.0f, 195 / 255.0f, 1.0f}}},
        {{{181 / 255.0f, 244 / 255.0f, 74 / 255.0f, 1.0f}}},
        {{{136 / 255.0f, 7 / 255.0f, 95 / 255.0f, 1.0f}}},
    }};
    std::array<NVGcolor, 4> themeTextColors = {{
        {{{1.0f, 1.0f, 1.0f, 1.0f}}},
        {{{0.0f, 0.0f, 0.0f, 1.0f}}},
        {{{0.0f, 0.0f, 0.0f, 1.0f}}},
        {{{1.0f, 1.0f, 1.0f, 1.0f}}},
    }};
    // Index of the window whose widgets FinishGuiFrame is drawing, -1 outside the drawing loop.
    int drawingWindowIndex = -1;
};

// The one context, created on first use.
GuiContext& GetGuiContext();

// Hands the toolkit this frame's input; called once per frame before BeginGuiFrame.
void SetGuiInput(int32_t mouseX, int32_t mouseY, int32_t wheel, bool leftDown, int32_t keyCode,
                 float pixelScale, float seconds, int32_t width, int32_t height);

GuiMouseState GetMouseInput();
// The view in interface units; all zero while the pixel scale is 0.
GuiRect GetViewRect();
int32_t GetKeyCode();
float GetGuiTime();
NVGcontext* GetNvgContext();
uint64_t GetFocusedId();
void SetFocusedId(uint64_t id);
bool IsHostDragRequested();
