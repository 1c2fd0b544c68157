// Events from the main (window) thread to the application thread, through one unbounded
// single-producer single-consumer queue, and the per-frame polling that consumes them.
//
// Producer: the main thread only (the post functions). Consumer: the application thread only
// (nextEvent, pollEvents). Events are allocated with the framework allocator by the post functions and
// freed by the consumer with freeEvent.
#pragma once
#include "bx/file.h"
#include "entry/input.h"

#include <cstdint>

namespace entry {

constexpr uint16_t kNoWindow = 0xffff;

enum class EventKind : int32_t {
    GamepadAxis = 0,
    CharInput = 1,
    Quit = 2,
    GamepadState = 3,
    KeyInput = 4,
    MouseInput = 5,
    Resize = 6,
    NativeWindow = 7,
    AppState = 8,
    FileDrop = 9,
};

enum class AppStateKind : int32_t { LosingFocus = 0, FocusLost = 1, GainingFocus = 2, FocusGained = 3 };

struct QueuedEvent {
    EventKind kind;
    uint16_t window; // kNoWindow: no window
};

struct GamepadAxisEvent : QueuedEvent {
    int32_t axis;
    int32_t value;
    uint16_t gamepad;
};

struct CharInputEvent : QueuedEvent {
    uint8_t length;   // 1 to 4
    uint8_t bytes[4]; // UTF-8 of one character; bytes past the length are 0
};

struct QuitEvent : QueuedEvent {};

struct GamepadStateEvent : QueuedEvent {
    uint16_t gamepad;
    uint8_t connected;
};

struct KeyInputEvent : QueuedEvent {
    KeyCode key;
    uint8_t modifiers; // KeyModifiers bits
    uint8_t down;      // 1 pressed, 0 released
};

// Coordinates in points of the window's content area, origin top left, y downwards; z is the
// scroll amount of a scroll event and 0 otherwise.
struct MouseInputEvent : QueuedEvent {
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t button; // 0 none, 1 left, 2 middle, 3 right
    uint8_t down;
    uint8_t move; // 1: position only (button and down 0)
    // bx::getHPCounter() when the user acted: for a button, the time the window system stamped it with
    // where it gives one, otherwise when it was posted; however late a frame takes it.
    int64_t postedAt;
};

struct ResizeEvent : QueuedEvent {
    uint32_t width; // content size in points
    uint32_t height;
};

struct NativeWindowEvent : QueuedEvent {
    void* nativeWindow; // null once the window is closed
};

struct AppStateEvent : QueuedEvent {
    AppStateKind state;
};

struct FileDropEvent : QueuedEvent {
    bx::FilePath path;
};

// Post operations: main thread only. Each allocates the event, fills it and pushes it.
// `postedAt`: when the user pressed or let go, where the window layer knows it (bx::getHPCounter());
// 0 takes the time of posting.
void postMouseButtonEvent(uint16_t window, int32_t x, int32_t y, int32_t z, int32_t button, uint8_t down,
                          int64_t postedAt = 0);
void postMouseMoveEvent(uint16_t window, int32_t x, int32_t y, int32_t z);
// A length outside 1..4 posts nothing; bytes past the length are sent as 0.
void postCharEvent(uint16_t window, uint8_t length, const uint8_t* bytes);
void postKeyEvent(uint16_t window, KeyCode key, uint8_t modifiers, bool down);
void postQuitEvent();
void postAppStateEvent(uint16_t window, AppStateKind state);
void postResizeEvent(uint16_t window, uint32_t width, uint32_t height);
void postNativeWindowEvent(uint16_t window, void* nativeWindow);
void postGamepadAxisEvent(uint16_t window, uint16_t gamepad, int32_t axis, int32_t value);
void postGamepadStateEvent(uint16_t window, uint16_t gamepad, bool connected);
void postFileDropEvent(uint16_t window, const bx::FilePath& path);

// Consumer side: application thread only.
const QueuedEvent* nextEvent();
// With kNoWindow as nextEvent; otherwise the oldest event only when it belongs to `window`.
const QueuedEvent* nextEventForWindow(uint16_t window);
void freeEvent(const QueuedEvent* event); // null is ignored
// Application thread: returns once an event is queued (at once when one already is), wakeEventWait was
// called since the last wait, or `ms` milliseconds have passed. For frames that draw nothing, which are
// then paced by the events instead of by the renderer.
void waitForEvents(int32_t ms);
// Any thread: ends the waitForEvents under way, or makes the next one return at once. Every post calls it.
void wakeEventWait();

// The mouse of one frame, in pixels (points times the backing scale). buttons[1..3]: left, middle,
// right; index 0 unused.
struct MouseSnapshot {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint8_t buttons[4] = {0, 0, 0, 0};
    // For each button, the postedAt of the last press written here; 0 while there was none. A frame
    // that is slow to come still knows when a click was made (the time between two clicks of a
    // double-click is the user's, not the frames').
    int64_t pressedAt[4] = {0, 0, 0, 0};
};

struct WindowState {
    uint16_t handle = kNoWindow;
    uint32_t width = 0;
    uint32_t height = 0;
    MouseSnapshot mouse;
    void* nativeWindow = nullptr;
    bx::FilePath droppedPath;
};

// Drains the queue once per frame without waiting; true means the application must end. The caller
// keeps width, height, debug and reset between calls. Resets the renderer when the size or the reset
// flags changed with an event of window 0.
bool pollEvents(uint32_t& width, uint32_t& height, uint32_t& debug, uint32_t& reset,
                MouseSnapshot* mouse = nullptr);
bool pollWindowEvents(WindowState& out, uint32_t& debug, uint32_t& reset);

} // namespace entry
