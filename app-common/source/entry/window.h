// Window operations of the platform layer and its main-loop entry.
//
// The framework and the application call these on the application thread; the platform layer carries
// them out on the main thread, in call order, after the call has returned (openWindow on the main
// thread runs at once). Texts are copied before the call returns. Handles are 0 to 7; window 0 is the
// application's window; kNoWindow (0xffff, event.h) means none.
#pragma once
#include <cstdint>

namespace entry {

constexpr uint16_t kMaxWindows = 8;

// Returns the new handle, or 0xffff when all 8 are in use (nothing is created then). `flags` unused.
uint16_t openWindow(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t flags, const char* title);
void destroyWindow(uint16_t handle, bool closeWindow = true);
// Top-left corner at x from the screen's left and y from its top.
void moveWindowTo(uint16_t handle, int32_t x, int32_t y);
// Content size in points.
void resizeWindow(uint16_t handle, uint32_t width, uint32_t height);
void setWindowCaption(uint16_t handle, const char* title);
void toggleWindowFullscreen(uint16_t handle);
// While locked, mouse moves are reported relative to the window's centre.
void lockMouseToWindow(uint16_t handle, bool lock);
void makeWindowBorderless(uint16_t handle);
// Asks the platform to move window 0 with the mouse until the left button is released.
void beginWindowDrag();
bool isWindowDragSuppressed();

// Queries, answered on the calling thread.
float windowBackingScale(uint16_t handle); // pixels per point; 1.0 for an empty slot
float windowScaleFactor();                 // 1.0
int32_t mainScreenWidth();
int32_t mainScreenHeight();
void* nativeWindowOf(uint16_t handle); // null for an empty slot
void* nativeDisplay();
// Whether the window cannot be seen now: minimised (iconified) or hidden (unmapped), so that a frame drawn
// meanwhile would reach nobody. False for an empty slot.
bool isWindowUnseen(uint16_t handle);

// Process entry of the platform layer, on the main thread: opens window 0, starts the application
// thread running frameworkMain(argc, argv), renders with bgfx::renderFrame until the application
// has ended and the renderer reports no context, joins the thread. Returns 0, or 1 when the platform
// cannot start (the reason is traced). With "-h" or "--help" among the options it only prints
// helpText (the application's own words) and returns 0; a null helpText offers no help.
int32_t runMainLoop(int32_t argc, char** argv, const char* helpText = nullptr);

} // namespace entry
