#pragma once
// The records of one toolkit frame: widget descriptors, window records and the draw-callback type.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nanovg.h"

// x, y, width, height in interface units.
using GuiRect = std::array<float, 4>;

// Bits of WidgetDesc::flags as the frame cycle and the "Window" type read them on a window.
enum WidgetFlags : uint64_t {
    MoveHostWindow = 0x01, // with Draggable: dragging the background moves the application's host window
    Draggable = 0x02,      // the window can be dragged by its background
    CloseButton = 0x04,    // the "Window" type adds a close button that hides the window
    AlwaysOnTop = 0x08,    // ordered after every window without this bit
    Modal = 0x10,          // while shown, no other window's widgets can be pressed or drawn hot or active
};

// One widget of one frame. The widget calls fill it; AddWidget stores a copy. The fields marked
// "core" are read by the frame cycle, the others only by the type's draw callback.
struct WidgetDesc {
    uint64_t id = 0;            // core: explicit id, 0 = derive one from typeName, text and data
    std::string typeName;       // core: registered type name
    GuiRect rect{};             // core: relative to the window; absolute once stored
    GuiRect* rectRef = nullptr; // core: used instead of rect when set (persistent window rectangles)
    bool visible = true;        // core (windows)
    bool* visibleRef = nullptr; // core: used instead of visible when set
    NVGcolor textColor{{{1.0f, 1.0f, 1.0f, 1.0f}}};
    NVGcolor fillColor{{{0.0f, 0.0f, 0.0f, 1.0f}}};
    bool interactive = false; // core: may become hot and active, take the focus, report a click
    std::string text;         // core: part of the derived id
    float fontSize = 18.0f;
    std::string fontFace = "sans";
    bool centred = false;
    int32_t icon = 0;  // code point in the "icons" font, 0 = none
    int32_t image = 0; // vector-graphics image handle
    bool flag = false;
    bool* flagRef = nullptr; // used instead of flag when set
    uint64_t flags = 0;      // core for windows: WidgetFlags; other types define their own bits
    GuiRect imageRect{};
    union {                   // core: part of the derived id
        void* data = nullptr; // the bound object
        float value;          // "Button" and clickable "Image": a float, the rest of the slot zero
    };
    void* data2 = nullptr;     // second bound object (the selected index of a "DropDown")
    uint64_t effectiveId = 0;  // core: set by AddWidget
    uint64_t parentId = 0;     // core: in, the window to attach to (0 = latest); out, the window's id
    uint64_t drawCount = 0;    // core: how often the callback ran for the stored entry
    uint64_t drawOrder = 0;    // core: when it was drawn in this frame (1 first), 0 not yet drawn
    bool redrawAlways = false; // core: see AddWidget (drawn when its window's loop reaches it)
};

// Stores a float in the data slot with the slot's remaining bytes zero, so the derived id
// depends only on the value's bits.
inline void SetWidgetValue(WidgetDesc& desc, float value) {
    desc.data = nullptr;
    desc.value = value;
}

// The rectangle, shown flag and toggle in effect: the referenced one when set, else the own field.
inline GuiRect& EffectiveRect(WidgetDesc& desc) {
    return desc.rectRef ? *desc.rectRef : desc.rect;
}
inline const GuiRect& EffectiveRect(const WidgetDesc& desc) {
    return desc.rectRef ? *desc.rectRef : desc.rect;
}
inline bool& EffectiveVisible(WidgetDesc& desc) {
    return desc.visibleRef ? *desc.visibleRef : desc.visible;
}
inline bool& EffectiveFlag(WidgetDesc& desc) {
    return desc.flagRef ? *desc.flagRef : desc.flag;
}

// One window of the frame. children point into the context's widget storage, whose entries never
// move during a frame; the window's own "Window" widget comes first.
struct WindowRecord {
    uint64_t id = 0;
    GuiRect rect{};
    GuiRect* rectRef = nullptr;
    bool visible = true;
    bool* visibleRef = nullptr;
    std::vector<WidgetDesc*> children;

    const GuiRect& effectiveRect() const { return rectRef ? *rectRef : rect; }
    bool isVisible() const { return visibleRef ? *visibleRef : visible; }
};

// Draw callback of a widget type: the stored entry (which it may change), hot, active.
using WidgetDrawFn = std::function<void(WidgetDesc& desc, bool hot, bool active)>;
