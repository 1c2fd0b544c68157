#include "toolkit/frame_cycle.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "bx/debug.h"
#include "toolkit/gui_context.h"

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

bool IsWindowDesc(const WidgetDesc& desc) {
    return desc.typeName == "Window";
}

// The first record with the descriptor's parent id, else the latest window; -1 with no window.
int FindParentWindow(const GuiContext& g, uint64_t parentId) {
    for (size_t i = 0; i < g.windows.size(); ++i) {
        if (g.windows[i].id == parentId) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(g.windows.size()) - 1;
}

// A copy, so that a callback that re-registers its own type while running stays intact. A name with
// no callback draws nothing; it is traced the first time, so a misspelt type name is found at once
// and an unregistered one does not fill the output every frame.
WidgetDrawFn FindDrawFn(GuiContext& g, const std::string& typeName) {
    const auto it = g.widgetTypes.find(typeName);
    if (it != g.widgetTypes.end()) {
        return it->second;
    }
    if (g.unknownTypesTraced.insert(typeName).second) {
        BX_TRACE("No widget type \"%s\" is registered: its widgets draw nothing\n", typeName.c_str());
    }
    return WidgetDrawFn();
}

// Moves a window dragged by its background (hot, focused, button down) by the pointer's movement,
// or asks the application to move its host window.
void DragWindow(GuiContext& g, WidgetDesc& desc, bool hot) {
    if (!hot || !(desc.flags & Draggable) || g.focusedId != desc.effectiveId || !g.leftDown) {
        return;
    }
    if (desc.flags & MoveHostWindow) {
        g.hostDragRequested = true;
        return;
    }
    GuiRect& r = EffectiveRect(desc);
    r[0] += static_cast<float>(g.mouseDeltaX);
    r[1] += static_cast<float>(g.mouseDeltaY);
}

// Index of the window that holds the focus itself or through one of its widgets, -1 for none.
int FindFocusedWindow(const GuiContext& g) {
    if (g.focusedId == 0) {
        return -1;
    }
    for (size_t i = 0; i < g.windows.size(); ++i) {
        const WindowRecord& w = g.windows[i];
        if (w.id == g.focusedId) {
            return static_cast<int>(i);
        }
        for (const WidgetDesc* child : w.children) {
            if (child->effectiveId == g.focusedId) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// Drawing rank: plain windows, then always-on-top ones, then the frame's modal window, which must
// lie above everything it blocks.
int WindowDrawRank(const GuiContext& g, const WindowRecord& w) {
    if (g.modalWindowId != 0 && w.id == g.modalWindowId) {
        return 2;
    }
    return (!w.children.empty() && (w.children.front()->flags & AlwaysOnTop)) ? 1 : 0;
}

bool IsBlockedByModal(const GuiContext& g, uint64_t windowId) {
    return g.modalWindowId != 0 && g.modalWindowId != windowId;
}

void DrawWindowWidgets(GuiContext& g, size_t index) {
    if (!g.windows[index].isVisible() || g.windows[index].children.empty()) {
        return;
    }
    // Callbacks may add widgets to this window (and windows to the list): index loops, sizes re-read.
    for (size_t i = 0; i < g.windows[index].children.size(); ++i) {
        WidgetDesc& child = *g.windows[index].children[i];
        if (child.drawCount != 0) {
            continue; // already drawn this frame by AddWidget
        }
        const bool blocked = IsBlockedByModal(g, g.windows[index].id);
        const bool hot = !blocked && g.hotId == child.effectiveId;
        const bool active = !blocked && g.activeId == child.effectiveId;
        const WidgetDrawFn draw = FindDrawFn(g, child.typeName);
        child.drawOrder = ++g.drawSequence;
        if (draw) {
            draw(child, hot, active);
        }
        child.drawCount += 1;
    }
}

bool Contains(const GuiRect& r, float px, float py) {
    return px >= r[0] && px <= r[0] + r[2] && py >= r[1] && py <= r[1] + r[3];
}

void HitTestWindow(GuiContext& g, const WindowRecord& w) {
    if (!w.isVisible() || w.children.empty() || g.hotId != 0) {
        return;
    }
    const float px = static_cast<float>(g.mouseX);
    const float py = static_cast<float>(g.mouseY);
    // The pointer reaches what the user sees there: the widget drawn last under it. Widgets a draw
    // callback added and drew at once lie beneath what the window drew after them (a card's buttons
    // beneath the bottom bar and the test details), so the order is the drawing order, not the list's.
    // A widget that was not drawn takes nothing; a see-through one (text only) lets the pointer pass.
    const WidgetDesc* top = nullptr;
    for (const WidgetDesc* child : w.children) {
        if (child->drawOrder == 0 || (top != nullptr && child->drawOrder <= top->drawOrder)) {
            continue;
        }
        if (!child->interactive && g.seeThroughTypes.count(child->typeName) != 0) {
            continue;
        }
        if (Contains(EffectiveRect(*child), px, py)) {
            top = child;
        }
    }
    if (top == nullptr) {
        return;
    }
    // A panel that takes no input covers what lies beneath it; the press lands on the window's own
    // background there (it focuses and drags the window), never on a widget the panel hides.
    const WidgetDesc* hit = top;
    if (!top->interactive) {
        const WidgetDesc* window = w.children.front();
        hit = window->interactive && Contains(w.effectiveRect(), px, py) ? window : nullptr;
    }
    if (hit != nullptr) {
        g.hotId = hit->effectiveId;
        if (g.leftState == ButtonPressed && (g.modalWindowId == 0 || g.modalWindowId == hit->effectiveId ||
                                             g.modalWindowId == hit->parentId)) {
            g.activeId = hit->effectiveId;
        }
    }
}

} // namespace

uint32_t ComputeCrc32(const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = kCrc32Table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

uint64_t DeriveWidgetId(const WidgetDesc& desc) {
    if (desc.id != 0) {
        return desc.id;
    }
    // The data slot as a pointer, whichever member was written (a float value leaves the rest zero).
    void* data = nullptr;
    std::memcpy(&data, &desc.data, sizeof(data));
    char buffer[256];
    int n = std::snprintf(buffer, sizeof(buffer), "%s%s%p", desc.typeName.c_str(), desc.text.c_str(), data);
    n = std::clamp(n, 0, static_cast<int>(sizeof(buffer)) - 1);
    const uint32_t crc = ComputeCrc32(buffer, static_cast<size_t>(n));
    return crc != 0 ? crc : kZeroCrcWidgetId;
}

void BeginGuiFrame(NVGcontext* nvg) {
    GuiContext& g = GetGuiContext();
    g.nvg = nvg;
    g.hostDragRequested = false;
    g.frameEnded = false;
    g.modalWindowId = 0;
    g.drawingWindowIndex = -1;
    g.windows.clear();
    g.widgets.clear();
    g.drawSequence = 0;
}

bool AddWidget(WidgetDesc& desc) {
    GuiContext& g = GetGuiContext();
    desc.effectiveId = DeriveWidgetId(desc);

    const bool isWindow = IsWindowDesc(desc);
    if (isWindow) {
        WindowRecord record;
        record.id = desc.effectiveId;
        record.rect = desc.rect;
        record.rectRef = desc.rectRef;
        record.visible = desc.visible;
        record.visibleRef = desc.visibleRef;
        g.windows.push_back(std::move(record));
        desc.parentId = desc.effectiveId;
    }

    const int parentIndex = FindParentWindow(g, desc.parentId);
    if (parentIndex < 0) {
        return false;
    }
    // Records never move during the frame's drawing, and deques keep references on append.
    WindowRecord& parent = g.windows[static_cast<size_t>(parentIndex)];
    if (!parent.isVisible()) {
        return false;
    }
    if (isWindow && (desc.flags & Modal)) {
        g.modalWindowId = parent.id;
    }

    const WidgetDrawFn draw = FindDrawFn(g, desc.typeName);
    const bool hot = g.hotId == desc.effectiveId;
    const bool active = g.activeId == desc.effectiveId;
    // A widget pressed before a modal window appeared neither clicks nor takes the focus.
    const bool blocked = IsBlockedByModal(g, parent.id);
    const bool clicked = desc.interactive && active && !blocked;
    if (clicked) {
        g.focusedId = desc.effectiveId;
    }

    if (isWindow) {
        DragWindow(g, desc, hot);
        if (!desc.rectRef) {
            parent.rect = desc.rect; // a window given by value moves its widgets for this frame too
        }
    } else {
        OffsetByWindowOrigin(desc, parent);
    }
    desc.parentId = parent.id;

    g.widgets.push_back(desc);
    WidgetDesc& stored = g.widgets.back();
    parent.children.push_back(&stored);

    if (g.frameEnded) {
        // Each entry is drawn once per frame. A redrawAlways entry added while the windows are being
        // drawn waits for its window's loop, which reaches it after the widgets declared before it
        // (a nested button lies on top, and is neither drawn twice nor run twice on its data).
        const bool loopWillReach = g.drawingWindowIndex >= 0 && parentIndex >= g.drawingWindowIndex;
        if (stored.drawCount == 0 && !(stored.redrawAlways && loopWillReach)) {
            stored.drawOrder = ++g.drawSequence;
            if (draw) {
                draw(stored, hot && !blocked, active && !blocked);
            }
            stored.drawCount += 1;
        }
    }
    return clicked;
}

void FinishGuiFrame() {
    GuiContext& g = GetGuiContext();
    if (g.windows.empty()) {
        return;
    }

    const int focused = FindFocusedWindow(g);
    if (focused >= 0 && static_cast<size_t>(focused) + 1 < g.windows.size()) {
        std::rotate(g.windows.begin() + focused, g.windows.begin() + focused + 1, g.windows.end());
    }
    std::stable_sort(g.windows.begin(), g.windows.end(), [&g](const WindowRecord& a, const WindowRecord& b) {
        return WindowDrawRank(g, a) < WindowDrawRank(g, b);
    });

    g.frameEnded = true;
    for (size_t i = 0; i < g.windows.size(); ++i) {
        g.drawingWindowIndex = static_cast<int>(i);
        DrawWindowWidgets(g, i);
    }
    g.drawingWindowIndex = -1;

    g.activeId = 0;
    g.hotId = 0;
    for (size_t i = g.windows.size(); i-- > 0 && g.hotId == 0;) {
        HitTestWindow(g, g.windows[i]);
    }
    if (g.leftState == ButtonPressed && g.hotId == 0) {
        g.focusedId = 0;
    }
    g.frameCounter += 1;
}

bool IsBlockedByModalWindow(uint64_t windowId) {
    return IsBlockedByModal(GetGuiContext(), windowId);
}

WindowRecord* FindWindowById(uint64_t id) {
    GuiContext& g = GetGuiContext();
    for (WindowRecord& w : g.windows) {
        if (w.id == id) {
            return &w;
        }
    }
    return nullptr;
}

WindowRecord* GetTopWindow() {
    GuiContext& g = GetGuiContext();
    return g.windows.empty() ? nullptr : &g.windows.back();
}

WindowRecord* GetTopVisibleWindow() {
    GuiContext& g = GetGuiContext();
    for (size_t i = g.windows.size(); i-- > 0;) {
        if (g.windows[i].isVisible()) {
            return &g.windows[i];
        }
    }
    return nullptr;
}

void AddWindowRecord(const WindowRecord& record) {
    GetGuiContext().windows.push_back(record);
}

void OffsetByWindowOrigin(WidgetDesc& desc, const WindowRecord& window) {
    const GuiRect& origin = window.effectiveRect();
    GuiRect& r = EffectiveRect(desc);
    r[0] += origin[0];
    r[1] += origin[1];
}
