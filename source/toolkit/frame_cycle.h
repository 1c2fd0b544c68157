#pragma once
// The immediate-mode frame: BeginGuiFrame, any number of AddWidget, FinishGuiFrame.

#include <cstddef>
#include <cstdint>

#include "nanovg.h"
#include "toolkit/widget_desc.h"

// Starts a frame that draws into nvg (not owned). Focused, active and hot ids carry over.
void BeginGuiFrame(NVGcontext* nvg);

// Declares one widget or window; stores a copy. Sets desc.effectiveId and desc.parentId and makes
// a non-window rectangle absolute. True when desc is the interactive widget pressed at the end of
// the previous frame and no modal window blocks it (a click).
bool AddWidget(WidgetDesc& desc);

// Orders the windows, draws every widget, then hit-tests the pointer.
void FinishGuiFrame();

// True when a modal window other than windowId has been declared in this frame so far: the widgets
// of windowId take no input (a draw callback asks before acting on the wheel).
bool IsBlockedByModalWindow(uint64_t windowId);

WindowRecord* FindWindowById(uint64_t id);
// Last record: during the frame the latest window, after FinishGuiFrame the top one.
WindowRecord* GetTopWindow();
WindowRecord* GetTopVisibleWindow();
void AddWindowRecord(const WindowRecord& record);
// Adds the window's origin to the widget's effective rectangle.
void OffsetByWindowOrigin(WidgetDesc& desc, const WindowRecord& window);

// CRC-32 (ISO-HDLC, as zlib computes it).
uint32_t ComputeCrc32(const void* bytes, size_t size);
// The id a descriptor is known by: its explicit id, else the CRC-32 of "%s%s%p" over typeName, text
// and data. A CRC of 0 would read as "none" and is mapped to kZeroCrcWidgetId.
uint64_t DeriveWidgetId(const WidgetDesc& desc);
inline constexpr uint64_t kZeroCrcWidgetId = 0x100000000ull; // above every CRC-32 value
