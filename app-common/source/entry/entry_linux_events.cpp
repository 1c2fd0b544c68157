// SDL events to framework events: keys, typed characters, the mouse, window changes and the drag.
#include "entry/entry_linux_events.h"

#include <algorithm>

namespace entry {

namespace {

// Printable keys by the character they carry unshifted (SDL key symbols of printable keys are that
// character); the shifted twins are listed too for layouts that report them.
KeyCode keyFromChar(uint32_t c) {
    // The sum relies on KeyA to KeyZ being consecutive in the enum: 'c' gives KeyA + 2. Upper case
    // lands on the same keys, so Shift shows only in the modifiers and not in the key.
    if (c >= 'a' && c <= 'z') {
        return KeyCode(int32_t(KeyCode::KeyA) + int32_t(c - 'a'));
    }
    if (c >= 'A' && c <= 'Z') {
        return KeyCode(int32_t(KeyCode::KeyA) + int32_t(c - 'A'));
    }
    if (c >= '0' && c <= '9') {
        return KeyCode(int32_t(KeyCode::Key0) + int32_t(c - '0'));
    }
    switch (c) {
    case 9:
        return KeyCode::Tab;
    case 13:
        return KeyCode::Return;
    case 27:
        return KeyCode::Esc;
    case 32:
        return KeyCode::Space;
    case 8:
    case 127:
        return KeyCode::Backspace;
    case '"':
    case '\'':
        return KeyCode::Quote;
    case '+':
    case '=':
        return KeyCode::Plus;
    case ',':
    case '<':
        return KeyCode::Comma;
    case '-':
    case '_':
        return KeyCode::Minus;
    case '.':
    case '>':
        return KeyCode::Period;
    case '/':
    case '?':
        return KeyCode::Slash;
    case ':':
    case ';':
        return KeyCode::Semicolon;
    case '[':
    case '{':
        return KeyCode::LeftBracket;
    case '\\':
    case '|':
        return KeyCode::Backslash;
    case ']':
    case '}':
        return KeyCode::RightBracket;
    case '`':
    case '~':
        return KeyCode::Tilde;
    // Characters outside the table, such as 'é' (233), carry no framework key. translateKey then
    // posts neither press nor release for them, though their typed text still arrives through
    // translateText.
    default:
        return KeyCode::None;
    }
}

// The framework handle of an SDL window id, or kNoWindow.
uint16_t handleOf(const SdlInputState& state, uint32_t windowId) {
    // Empty slots hold id 0, so without this test an event that belongs to no window would match
    // the first free slot.
    if (windowId == 0) {
        return kNoWindow;
    }
    for (uint16_t h = 0; h < kMaxWindows; ++h) {
        if (state.windowIds[h] == windowId) {
            return h;
        }
    }
    return kNoWindow;
}

// A move leaves `button` at 0 and sets `move`, which is what tells it apart from a button post of
// the same kind. Wheel steps travel this way too, with `z` filled in.
SdlPost mouseMove(uint16_t window, int32_t x, int32_t y, int32_t z) {
    SdlPost p;
    p.kind = EventKind::MouseInput;
    p.window = window;
    p.x = x;
    p.y = y;
    p.z = z;
    p.move = 1;
    return p;
}

SdlPost mouseButton(uint16_t window, int32_t x, int32_t y, int32_t button, uint8_t down) {
    SdlPost p;
    p.kind = EventKind::MouseInput;
    p.window = window;
    p.x = x;
    p.y = y;
    p.button = button;
    p.down = down;
    return p;
}

SdlPost keyPost(uint16_t window, KeyCode key, uint8_t modifiers, uint8_t down) {
    SdlPost p;
    p.kind = EventKind::KeyInput;
    p.window = window;
    p.key = key;
    p.modifiers = modifiers;
    p.down = down;
    return p;
}

// `length` must be 1 to 4, the room in SdlPost::bytes. The bytes get no terminator, so a reader
// has to go by `length`.
SdlPost charPost(uint16_t window, const char* bytes, int length) {
    SdlPost p;
    p.kind = EventKind::CharInput;
    p.window = window;
    p.length = uint8_t(length);
    for (int i = 0; i < length; ++i) {
        p.bytes[i] = uint8_t(bytes[i]);
    }
    return p;
}

SdlPost appState(uint16_t window, AppStateKind state) {
    SdlPost p;
    p.kind = EventKind::AppState;
    p.window = window;
    p.state = state;
    return p;
}

void translateWindowEvent(const SDL_WindowEvent& e, SdlInputState& state, SdlTranslation& out) {
    const uint16_t handle = handleOf(state, e.windowID);
    if (handle == kNoWindow) {
        return;
    }
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        // The size is stored for translateMotion, whose std::clamp needs an upper bound that is
        // not below 0. Cutting negatives here also keeps the casts to unsigned below from turning
        // -1 into a huge width.
        state.width[handle] = std::max(0, int32_t(e.data1));
        state.height[handle] = std::max(0, int32_t(e.data2));
        SdlPost resize;
        resize.kind = EventKind::Resize;
        resize.window = handle;
        resize.width = uint32_t(state.width[handle]);
        resize.height = uint32_t(state.height[handle]);
        out.posts.push_back(resize);
        // A resize by the window frame swallows the button releases; report them as released.
        out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, 1, 0));
        out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, 3, 0));
        out.sizeChanged = true;
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // SDL reports a single focus change where the framework has two steps, so both are posted,
        // the beginning before the completion.
        out.posts.push_back(appState(handle, AppStateKind::GainingFocus));
        out.posts.push_back(appState(handle, AppStateKind::FocusGained));
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        out.posts.push_back(appState(handle, AppStateKind::LosingFocus));
        out.posts.push_back(appState(handle, AppStateKind::FocusLost));
        break;
    case SDL_WINDOWEVENT_CLOSE:
        out.closedWindow = handle;
        // Only window 0 ends the loop; closing another one is merely reported through
        // `closedWindow`. The `||` keeps an end already requested by an earlier event in the same
        // `out`.
        out.endLoop = out.endLoop || handle == 0;
        break;
    default:
        break;
    }
}

void translateMotion(const SDL_MouseMotionEvent& e, SdlInputState& state, SdlTranslation& out) {
    const uint16_t handle = handleOf(state, e.windowID);
    if (handle == kNoWindow) {
        return;
    }
    if (handle == 0 && state.mouseLocked) {
        // Locked: the movement relative to the window centre, where the cursor is held.
        state.cursorX = e.xrel;
        state.cursorY = e.yrel;
    } else {
        // Both bounds are inclusive, so in a window 800 wide x may be 800. A pointer dragged
        // outside the window is reported at its edge, and while the stored size is 0 the position
        // is 0.
        state.cursorX = std::clamp(e.x, 0, state.width[handle]);
        state.cursorY = std::clamp(e.y, 0, state.height[handle]);
    }
    out.posts.push_back(mouseMove(handle, state.cursorX, state.cursorY, 0));
}

void translateButton(const SDL_MouseButtonEvent& e, SdlInputState& state, SdlTranslation& out) {
    const uint16_t handle = handleOf(state, e.windowID);
    if (handle == kNoWindow) {
        return;
    }
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    // The recorded time counts only if it was taken for this very button; otherwise 0 lets the
    // time of posting stand. It is read before the mark is cleared, so one record never dates two
    // clicks.
    const int64_t actedAt = state.actedButton == e.button ? state.actedAt : 0;
    state.actedButton = 0;
    // Remembers where this call's posts begin, because `out` may already hold posts of earlier
    // events whose times must stay as they are.
    const size_t first = out.posts.size();
    switch (e.button) {
    case SDL_BUTTON_LEFT:
        state.leftDown = down;
        if (down) {
            // Super with the left button is the middle button.
            const int32_t button = (state.modState & KMOD_GUI) != 0 ? 2 : 1;
            out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, button, 1));
        } else {
            // Super may have gone up or down since the press, so the release can't tell which
            // button was reported. Releasing both 1 and 2 leaves neither stuck down.
            out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, 1, 0));
            out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, 2, 0));
            // Letting go of the left button ends a window drag at once, without waiting for the
            // next sdlDragTarget call.
            state.dragging = false;
        }
        break;
    case SDL_BUTTON_MIDDLE:
        out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, 2, down ? 1 : 0));
        break;
    case SDL_BUTTON_RIGHT:
        out.posts.push_back(mouseButton(handle, state.cursorX, state.cursorY, 3, down ? 1 : 0));
        break;
    default:
        break; // extra buttons (back, forward) mean nothing to the framework
    }
    for (size_t i = first; i < out.posts.size(); ++i) {
        out.posts[i].postedAt = actedAt;
    }
}

void translateWheel(const SDL_MouseWheelEvent& e, SdlInputState& state, SdlTranslation& out) {
    const uint16_t handle = handleOf(state, e.windowID);
    if (handle == kNoWindow) {
        return;
    }
    // With a flipped (natural) scroll direction SDL reports the opposite sign, so -1 becomes 1 and
    // `z` means the same on either setting. It is the step of this event alone, not a running
    // total, posted at the last known pointer position.
    const int32_t z = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.y : e.y;
    out.posts.push_back(mouseMove(handle, state.cursorX, state.cursorY, z));
}

void translateKey(const SDL_KeyboardEvent& e, SdlInputState& state, SdlTranslation& out) {
    const uint16_t handle = handleOf(state, e.windowID);
    if (handle == kNoWindow) {
        return;
    }
    // Key events carry the modifier state as it was at that event, so a click between a Super press
    // and its release sees Super held however late the loop gets to it.
    state.modState = e.keysym.mod;
    const KeyCode key = keyFromSdl(e.keysym.sym);
    const uint8_t modifiers = modifiersFromSdl(e.keysym.mod);
    if (e.type == SDL_KEYUP) {
        // A release is posted without a character, since characters belong to the key-down.
        if (key != KeyCode::None) {
            out.posts.push_back(keyPost(handle, key, modifiers, 0));
        }
        return;
    }
    // Right Super with Q asks to quit and returns early, so that Q is not also posted as a press.
    // The left Super key does not trigger it. The request goes out as a post and leaves `endLoop`
    // alone.
    if (key == KeyCode::KeyQ && (modifiers & KeyModifiers::RightCommand) != 0) {
        SdlPost quit;
        quit.kind = EventKind::Quit;
        out.posts.push_back(quit);
        return;
    }
    // Keys without text still type a character, as every key-down does for the framework.
    if (const uint8_t c = controlCharFromSdl(e.keysym.sym); c != 0) {
        const char bytes[1] = {char(c)};
        out.posts.push_back(charPost(handle, bytes, 1));
    }
    // A repeat of a held key (X auto-repeat) is not a new press: recording it would clear the key's
    // once-per-press flag and fire its binding again.
    if (key != KeyCode::None && e.repeat == 0) {
        out.posts.push_back(keyPost(handle, key, modifiers, 1));
    }
}

void translateText(const SDL_TextInputEvent& e, SdlInputState& state, SdlTranslation& out) {
    const uint16_t handle = handleOf(state, e.windowID);
    if (handle == kNoWindow) {
        return;
    }
    const char* p = e.text;
    const char* end = e.text + SDL_TEXTINPUTEVENT_TEXT_SIZE;
    // One SDL text event can hold several characters, and each becomes its own post: the bytes C3
    // A9 21 give a post of length 2 and then one of length 1. The text ends at its NUL or at the
    // end of the array, whichever comes first.
    while (p < end && *p != '\0') {
        const int length = utf8CharLength(p);
        if (length == 0 || p + length > end) {
            ++p; // a stray byte: skip it rather than post part of a character
            continue;
        }
        out.posts.push_back(charPost(handle, p, length));
        p += length;
    }
}

} // namespace

KeyCode keyFromSdl(SDL_Keycode sym) {
    // These symbols lie far above the character range, so they need their own cases. Keypad keys
    // share the codes of their main-keyboard twins, which means a binding can't tell the two
    // apart.
    switch (sym) {
    case SDLK_UP:
        return KeyCode::Up;
    case SDLK_DOWN:
        return KeyCode::Down;
    case SDLK_LEFT:
        return KeyCode::Left;
    case SDLK_RIGHT:
        return KeyCode::Right;
    case SDLK_HOME:
        return KeyCode::Home;
    case SDLK_END:
        return KeyCode::End;
    case SDLK_PAGEUP:
        return KeyCode::PageUp;
    case SDLK_PAGEDOWN:
        return KeyCode::PageDown;
    case SDLK_PRINTSCREEN:
        return KeyCode::Print;
    case SDLK_KP_ENTER:
        return KeyCode::Return;
    case SDLK_KP_PLUS:
        return KeyCode::Plus;
    case SDLK_KP_MINUS:
        return KeyCode::Minus;
    case SDLK_KP_PERIOD:
        return KeyCode::Period;
    case SDLK_KP_DIVIDE:
        return KeyCode::Slash;
    default:
        break;
    }
    // F1 to F12 are consecutive in SDL and must be so in KeyCode: SDLK_F5 gives F1 + 4.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        return KeyCode(int32_t(KeyCode::F1) + (sym - SDLK_F1));
    }
    // SDL orders the keypad digits 1 to 9 and then 0, so 0 can't join this range and is handled on
    // its own below.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) {
        return KeyCode(int32_t(KeyCode::Key1) + (sym - SDLK_KP_1));
    }
    if (sym == SDLK_KP_0) {
        return KeyCode::Key0;
    }
    // Printable keys carry their character; SDLK_DELETE (127) is the Backspace key's character on the
    // other platform, but here it is the forward-delete key, which the framework leaves untranslated.
    if (sym == SDLK_DELETE) {
        return KeyCode::None;
    }
    // Symbols of keys without a character have a high bit set and fall outside this range, so they
    // end as None.
    if (sym >= 0 && sym <= 255) {
        return keyFromChar(uint32_t(sym));
    }
    return KeyCode::None;
}

// Left and right keys are tested separately, so holding both Shift keys sets both bits.
uint8_t modifiersFromSdl(uint16_t mod) {
    uint8_t m = 0;
    if (mod & KMOD_LALT)
        m |= KeyModifiers::LeftAlt;
    if (mod & KMOD_RALT)
        m |= KeyModifiers::RightAlt;
    if (mod & KMOD_LCTRL)
        m |= KeyModifiers::LeftCtrl;
    if (mod & KMOD_RCTRL)
        m |= KeyModifiers::RightCtrl;
    if (mod & KMOD_LSHIFT)
        m |= KeyModifiers::LeftShift;
    if (mod & KMOD_RSHIFT)
        m |= KeyModifiers::RightShift;
    if (mod & KMOD_LGUI)
        m |= KeyModifiers::LeftCommand;
    if (mod & KMOD_RGUI)
        m |= KeyModifiers::RightCommand;
    return m;
}

uint8_t controlCharFromSdl(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_BACKSPACE:
        return 127;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return 13;
    case SDLK_TAB:
        return 9;
    case SDLK_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

// The lead byte gives the length and the smallest code point that needs it; the loop then gathers
// six bits from each following byte. For C3 A9 the length is 2, the lead leaves 3, and 3 * 64 + 41
// = 233, which is U+00E9.
int utf8CharLength(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char c = s[0];
    int length;
    uint32_t min;
    if (c >= 0x01 && c < 0x80) {
        return 1;
    } else if ((c & 0xe0) == 0xc0) {
        length = 2;
        min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        length = 3;
        min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        length = 4;
        min = 0x10000;
    } else {
        // A NUL, a continuation byte without a lead, and lead bytes from F8 up all end here.
        return 0;
    }
    // The shift leaves just the payload bits of the lead byte: 0x1f for length 2, 0x0f for 3 and
    // 0x07 for 4.
    uint32_t cp = c & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        // A NUL is no continuation byte, so a character cut off by the end of the string stops the
        // loop there and nothing beyond the terminator is read.
        if ((s[i] & 0xc0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3f);
    }
    // Rejects overlong forms (C0 80 would decode to 0, below 0x80), values past the Unicode limit
    // and the surrogate range.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
        return 0;
    }
    return length;
}

int64_t ServerClock::localTime(uint32_t serverMs, int64_t now, int64_t frequency) {
    // A signed difference of the wrapping times holds for 24 days; a reference kept longer is renewed.
    constexpr int64_t kRenewSeconds = 24 * 3600;
    if (m_known && now - m_local < kRenewSeconds * frequency) {
        // Subtracting unsigned and then reading the result as signed survives the wrap: from
        // 4294967290 to 10 is 16 ms. An event stamped before the reference gives a negative value
        // and so an earlier local time.
        const int64_t ms = int32_t(serverMs - m_serverMs);
        const int64_t local = m_local + ms * frequency / 1000;
        // Take a reference of 1000 ms read at tick 5,000,000, with 1,000,000 ticks per second. An
        // event stamped 1250 maps to 5,250,000. Read at 5,400,000, it returns that time; read at
        // 5,200,000, it would lie in the future, which proves a smaller delay, so it becomes the
        // reference.
        if (local <= now) {
            return local;
        }
    }
    // The first event, or one read sooner after it happened than the reference was: the new reference.
    m_known = true;
    m_serverMs = serverMs;
    m_local = now;
    return now;
}

// Posts are appended and the two flags are only ever raised, so one `out` can collect several
// events; `closedWindow` then names the last window closed. Event types not listed change nothing.
void translateSdlEvent(const SDL_Event& event, SdlInputState& state, SdlTranslation& out) {
    switch (event.type) {
    case SDL_QUIT:
        out.endLoop = true;
        break;
    case SDL_WINDOWEVENT:
        translateWindowEvent(event.window, state, out);
        break;
    case SDL_MOUSEMOTION:
        translateMotion(event.motion, state, out);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        translateButton(event.button, state, out);
        break;
    case SDL_MOUSEWHEEL:
        translateWheel(event.wheel, state, out);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translateKey(event.key, state, out);
        break;
    case SDL_TEXTINPUT:
        translateText(event.text, state, out);
        break;
    default:
        break;
    }
}

bool beginSdlWindowDrag(SdlInputState& state, int32_t pointerX, int32_t pointerY, int32_t windowX,
                        int32_t windowY) {
    if (!state.leftDown) {
        return false;
    }
    // The grab point is taken once, so repeated calls during a drag don't shift the base that
    // sdlDragTarget measures from.
    if (!state.dragging) {
        state.dragging = true;
        state.dragPointerX = pointerX;
        state.dragPointerY = pointerY;
        state.dragWindowX = windowX;
        state.dragWindowY = windowY;
    }
    return true;
}

bool sdlDragTarget(SdlInputState& state, int32_t pointerX, int32_t pointerY, bool leftHeld, int32_t& windowX,
                   int32_t& windowY) {
    // Both the pointer's own report and the translated button state must say the button is held;
    // either one alone can end the drag. When the result is false, `windowX` and `windowY` are
    // left untouched.
    if (state.dragging && !(leftHeld && state.leftDown)) {
        state.dragging = false;
    }
    if (!state.dragging) {
        return false;
    }
    // The offset is measured from the grab point rather than added up step by step, so skipped
    // motions cause no drift. Grabbed at pointer x 500 with the window at 100, a pointer now at
    // 520 puts the window at 120.
    windowX = state.dragWindowX + (pointerX - state.dragPointerX);
    windowY = state.dragWindowY + (pointerY - state.dragPointerY);
    return true;
}

} // namespace entry
