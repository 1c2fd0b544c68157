// SDL events built by hand, translated into framework events: one table of event sequences.
#include "entry/entry_linux_events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using entry::EventKind;
using entry::KeyCode;

// The builders stamp this id on their window, key, text and pointer events by default. A test must
// store it in state.windowIds[0] before translating, or those events belong to a window the
// framework does not know. It differs from the framework's index 0, so mixing up id and index
// would show.
constexpr uint32_t kWindowId = 7; // SDL id of framework window 0 in these cases

// --- SDL event builders ---
SDL_Event key(SDL_Keycode sym, uint16_t mod, bool down = true, bool repeat = false) {
    SDL_Event e{};
    // SDL_Event is a union, so in each builder the type has to match the member that is filled in;
    // here that is key.
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = kWindowId;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // SDL reports auto-repeat as further key-down events with this flag set and no key-up between
    // them.
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}
SDL_Event text(const char* utf8, uint32_t windowId = kWindowId) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = windowId;
    // strncpy copies at most one byte less than the array and pads the rest of that range with
    // zeros, so the table's short texts stay terminated. Malformed bytes pass through unchanged,
    // which the UTF-8 case needs.
    std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
    return e;
}
// The table leaves the relative amounts at zero, because an unlocked pointer is reported by x and
// y. Only the locked-mouse test below passes them.
SDL_Event motion(int32_t x, int32_t y, int32_t xrel = 0, int32_t yrel = 0, uint32_t windowId = kWindowId) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    return e;
}
// No position is set here. The posts expected "at 10,20" take theirs from the cursor kept in
// SdlInputState, not from the button event.
SDL_Event button(uint8_t which, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = kWindowId;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}
SDL_Event wheel(int32_t y, bool flipped = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = kWindowId;
    e.wheel.y = y;
    // A flipped direction means the amount has the opposite sign, so wheel(2, true) is expected as
    // z-2.
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}
// For a size change, d1 and d2 are the new width and height; the focus and close events leave them
// at zero.
SDL_Event window(uint8_t event, int32_t d1 = 0, int32_t d2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = kWindowId;
    e.window.event = event;
    e.window.data1 = d1;
    e.window.data2 = d2;
    return e;
}
SDL_Event quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    return e;
}

// --- Readable form of the posts ---
const char* nameOf(KeyCode key) {
    // Indexed by the numeric value of KeyCode, so the order must follow the enum exactly: KeyA is
    // entry 60 and KeyZ entry 85. A code inserted in the enum without a name here shifts every
    // later name.
    static const char* const names[] = {
        "None",    "Esc",     "Return",    "Tab",         "Space",        "Backspace", "Up",      "Down",
        "Left",    "Right",   "Insert",    "Delete",      "Home",         "End",       "PageUp",  "PageDown",
        "Print",   "Plus",    "Minus",     "LeftBracket", "RightBracket", "Semicolon", "Quote",   "Comma",
        "Period",  "Slash",   "Backslash", "Tilde",       "F1",           "F2",        "F3",      "F4",
        "F5",      "F6",      "F7",        "F8",          "F9",           "F10",       "F11",     "F12",
        "NumPad0", "NumPad1", "NumPad2",   "NumPad3",     "NumPad4",      "NumPad5",   "NumPad6", "NumPad7",
        "NumPad8", "NumPad9", "Key0",      "Key1",        "Key2",         "Key3",      "Key4",    "Key5",
        "Key6",    "Key7",    "Key8",      "Key9",        "KeyA",         "KeyB",      "KeyC",    "KeyD",
        "KeyE",    "KeyF",    "KeyG",      "KeyH",        "KeyI",         "KeyJ",      "KeyK",    "KeyL",
        "KeyM",    "KeyN",    "KeyO",      "KeyP",        "KeyQ",         "KeyR",      "KeyS",    "KeyT",
        "KeyU",    "KeyV",    "KeyW",      "KeyX",        "KeyY",         "KeyZ"};
    const int i = int(key);
    // Values outside the table get one common name instead of reading past its end.
    return i >= 0 && i < int(sizeof(names) / sizeof(names[0])) ? names[i] : "gamepad";
}

// Gives each post the text that the expected lists are written in. Only the fields that matter for
// the post's kind are included, and postedAt is never among them, so the table does not check
// times; a separate test below does.
std::string describe(const entry::SdlPost& p) {
    char buf[96];
    switch (p.kind) {
    case EventKind::KeyInput:
        // The modifiers are printed as a hex bit mask in which left and right keys have separate
        // bits. In the table, 10 is left shift, 20 right shift, 04 left control and 08 right
        // control, so right shift with left control reads 24.
        std::snprintf(buf, sizeof buf, "key %s %02x %s", nameOf(p.key), p.modifiers, p.down ? "down" : "up");
        break;
    case EventKind::CharInput: {
        std::string hex;
        // All four bytes are printed whatever the length, so leftovers after a short character
        // would show: a two-byte character must read c3a90000.
        for (int i = 0; i < 4; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", p.bytes[i]);
            hex += b;
        }
        std::snprintf(buf, sizeof buf, "char %d %s", p.length, hex.c_str());
        break;
    }
    case EventKind::MouseInput:
        // A wheel turn is also a move, told apart by a non-zero z, so z is printed for every move.
        if (p.move) {
            std::snprintf(buf, sizeof buf, "move %d,%d z%d", p.x, p.y, p.z);
        } else {
            std::snprintf(buf, sizeof buf, "button %d %s at %d,%d", p.button, p.down ? "down" : "up", p.x,
                          p.y);
        }
        break;
    case EventKind::Resize:
        std::snprintf(buf, sizeof buf, "resize %ux%u", p.width, p.height);
        break;
    case EventKind::AppState:
        std::snprintf(buf, sizeof buf, "appstate %d", int(p.state));
        break;
    case EventKind::Quit:
        std::snprintf(buf, sizeof buf, "quit");
        break;
    // A kind without a text of its own still yields a line, so an unexpected post makes the
    // comparison fail visibly.
    default:
        std::snprintf(buf, sizeof buf, "kind %d", int(p.kind));
        break;
    }
    std::string s = buf;
    // Window 0 is left unmarked to keep the expected strings short; a post for another window gets
    // a suffix and so cannot pass for one of window 0.
    if (p.kind != EventKind::Quit && p.window != 0) {
        s += " window " + std::to_string(p.window);
    }
    return s;
}

// One row of the table. The steps go through one shared state in order, and expected is the run of
// posts from all of them, with no mark where one event ends and the next begins. An empty expected
// list means that every step must be dropped.
struct Case {
    const char* name;
    std::vector<SDL_Event> steps;
    std::vector<std::string> expected;
};

// Every case starts with window 0 of 800 by 600 and the pointer at (10, 20).
const std::vector<Case> kCases = {
    {"shift with a letter: key without shift in it, the shifted character from the text",
     {key(SDLK_a, KMOD_LSHIFT), text("A"), key(SDLK_a, KMOD_LSHIFT, false)},
     {"key KeyA 10 down", "char 1 41000000", "key KeyA 10 up"}},
    {"right shift and right control are kept apart from the left ones",
     {key(SDLK_c, KMOD_RCTRL), key(SDLK_x, KMOD_RSHIFT | KMOD_LCTRL), key(SDLK_v, KMOD_RALT | KMOD_LALT)},
     {"key KeyC 08 down", "key KeyX 24 down", "key KeyV 03 down"}},
    {"NumLock, CapsLock and the mode key never leak into the modifiers",
     {key(SDLK_q, KMOD_LCTRL | KMOD_NUM | KMOD_CAPS | KMOD_MODE | KMOD_SCROLL), key(SDLK_F1, KMOD_NUM)},
     {"key KeyQ 04 down", "key F1 00 down"}},
    {"Super is Command: left Super with Q is an ordinary key, right Super with Q posts Quit only",
     {key(SDLK_q, KMOD_LGUI), key(SDLK_q, KMOD_RGUI), key(SDLK_w, KMOD_RGUI)},
     {"key KeyQ 40 down", "quit", "key KeyW 80 down"}},
    {"X auto-repeat: one press recorded, the repeated characters still arrive",
     {key(SDLK_F1, 0), key(SDLK_F1, 0, true, true), key(SDLK_F1, 0, true, true), key(SDLK_F1, 0, false),
      key(SDLK_b, 0), text("b"), key(SDLK_b, 0, true, true), text("b")},
     {"key F1 00 down", "key F1 00 up", "key KeyB 00 down", "char 1 62000000", "char 1 62000000"}},
    {"Backspace, Return, Tab and Esc type their characters, also when repeated",
     {key(SDLK_BACKSPACE, 0), key(SDLK_BACKSPACE, 0, true, true), key(SDLK_RETURN, 0), key(SDLK_TAB, 0),
      key(SDLK_ESCAPE, 0), key(SDLK_KP_ENTER, 0)},
     {"char 1 7f000000", "key Backspace 00 down", "char 1 7f000000", "char 1 0d000000", "key Return 00 down",
      "char 1 09000000", "key Tab 00 down", "char 1 1b000000", "key Esc 00 down", "char 1 0d000000",
      "key Return 00 down"}},
    {"function and navigation keys without characters; forward Delete and Insert stay untranslated",
     {key(SDLK_UP, 0), key(SDLK_F12, 0), key(SDLK_PAGEDOWN, 0), key(SDLK_PRINTSCREEN, 0), key(SDLK_DELETE, 0),
      key(SDLK_INSERT, 0), key(SDLK_F13, 0), key(SDLK_LSHIFT, KMOD_LSHIFT)},
     {"key Up 00 down", "key F12 00 down", "key PageDown 00 down", "key Print 00 down"}},
    {"punctuation and keypad keys by their characters",
     {key(SDLK_EQUALS, 0), key(SDLK_BACKQUOTE, 0), key(SDLK_KP_7, KMOD_NUM), key(SDLK_KP_MINUS, 0),
      key(SDLK_SEMICOLON, 0), key(SDLK_QUOTE, 0)},
     {"key Plus 00 down", "key Tilde 00 down", "key Key7 00 down", "key Minus 00 down",
      "key Semicolon 00 down", "key Quote 00 down"}},
    {"typed text arrives as whole UTF-8 characters, never as lone bytes",
     {text("\xc3\xa9"), text("a\xe2\x82\xac\xf0\x9f\x98\x80"),
      text("\xff"
           "z"),
      text("\xc3"), text("\xe2\x82"), text("\xc0\xaf")},
     {"char 2 c3a90000", "char 1 61000000", "char 3 e282ac00", "char 4 f09f9880", "char 1 7a000000"}},
    {"pointer positions are clamped to the content area",
     {motion(-5, 700), motion(900, -3), motion(400, 300)},
     {"move 0,600 z0", "move 800,0 z0", "move 400,300 z0"}},
    {"buttons: Super with the left button is the middle one, its release sends left and middle up",
     {button(SDL_BUTTON_LEFT, true), button(SDL_BUTTON_LEFT, false), key(SDLK_LGUI, KMOD_LGUI),
      button(SDL_BUTTON_LEFT, true), key(SDLK_LGUI, 0, false), button(SDL_BUTTON_LEFT, false),
      button(SDL_BUTTON_RIGHT, true), button(SDL_BUTTON_RIGHT, false), button(SDL_BUTTON_MIDDLE, true)},
     {"button 1 down at 10,20", "button 1 up at 10,20", "button 2 up at 10,20", "button 2 down at 10,20",
      "button 1 up at 10,20", "button 2 up at 10,20", "button 3 down at 10,20", "button 3 up at 10,20",
      "button 2 down at 10,20"}},
    {"extra buttons are dropped",
     {button(SDL_BUTTON_X1, true), button(SDL_BUTTON_X1, false), button(SDL_BUTTON_X2, true)},
     {}},
    {"the wheel posts a move at the pointer with its own amount",
     {wheel(3), wheel(-1), wheel(2, true), motion(30, 40)},
     {"move 10,20 z3", "move 10,20 z-1", "move 10,20 z-2", "move 30,40 z0"}},
    {"a resize is followed by left and right releases, and the new size bounds the pointer",
     {window(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480), motion(700, 500)},
     {"resize 640x480", "button 1 up at 10,20", "button 3 up at 10,20", "move 640,480 z0"}},
    {"focus changes",
     {window(SDL_WINDOWEVENT_FOCUS_GAINED), window(SDL_WINDOWEVENT_FOCUS_LOST)},
     {"appstate 2", "appstate 3", "appstate 0", "appstate 1"}},
    {"events of windows the framework did not open are ignored",
     {motion(1, 1, 0, 0, 99), text("x", 99), quit()},
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LinuxEventTranslation : public ::testing::TestWithParam<Case> {};

// Runs one row against a fresh state, so rows cannot influence each other, while steps within a
// row do: the Super key event posts nothing itself, yet it turns the next left press into "button
// 2 down".
TEST_P(LinuxEventTranslation, Translates) {
    entry::SdlInputState state;
    state.windowIds[0] = kWindowId;
    // The size bounds the pointer with both ends included: a motion to (900, -3) becomes 800,0,
    // and one to (-5, 700) becomes 0,600.
    state.width[0] = 800;
    state.height[0] = 600;
    state.cursorX = 10;
    state.cursorY = 20;
    std::vector<std::string> got;
    for (const SDL_Event& event : GetParam().steps) {
        // A new translation for each event, so that posts of earlier events are not collected
        // twice; only state lives on between steps.
        entry::SdlTranslation out;
        entry::translateSdlEvent(event, state, out);
        for (const auto& p : out.posts) {
            got.push_back(describe(p));
        }
    }
    // Comparing whole lists checks the order and the number of posts too, so an extra or missing
    // post fails the row.
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LinuxEventTranslation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores, which the
                             // descriptive case names do not keep to, so the index is used.
                             // Inserting a row renumbers the ones after it.
                             return "case" + std::to_string(info.index);
                         });

// The table looks only at posts, so the loop flag is checked here. Closing window 0 ends the loop
// without posting anything, and closedWindow gives the framework's index 0, not the SDL id 7.
TEST(LinuxEventTranslationLoop, QuitAndCloseEndTheLoop) {
    entry::SdlInputState state;
    state.windowIds[0] = kWindowId;
    entry::SdlTranslation closeOut;
    entry::translateSdlEvent(window(SDL_WINDOWEVENT_CLOSE), state, closeOut);
    EXPECT_TRUE(closeOut.endLoop);
    EXPECT_EQ(closeOut.closedWindow, 0);
    EXPECT_TRUE(closeOut.posts.empty());

    // A separate translation, since endLoop is already true in closeOut and would hide a quit that
    // failed to set it.
    entry::SdlTranslation quitOut;
    entry::translateSdlEvent(quit(), state, quitOut);
    EXPECT_TRUE(quitOut.endLoop);
}

TEST(LinuxEventTranslationLoop, LockedMouseReportsMovementFromTheCentre) {
    entry::SdlInputState state;
    state.windowIds[0] = kWindowId;
    state.width[0] = 800;
    state.height[0] = 600;
    state.mouseLocked = true;
    entry::SdlTranslation out;
    // The position (400, 300) is the centre of the window and must not be reported. The relative
    // amounts are, and -7 shows that they are not clamped to the content area.
    entry::translateSdlEvent(motion(400, 300, -7, 12), state, out);
    ASSERT_EQ(out.posts.size(), 1u);
    EXPECT_EQ(describe(out.posts[0]), "move -7,12 z0");
}

TEST(LinuxEventTranslationLoop, DragFollowsThePointerOnlyWhileTheLeftButtonIsHeld) {
    entry::SdlInputState state;
    state.windowIds[0] = kWindowId;
    state.width[0] = 800;
    state.height[0] = 600;
    int32_t wx = 0, wy = 0;

    // Without the left button held, a drag request starts nothing (so it cannot stay stuck).
    EXPECT_FALSE(entry::beginSdlWindowDrag(state, 500, 400, 100, 50));
    // The button is passed as held here, so only the refused request above can make this fail.
    EXPECT_FALSE(entry::sdlDragTarget(state, 520, 400, true, wx, wy));

    entry::SdlTranslation press;
    // The press has to go through the translation first, since that is how the state learns that
    // the left button is held.
    entry::translateSdlEvent(button(SDL_BUTTON_LEFT, true), state, press);
    ASSERT_TRUE(entry::beginSdlWindowDrag(state, 500, 400, 100, 50));
    // A second request during the drag keeps the first grab point.
    EXPECT_TRUE(entry::beginSdlWindowDrag(state, 510, 400, 110, 50));

    // The window keeps its distance from the pointer. From the grab at (500, 400) with the window
    // at (100, 50), the pointer moved by (30, -10), which gives (130, 40).
    ASSERT_TRUE(entry::sdlDragTarget(state, 530, 390, true, wx, wy));
    EXPECT_EQ(wx, 130);
    EXPECT_EQ(wy, 40);

    // The pointer reports the button up before SDL's release event arrives: the drag ends at once.
    EXPECT_FALSE(entry::sdlDragTarget(state, 600, 390, false, wx, wy));
    // The call above ended the drag itself, with no event translated. The held button known from
    // events is separate from that, which is why the next request can start a drag again.
    EXPECT_FALSE(state.dragging);

    // And a release event ends it too.
    ASSERT_TRUE(entry::beginSdlWindowDrag(state, 500, 400, 100, 50));
    entry::SdlTranslation release;
    entry::translateSdlEvent(button(SDL_BUTTON_LEFT, false), state, release);
    // The button is passed as held, so this false can only come from the translated release. The
    // same release also makes the next request fail.
    EXPECT_FALSE(entry::sdlDragTarget(state, 600, 390, true, wx, wy));
    EXPECT_FALSE(entry::beginSdlWindowDrag(state, 600, 390, 100, 50));
}

TEST(LinuxEventTranslationLoop, AButtonEventTakesTheTimeTheUserActedOnceAndOnlyForItsButton) {
    entry::SdlInputState state;
    state.windowIds[0] = kWindowId;
    state.width[0] = 800;
    state.height[0] = 600;
    // Translates one event with the shared state and returns the time of each post, so the calls
    // below depend on their order.
    const auto translate = [&](const SDL_Event& e) {
        entry::SdlTranslation out;
        entry::translateSdlEvent(e, state, out);
        std::vector<int64_t> times;
        for (const auto& p : out.posts) {
            times.push_back(p.postedAt);
        }
        return times;
    };
    state.actedButton = SDL_BUTTON_LEFT;
    // The time is set together with the button it belongs to. Once a press of that button has used
    // it, the next post carries 0.
    state.actedAt = 5000;
    EXPECT_EQ(translate(button(SDL_BUTTON_LEFT, true)), std::vector<int64_t>{5000});
    // Taken: the next one is stamped when posted.
    EXPECT_EQ(translate(button(SDL_BUTTON_LEFT, true)), std::vector<int64_t>{0});
    // A left release posts left and middle up, both at the release's time.
    state.actedButton = SDL_BUTTON_LEFT;
    state.actedAt = 6000;
    EXPECT_EQ(translate(button(SDL_BUTTON_LEFT, false)), (std::vector<int64_t>{6000, 6000}));
    // A time of another button is not this one's, and is dropped.
    state.actedButton = SDL_BUTTON_RIGHT;
    // The left press gets 0 because the time belongs to the right button. The right press after it
    // gets 0 too, which shows that the mismatch discarded the time instead of keeping it.
    state.actedAt = 7000;
    EXPECT_EQ(translate(button(SDL_BUTTON_LEFT, true)), std::vector<int64_t>{0});
    EXPECT_EQ(translate(button(SDL_BUTTON_RIGHT, true)), std::vector<int64_t>{0});
}

// The server's times reach this process's clock with the smallest delay seen: two events keep the
// server's distance however late each was read, and no time is later than its reading.
TEST(ServerClock, EventsKeepTheServersDistanceHoweverLateTheyAreRead) {
    // Ticks per second of the local clock, so one server millisecond is 1000 ticks in readAt and
    // want.
    constexpr int64_t kFrequency = 1000000; // microseconds
    struct Step {
        uint32_t serverMs;
        int64_t readAt;
        int64_t want;
    };
    struct ClockCase {
        const char* name;
        std::vector<Step> steps;
    };
    // The expected times follow from the smallest difference between reading and server time. In
    // the second case it falls from 49300000 to 49100000 at the second event, so server time 1200
    // becomes 1200000 + 49100000 = 50300000. In the wrap case, from 4294967000 to 200 is 496 ms,
    // which adds 496000 ticks.
    const std::vector<ClockCase> cases = {
        {"the first event is taken as read at once; a later one read late keeps its distance",
         {{1000, 50000000, 50000000}, {1120, 51500000, 50120000}}},
        {"an event read sooner than the first gives the offset from then on",
         {{1000, 50300000, 50300000}, {1100, 50200000, 50200000}, {1200, 52000000, 50300000}}},
        {"the server's time wraps at 2^32 milliseconds",
         {{4294967000u, 9000000000, 9000000000}, {200u, 9900000000, 9000496000}}},
        {"a server time behind the reference by less than the wrap stays behind",
         {{5000, 20000000, 20000000}, {4990, 20500000, 19990000}}},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock learns from each event it is given, so every case needs its own and the steps
        // must run in order.
        entry::ServerClock clock;
        for (const Step& s : c.steps) {
            EXPECT_EQ(clock.localTime(s.serverMs, s.readAt, kFrequency), s.want) << s.serverMs;
        }
    }
}

} // namespace
