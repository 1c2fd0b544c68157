// Translation of SDL events into framework events, as a plain function over the event and a small
// state record, so that it can be tested with hand-built SDL events. Main thread only.
#pragma once
#include "entry/event.h"
#include "entry/input.h"
#include "entry/window.h"

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <vector>

namespace entry {

// One framework event to post; the fields its kind does not use stay 0.
struct SdlPost {
    EventKind kind = EventKind::Quit;
    uint16_t window = kNoWindow;
    KeyCode key = KeyCode::None; // KeyInput
    uint8_t modifiers = 0;       // KeyInput
    uint8_t down = 0;            // KeyInput, MouseInput
    uint8_t length = 0;          // CharInput
    uint8_t bytes[4] = {0, 0, 0, 0};
    int32_t x = 0, y = 0, z = 0; // MouseInput
    int32_t button = 0;          // MouseInput
    uint8_t move = 0;            // MouseInput
    int64_t postedAt = 0; // MouseInput button: when the user acted (bx::getHPCounter()); 0: when posted
    uint32_t width = 0, height = 0;                 // Resize
    AppStateKind state = AppStateKind::LosingFocus; // AppState
};

// What one SDL event asks of the main loop besides the posts.
struct SdlTranslation {
    std::vector<SdlPost> posts;
    bool endLoop = false;              // SDL_QUIT (window manager, SIGTERM, SIGINT) or a window's close
    uint16_t closedWindow = kNoWindow; // the window whose close button was pressed
    bool sizeChanged = false;          // a window changed size (the loop refreshes its cached scale)
};

// The translation's memory between events.
struct SdlInputState {
    // Set by the window operations.
    uint32_t windowIds[kMaxWindows] = {}; // SDL window id per framework handle; 0 for an empty slot
    bool mouseLocked = false;             // window 0 has the mouse locked (relative mode)

    // Kept by the translation.
    uint16_t modState = 0;           // SDL modifier state of the latest key event
    int32_t width[kMaxWindows] = {}; // content size per handle, for clamping the pointer
    int32_t height[kMaxWindows] = {};
    int32_t cursorX = 0, cursorY = 0; // last pointer position in the content area
    bool leftDown = false;            // the left button is held (a drag may start only then)

    // When the button event SDL hands over next happened, set by the main loop from the X event it
    // came from (ServerClock::localTime); taken by the first button event of that button.
    uint8_t actedButton = 0; // SDL button number; 0 while nothing is set
    int64_t actedAt = 0;

    // The borderless drag: window 0 follows the pointer from where it was grabbed.
    bool dragging = false;
    int32_t dragPointerX = 0, dragPointerY = 0; // pointer on the screen when the drag began
    int32_t dragWindowX = 0, dragWindowY = 0;   // window position when the drag began
};

// Maps the X server's event times (milliseconds that wrap at 2^32) to this process's bx::getHPCounter().
// The server stamps an input event when the user acts; the main thread may read it much later, after a
// slow render, so the time it is read says little. The clocks' offset is taken as the smallest delay
// seen: an event read at once shows the true offset, one read late only a larger one. Two events mapped
// with one offset are as far apart as the server saw them.
class ServerClock {
public:
    // The local time of the event stamped `serverMs` and read at `now` (`frequency` ticks per second);
    // never later than `now`.
    int64_t localTime(uint32_t serverMs, int64_t now, int64_t frequency);

private:
    bool m_known = false;
    uint32_t m_serverMs = 0; // the event of the smallest delay seen
    int64_t m_local = 0;     // the time it was read
};

// The framework key of an SDL key symbol; None for keys the framework does not know.
KeyCode keyFromSdl(SDL_Keycode sym);

// The framework modifier bits of an SDL modifier state (NumLock, CapsLock and the rest dropped).
uint8_t modifiersFromSdl(uint16_t mod);

// The character a key-down posts for keys that SDL sends no text for: Backspace 127, Return 13,
// Tab 9, Esc 27; 0 for every other key.
uint8_t controlCharFromSdl(SDL_Keycode sym);

// Appends the translation of `event` to `out` and updates `state`.
void translateSdlEvent(const SDL_Event& event, SdlInputState& state, SdlTranslation& out);

// Starts the borderless drag of window 0 when the left button is held; false (nothing started) otherwise.
// The pointer (on the screen) and the window position are those of the moment the drag begins; a drag
// already running keeps its grab point.
bool beginSdlWindowDrag(SdlInputState& state, int32_t pointerX, int32_t pointerY, int32_t windowX,
                        int32_t windowY);

// While a drag runs: the position of window 0 that keeps the grabbed point under the pointer, now at
// (pointerX, pointerY) on the screen. `leftHeld` is the button as the pointer reports it; without it
// the drag ends. False when no drag runs (any more).
bool sdlDragTarget(SdlInputState& state, int32_t pointerX, int32_t pointerY, bool leftHeld, int32_t& windowX,
                   int32_t& windowY);

// Length of the UTF-8 character that starts `text` (1 to 4), or 0 when `text` does not start with a
// whole, well-formed character.
int utf8CharLength(const char* text);

} // namespace entry
