/*
 * Keeps the latest input state in one heap object and answers polls from it. Platform events enter
 * through the record and push functions, which overwrite key, mouse and gamepad values or append
 * typed characters to a ring. dispatchKeyBindings then compares the held keys with the registered
 * rows and fires callbacks or command texts. createInput must come first: before it, and after
 * destroyInput, recordings are dropped and queries answer zero, false or null. Reading is not
 * always passive, since queryMouse clears what it returns and popCharInput consumes a character.
 */
#include "entry/input.h"

#include "entry/entry_p.h"
#include "entry/window.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace entry {

namespace {

constexpr int32_t kKeyCount = int32_t(KeyCode::Count);
constexpr uint32_t kCharSlots = 63; // one slot stays free: 62 characters wait at most

using FrameworkString = std::basic_string<char, std::char_traits<char>, FrameworkAllocator<char>>;
using BindingSet = std::pair<FrameworkString, const KeyBinding*>;

// Made by createInput, freed by destroyInput; application thread only.
struct InputState {
    // Registration order; names are unique.
    std::vector<BindingSet, FrameworkAllocator<BindingSet>> bindingSets;
    // 0 while up; while down 0x100 | (modifiers of the press << 16).
    uint32_t keyStates[256] = {};
    // One flag for each key, not for each row: 0 means a once-per-press row may fire, anything
    // else that it may not. Flags start as 0xff and become 0 when a key change is recorded or a
    // dispatch finds the key up.
    uint8_t onceFlags[256];
    // Ring of whole 4-byte characters; empty when read == write.
    uint8_t chars[kCharSlots][4] = {};
    // Next slot to read and next slot to write, both kept in 0..62 by the modulo.
    uint32_t charRead = 0;
    uint32_t charWrite = 0;
    int32_t mouseX = 0, mouseY = 0, mouseZ = 0;
    // Position divided by the range, and wheel divided by the step; zeroed by queryMouse and when
    // capture begins.
    float normX = 0.0f, normY = 0.0f, normZ = 0.0f;
    // Indexed directly by button code 1 to 3, so slot 0 stays 0.
    uint8_t mouseButtons[4] = {};
    uint16_t rangeWidth = 1280;
    uint16_t rangeHeight = 720;
    // Nothing changes this from 120, so recordMousePosition divides by it without a zero test.
    uint16_t wheelStep = 120;
    // Mirrors the last lock request, letting captureMouse skip repeats.
    bool captured = false;
    int32_t gamepadAxes[4][6] = {};

    InputState() { std::memset(onceFlags, 0xff, sizeof(onceFlags)); }
};

// Owns the state. A fired binding may end up in destroyInput, so dispatchKeyBindings tests this
// again after each row.
InputState* s_input = nullptr;

// Guards every index into the key arrays. None (0) passes, although as a row's key it ends a
// binding set.
bool validKey(KeyCode key) {
    return int32_t(key) >= 0 && int32_t(key) < kKeyCount;
}

// Indexed by the KeyCode value, so the order must follow the enum. Too many entries fail to
// compile, but too few would leave null pointers at the end. The last two literals have no comma
// between them and join into the single entry "GamepadGuide".
const char* const kKeyNames[kKeyCount] = {
    "None",
    "Esc",
    "Return",
    "Tab",
    "Space",
    "Backspace",
    "Up",
    "Down",
    "Left",
    "Right",
    "Insert",
    "Delete",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "Print",
    "Plus",
    "Minus",
    "LeftBracket",
    "RightBracket",
    "Semicolon",
    "Quote",
    "Comma",
    "Period",
    "Slash",
    "Backslash",
    "Tilde",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "NumPad0",
    "NumPad1",
    "NumPad2",
    "NumPad3",
    "NumPad4",
    "NumPad5",
    "NumPad6",
    "NumPad7",
    "NumPad8",
    "NumPad9",
    "Key0",
    "Key1",
    "Key2",
    "Key3",
    "Key4",
    "Key5",
    "Key6",
    "Key7",
    "Key8",
    "Key9",
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "GamepadA",
    "GamepadB",
    "GamepadX",
    "GamepadY",
    "GamepadThumbL",
    "GamepadThumbR",
    "GamepadShoulderL",
    "GamepadShoulderR",
    "GamepadUp",
    "GamepadDown",
    "GamepadLeft",
    "GamepadRight",
    "GamepadBack",
    "GamepadStart",
    "Gamepad"
    "Guide",
};

// A callback takes precedence and receives userData untouched; userData is read as text only when
// there is no callback. A row with neither does nothing.
void fire(const KeyBinding& row) {
    if (row.callback != nullptr) {
        row.callback(row.userData);
    } else if (row.userData != nullptr) {
        // A binding's text is a command, not a format: '%' in it stays a character.
        executeCommandText(static_cast<const char*>(row.userData));
    }
}

} // namespace

// A second call keeps the existing state and its registered sets.
void createInput() {
    if (s_input == nullptr) {
        s_input = frameworkNew<InputState>();
    }
}

// Clearing the pointer turns later calls into no-ops and lets createInput start afresh. The
// binding rows belong to their registrants and are not freed here.
void destroyInput() {
    frameworkDelete(s_input);
    s_input = nullptr;
}

void addKeyBindings(const char* name, const KeyBinding* rows) {
    if (s_input == nullptr || name == nullptr || rows == nullptr) {
        return;
    }
    // A linear search keeps names unique, which is what lets removeKeyBindings stop at its first
    // match.
    for (const BindingSet& set : s_input->bindingSets) {
        if (set.first == name) {
            return;
        }
    }
    // The name is copied into the set, so the caller's text need not outlive the call; only the
    // rows must.
    s_input->bindingSets.emplace_back(FrameworkString(name), rows);
}

void removeKeyBindings(const char* name) {
    if (s_input == nullptr || name == nullptr) {
        return;
    }
    auto& sets = s_input->bindingSets;
    for (auto it = sets.begin(); it != sets.end(); ++it) {
        if (it->first == name) {
            // Erasing moves later sets down one index and invalidates the iterator, hence the
            // immediate return. dispatchKeyBindings detects the shift by comparing row pointers.
            sets.erase(it);
            return;
        }
    }
}

// Walks sets in registration order and rows in array order. Modifiers are compared for equality,
// so a row for LeftCtrl (0x04) does not fire for a press made with LeftCtrl and LeftShift (0x14).
void dispatchKeyBindings() {
    if (s_input == nullptr) {
        return;
    }
    // By index: a fired command may add or remove sets.
    for (size_t s = 0; s < s_input->bindingSets.size(); ++s) {
        // Copied out of the vector, because a fired row may add a set and reallocate the storage.
        const KeyBinding* rows = s_input->bindingSets[s].second;
        for (const KeyBinding* row = rows; row->key != KeyCode::None; ++row) {
            if (!validKey(row->key)) {
                continue;
            }
            const int32_t k = int32_t(row->key);
            const uint32_t state = s_input->keyStates[k];
            const bool down = state != 0;
            const uint8_t modifiers = uint8_t(state >> 16);
            if (row->flags & kBindingOncePerPress) {
                if (!down) {
                    // Finding the key up re-arms it, which also clears the initial 0xff.
                    s_input->onceFlags[k] = 0;
                } else if (modifiers == row->modifiers && s_input->onceFlags[k] == 0) {
                    // Set before firing, so a nested dispatch cannot fire the same press again. As
                    // the flag is shared by key, a second once-per-press row with the same key and
                    // modifiers stays silent for this press.
                    s_input->onceFlags[k] = 1;
                    fire(*row);
                }
            } else if (down && modifiers == row->modifiers) {
                fire(*row);
            }
            // The fired row may have destroyed the state or removed this set or an earlier one.
            // Slot s then holds other rows or none, and going on could read rows that are already
            // gone. The remaining sets wait for the next dispatch.
            if (s_input == nullptr || s >= s_input->bindingSets.size() ||
                s_input->bindingSets[s].second != rows) {
                return;
            }
        }
    }
}

void recordKeyState(KeyCode key, uint8_t modifiers, bool down) {
    if (s_input == nullptr || !validKey(key)) {
        return;
    }
    const int32_t k = int32_t(key);
    if (down && s_input->keyStates[k] != 0) {
        // An auto-repeated key-down: the key is still held, so the press (and its modifiers) stands.
        return;
    }
    // Bit 0x100 keeps the state non-zero for a press without modifiers. With LeftShift (0x10) the
    // value is 0x00100100, and shifting right by 16 gives 0x10 back.
    s_input->keyStates[k] = down ? (uint32_t(modifiers) << 16) | 0x100 : 0;
    // Each real press or release re-arms once-per-press rows; auto-repeats returned above, so
    // holding a key does not.
    s_input->onceFlags[k] = 0;
}

// The modifiers are those stored at the press, not those held now. The output is written even for
// a key that is up or invalid, and is then 0.
bool queryKeyState(KeyCode key, uint8_t* modifiers) {
    const uint32_t state = (s_input != nullptr && validKey(key)) ? s_input->keyStates[int32_t(key)] : 0;
    if (modifiers != nullptr) {
        *modifiers = uint8_t(state >> 16);
    }
    return state != 0;
}

// Combines the stored modifiers of the keys still down: one pressed with 0x04 and another with
// 0x10 give 0x14. A modifier therefore counts until the key pressed with it is released.
uint8_t queryModifiers() {
    uint8_t modifiers = 0;
    for (int32_t k = 0; s_input != nullptr && k < kKeyCount; ++k) {
        modifiers |= uint8_t(s_input->keyStates[k] >> 16);
    }
    return modifiers;
}

void pushCharInput(uint8_t length, const uint8_t* bytes) {
    if (s_input == nullptr || bytes == nullptr || length == 0 || length > 4) {
        return;
    }
    InputState& in = *s_input;
    // With read 0 and write 62, next is 0 and the ring is full. Read moves to 1, slot 62 is filled
    // and write becomes 0, leaving 62 characters waiting.
    const uint32_t next = (in.charWrite + 1) % kCharSlots;
    if (next == in.charRead) {
        in.charRead = (in.charRead + 1) % kCharSlots; // full: drop the oldest character
    }
    uint8_t* slot = in.chars[in.charWrite];
    // Slots are reused, so bytes of an earlier, longer character must be wiped first.
    std::memset(slot, 0, 4);
    std::memcpy(slot, bytes, length);
    in.charWrite = next;
}

const uint8_t* popCharInput() {
    if (s_input == nullptr || s_input->charRead == s_input->charWrite) {
        return nullptr;
    }
    // Points into the ring itself; popping only advances the index, so the bytes stay until a push
    // reuses the slot.
    const uint8_t* slot = s_input->chars[s_input->charRead];
    s_input->charRead = (s_input->charRead + 1) % kCharSlots;
    return slot;
}

void clearCharInput() {
    if (s_input != nullptr) {
        s_input->charRead = s_input->charWrite = 0;
    }
}

void recordMousePosition(int32_t x, int32_t y, int32_t z) {
    if (s_input == nullptr) {
        return;
    }
    InputState& in = *s_input;
    in.mouseX = x;
    in.mouseY = y;
    in.mouseZ = z;
    // In a range 1280 wide, x = 640 gives 0.5. A width or height of 0 gives 0 instead of a
    // division by zero. Values are not clamped, so positions outside the range fall outside 0..1.
    in.normX = in.rangeWidth != 0 ? float(x) / float(in.rangeWidth) : 0.0f;
    in.normY = in.rangeHeight != 0 ? float(y) / float(in.rangeHeight) : 0.0f;
    in.normZ = float(z) / float(in.wheelStep);
}

void recordMouseButton(int32_t button, uint8_t down) {
    if (s_input != nullptr && button >= 1 && button <= 3) {
        s_input->mouseButtons[button] = down != 0 ? 1 : 0;
    }
}

bool queryMouseButton(int32_t button) {
    return s_input != nullptr && button >= 1 && button <= 3 && s_input->mouseButtons[button] != 0;
}

// Applies from the next recorded position; values already normalised are not recomputed.
void setMouseRange(uint16_t width, uint16_t height) {
    if (s_input != nullptr) {
        s_input->rangeWidth = width;
        s_input->rangeHeight = height;
    }
}

// The reset means a second query without a new mouse event returns zeros. The caller must supply
// room for three floats, as the pointer is not tested.
void queryMouse(float* xyz) {
    if (s_input == nullptr) {
        xyz[0] = xyz[1] = xyz[2] = 0.0f;
        return;
    }
    xyz[0] = s_input->normX;
    xyz[1] = s_input->normY;
    xyz[2] = s_input->normZ;
    s_input->normX = s_input->normY = s_input->normZ = 0.0f;
}

bool isMouseCaptured() {
    return s_input != nullptr && s_input->captured;
}

void captureMouse(bool capture) {
    if (s_input == nullptr || s_input->captured == capture) {
        return;
    }
    s_input->captured = capture;
    lockMouseToWindow(0, capture);
    // Positions recorded before the lock were not relative to the window's centre, so they are
    // discarded rather than reported as movement.
    if (capture) {
        s_input->normX = s_input->normY = s_input->normZ = 0.0f;
    }
}

// A value stands until the next one for the same axis; unlike the mouse, reading does not clear
// it.
void recordGamepadAxis(uint16_t gamepad, int32_t axis, int32_t value) {
    if (s_input != nullptr && gamepad < 4 && axis >= 0 && axis < 6) {
        s_input->gamepadAxes[gamepad][axis] = value;
    }
}

int32_t queryGamepadAxis(uint16_t gamepad, int32_t axis) {
    return (s_input != nullptr && gamepad < 4 && axis >= 0 && axis < 6) ? s_input->gamepadAxes[gamepad][axis]
                                                                        : 0;
}

const char* keyName(KeyCode key) {
    return validKey(key) ? kKeyNames[int32_t(key)] : "";
}

// Modifiers affect letters only: a digit with shift remains the digit. The result is 0 for keys
// without a character here.
char keyToChar(KeyCode key, uint8_t modifiers) {
    const int32_t k = int32_t(key);
    switch (key) {
    case KeyCode::Esc:
        return 27;
    case KeyCode::Return:
        return 10;
    case KeyCode::Tab:
        return 9;
    case KeyCode::Space:
        return 32;
    case KeyCode::Backspace:
        return 8;
    case KeyCode::Plus:
        return '+';
    case KeyCode::Minus:
        return '-';
    default:
        break;
    }
    // The arithmetic relies on the digit keys, and below the letter keys, being consecutive in
    // KeyCode. KeyC with shift gives 'A' + 2 = 'C'.
    if (k >= int32_t(KeyCode::Key0) && k <= int32_t(KeyCode::Key9)) {
        return char('0' + k - int32_t(KeyCode::Key0));
    }
    if (k >= int32_t(KeyCode::KeyA) && k <= int32_t(KeyCode::KeyZ)) {
        const bool shift = (modifiers & (KeyModifiers::LeftShift | KeyModifiers::RightShift)) != 0;
        return char((shift ? 'A' : 'a') + k - int32_t(KeyCode::KeyA));
    }
    return 0;
}

} // namespace entry
