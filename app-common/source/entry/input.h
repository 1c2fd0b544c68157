// Keyboard, typed characters, mouse and gamepad state of the framework, and the key-binding sets
// that turn key presses into commands. Application thread only.
#pragma once
#include <cstdint>

namespace entry {

// The framework's key codes, in the order of the key-name table.
enum class KeyCode : int32_t {
    None,
    Esc,
    Return,
    Tab,
    Space,
    Backspace,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Print,
    Plus,
    Minus,
    LeftBracket,
    RightBracket,
    Semicolon,
    Quote,
    Comma,
    Period,
    Slash,
    Backslash,
    Tilde,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    NumPad0,
    NumPad1,
    NumPad2,
    NumPad3,
    NumPad4,
    NumPad5,
    NumPad6,
    NumPad7,
    NumPad8,
    NumPad9,
    Key0,
    Key1,
    Key2,
    Key3,
    Key4,
    Key5,
    Key6,
    Key7,
    Key8,
    Key9,
    KeyA,
    KeyB,
    KeyC,
    KeyD,
    KeyE,
    KeyF,
    KeyG,
    KeyH,
    KeyI,
    KeyJ,
    KeyK,
    KeyL,
    KeyM,
    KeyN,
    KeyO,
    KeyP,
    KeyQ,
    KeyR,
    KeyS,
    KeyT,
    KeyU,
    KeyV,
    KeyW,
    KeyX,
    KeyY,
    KeyZ,
    GamepadA,
    GamepadB,
    GamepadX,
    GamepadY,
    GamepadThumbL,
    GamepadThumbR,
    GamepadShoulderL,
    GamepadShoulderR,
    GamepadUp,
    GamepadDown,
    GamepadLeft,
    GamepadRight,
    GamepadBack,
    GamepadStart,
    GamepadGuide,
    Count // 101; not a key
};

// Modifier bits of key events and bindings.
namespace KeyModifiers {
constexpr uint8_t None = 0x00;
constexpr uint8_t LeftAlt = 0x01;
constexpr uint8_t RightAlt = 0x02;
constexpr uint8_t LeftCtrl = 0x04;
constexpr uint8_t RightCtrl = 0x08;
constexpr uint8_t LeftShift = 0x10;
constexpr uint8_t RightShift = 0x20;
constexpr uint8_t LeftCommand = 0x40;
constexpr uint8_t RightCommand = 0x80;
} // namespace KeyModifiers

// Binding flags.
constexpr uint8_t kBindingOncePerPress = 1;

using BindingFn = void (*)(const void* userData);

// One row of a binding set; a set is an array ended by a row whose key is None.
struct KeyBinding {
    KeyCode key;
    uint8_t modifiers;  // must equal the modifiers of the press exactly
    uint8_t flags;      // kBindingOncePerPress, or 0: fire on every dispatch while held
    BindingFn callback; // null: userData is a command text, run as it is (never as a format)
    const void* userData;
};

void createInput();
void destroyInput();

// Registers a set under `name`; the rows are not copied and must outlive the registration. A name
// already registered keeps its first rows.
void addKeyBindings(const char* name, const KeyBinding* rows);
void removeKeyBindings(const char* name);

// Runs every binding set against the key states.
void dispatchKeyBindings();

// Keys outside None..GamepadGuide are ignored.
void recordKeyState(KeyCode key, uint8_t modifiers, bool down);
bool queryKeyState(KeyCode key, uint8_t* modifiers = nullptr);
uint8_t queryModifiers();

// Typed characters, 1 to 4 UTF-8 bytes each. Up to 62 wait; a push into a full ring drops the
// oldest. A length outside 1..4 is ignored; bytes past the length are stored as 0.
void pushCharInput(uint8_t length, const uint8_t* bytes);
// The 4 bytes of the oldest waiting character, or null; valid until the next push.
const uint8_t* popCharInput();
void clearCharInput();

void recordMousePosition(int32_t x, int32_t y, int32_t z);
// Buttons 1 (left), 2 (middle) and 3 (right); other codes are ignored.
void recordMouseButton(int32_t button, uint8_t down);
bool queryMouseButton(int32_t button);
void setMouseRange(uint16_t width, uint16_t height);
// Copies the normalised x, y, z and then sets them to 0.
void queryMouse(float* xyz);
bool isMouseCaptured();
void captureMouse(bool capture);

void recordGamepadAxis(uint16_t gamepad, int32_t axis, int32_t value);
int32_t queryGamepadAxis(uint16_t gamepad, int32_t axis);

const char* keyName(KeyCode key);
char keyToChar(KeyCode key, uint8_t modifiers);

} // namespace entry
