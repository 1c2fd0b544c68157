/*
 * Checks how key states fire bindings, how typed characters wait in a ring, and how mouse
 * position, capture and buttons are recorded. Some tests go the whole way, posting events and
 * polling through the FrameworkTest helpers. Others call the record, push and dispatch functions
 * directly, to control exactly how often each runs. Binding callbacks and commands are plain
 * functions, so they report through the globals g_fired and g_words. The input state is built anew
 * for each test, but those globals are not, so a test resets the counter before it counts.
 */
#include "framework_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using entry::KeyCode;
using namespace entry::KeyModifiers;
using vt_test::FrameworkTest;

class BindingTest : public FrameworkTest {};

// Only the first key-down of a press acts, and a release arms the key again. Over three presses
// the flag therefore goes 0x4, 0x0, 0x4.
TEST_F(BindingTest, OncePerPressIgnoresAutoRepeat) {
    // F1 toggles statistics: pressing it three times shows, hides and shows them.
    key(KeyCode::F1, None, true);
    for (int i = 0; i < 10; ++i) {
        key(KeyCode::F1, None, true); // the platform's repeated key-downs
        poll();
    }
    EXPECT_EQ(debug, 0x4u);
    key(KeyCode::F1, None, false);
    EXPECT_EQ(debug, 0x4u);
    press(KeyCode::F1);
    EXPECT_EQ(debug, 0x0u);
    press(KeyCode::F1);
    EXPECT_EQ(debug, 0x4u);
}

// Either Ctrl key alone satisfies the quit binding, but both together do not, nor does Ctrl with
// Shift added.
TEST_F(BindingTest, ModifiersMustMatchExactly) {
    const struct {
        KeyCode key;
        uint8_t modifiers;
        bool exits;
    } cases[] = {
        {KeyCode::KeyQ, LeftCtrl, true},
        {KeyCode::KeyQ, RightCtrl, true},
        {KeyCode::KeyQ, None, false},
        {KeyCode::KeyQ, LeftCommand, false},
        {KeyCode::KeyQ, LeftCtrl | LeftShift, false},
        {KeyCode::KeyQ, LeftCtrl | RightCtrl, false},
        {KeyCode::KeyW, LeftCtrl, false},
    };
    for (const auto& c : cases) {
        // An exit request stays set after the poll that raised it, so it is cleared before each
        // case, or one exit would make the following cases exit too.
        entry::exitRequested() = false;
        key(c.key, c.modifiers, true);
        // key() drops the result of its own poll, so the request is read with a second one.
        const bool exits = poll();
        // Most cases share KeyQ, and without the release the next key-down would count as a
        // repeat.
        key(c.key, c.modifiers, false);
        EXPECT_EQ(exits, c.exits) << entry::keyName(c.key) << " modifiers " << int(c.modifiers);
    }
}

TEST_F(BindingTest, ShiftF1ClearsStatsAndTextAndCtrlShiftF1DoesNothing) {
    entry::frameworkDebugFlags() = 0;
    // 0x4 | 0x8 | 0x1 is 0xd. Clearing 0x4 and 0x8 leaves 0x1.
    debug = 0x4 | 0x8 | 0x1;
    press(KeyCode::F1, LeftShift);
    EXPECT_EQ(debug, 0x1u); // stats and text off, wireframe untouched
    // A toggle would switch both flags on again here; a clearing command leaves them off.
    press(KeyCode::F1, LeftShift);
    EXPECT_EQ(debug, 0x1u); // off whatever the state

    // Rows exist for Shift alone and Ctrl alone, and the combination must match neither of them.
    press(KeyCode::F1, LeftCtrl | LeftShift);
    EXPECT_EQ(debug, 0x1u);
    press(KeyCode::F1, LeftCtrl);
    EXPECT_EQ(debug, 0x1u | 0x2u); // ifh
}

TEST_F(BindingTest, ModifierChangesWhileHeldDoNotCount) {
    key(KeyCode::F1, None, true);
    EXPECT_EQ(debug, 0x4u);
    // Ctrl pressed while F1 is held: the repeat carries the new modifier, the press keeps the old.
    key(KeyCode::F1, LeftCtrl, true);
    // A starting value of 0xff shows that the query writes the modifiers even when they are None.
    uint8_t modifiers = 0xff;
    EXPECT_TRUE(entry::queryKeyState(KeyCode::F1, &modifiers));
    EXPECT_EQ(modifiers, None);
    EXPECT_EQ(debug, 0x4u);

    // The release carries Ctrl although the press did not. It must still release the key, or F1
    // would stay down.
    key(KeyCode::F1, LeftCtrl, false);
    EXPECT_FALSE(entry::queryKeyState(KeyCode::F1, &modifiers));
    EXPECT_EQ(modifiers, 0); // a released key keeps no modifiers
}

int g_fired = 0;
void countFire(const void*) {
    ++g_fired;
}

// Covers both kinds of row. Without the once flag a row fires at each dispatch while its key is
// down; with it, the first firing uses up the press for the whole key. Each table ends with a
// KeyCode::None row.
TEST_F(BindingTest, HeldRowsFireEveryDispatchAndTheOnceFlagBelongsToTheKey) {
    static const entry::KeyBinding held[] = {
        {KeyCode::KeyH, None, 0, countFire, nullptr},
        {KeyCode::None, 0, 0, nullptr, nullptr},
    };
    entry::addKeyBindings("held", held);
    g_fired = 0;
    // Recording the state directly avoids polling, so the only dispatches are the five below.
    entry::recordKeyState(KeyCode::KeyH, None, true);
    for (int i = 0; i < 5; ++i) {
        entry::dispatchKeyBindings();
    }
    EXPECT_EQ(g_fired, 5);
    entry::recordKeyState(KeyCode::KeyH, None, false);
    entry::dispatchKeyBindings();
    EXPECT_EQ(g_fired, 5);
    entry::removeKeyBindings("held");

    // Two identical rows show where the once flag is kept. If it belonged to the row, one press
    // would count 2; as it belongs to the key, the count is 1 even after two dispatches.
    static const entry::KeyBinding twice[] = {
        {KeyCode::KeyJ, None, entry::kBindingOncePerPress, countFire, nullptr},
        {KeyCode::KeyJ, None, entry::kBindingOncePerPress, countFire, nullptr},
        {KeyCode::None, 0, 0, nullptr, nullptr},
    };
    entry::addKeyBindings("twice", twice);
    // Had this replaced the rows, KeyJ would have no binding and the count below would be 0.
    entry::addKeyBindings("twice", held); // a second registration of the name keeps the first rows
    g_fired = 0;
    entry::recordKeyState(KeyCode::KeyJ, None, true);
    entry::dispatchKeyBindings();
    entry::dispatchKeyBindings();
    EXPECT_EQ(g_fired, 1);
    // Letting the key up and pressing it again allows one more firing, which makes 2.
    entry::recordKeyState(KeyCode::KeyJ, None, false);
    entry::dispatchKeyBindings();
    entry::recordKeyState(KeyCode::KeyJ, None, true);
    entry::dispatchKeyBindings();
    EXPECT_EQ(g_fired, 2);
    entry::removeKeyBindings("twice");
}

std::vector<std::string> g_words;
// Copies the words into strings, so that they can be compared after the call has returned. The
// first word is the command's own name.
int32_t echoCommand(entry::CommandRegistry*, void*, int32_t argc, const char* const* argv) {
    g_words.assign(argv, argv + argc);
    return 0;
}

TEST_F(BindingTest, BindingTextsAreNotFormats) {
    entry::registerCommand("echo", echoCommand);
    // A row with no callback runs its text as a command. Used as a printf format, this text would
    // make %s, %n and %x look for arguments that were never passed.
    static const entry::KeyBinding rows[] = {
        {KeyCode::KeyE, None, entry::kBindingOncePerPress, nullptr, "echo 100%s%n%x"},
        {KeyCode::None, 0, 0, nullptr, nullptr},
    };
    entry::addKeyBindings("percent", rows);
    press(KeyCode::KeyE);
    EXPECT_EQ(g_words, (std::vector<std::string>{"echo", "100%s%n%x"}));
    entry::removeKeyBindings("percent");
}

// Codes below and above the table must neither be stored nor looked up. An unknown key has an
// empty name, not a null one, and a key without a character gives 0.
TEST_F(BindingTest, KeysOutsideTheTableAreIgnored) {
    entry::recordKeyState(KeyCode(-1), None, true);
    entry::recordKeyState(KeyCode(101), None, true);
    entry::recordKeyState(KeyCode(100000), None, true);
    EXPECT_FALSE(entry::queryKeyState(KeyCode(101)));
    EXPECT_EQ(entry::queryModifiers(), 0);
    EXPECT_STREQ(entry::keyName(KeyCode(101)), "");
    EXPECT_STREQ(entry::keyName(KeyCode::GamepadGuide), "GamepadGuide");
    EXPECT_STREQ(entry::keyName(KeyCode::KeyZ), "KeyZ");
    EXPECT_EQ(entry::keyToChar(KeyCode::KeyA, LeftShift), 'A');
    EXPECT_EQ(entry::keyToChar(KeyCode::KeyA, None), 'a');
    EXPECT_EQ(entry::keyToChar(KeyCode::Key7, None), '7');
    EXPECT_EQ(entry::keyToChar(KeyCode::F1, None), 0);
}

class CharRingTest : public FrameworkTest {};

// Copies four bytes whatever the character's length, because a popped slot always has that size.
// The text for an empty ring has six characters, so it can never equal a slot.
std::string popped() {
    const uint8_t* c = entry::popCharInput();
    return c == nullptr ? "<none>" : std::string(reinterpret_cast<const char*>(c), 4);
}

// Builds the expected slot by padding with zeros: "a" becomes 'a' and three zero bytes. Input must
// not exceed four bytes, as the rest would be cut off.
std::string slot(const std::string& utf8) {
    std::string s = utf8;
    s.resize(4, '\0');
    return s;
}

TEST_F(CharRingTest, ReturnsCharactersInOrderThenNone) {
    const std::string chars[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}; // 1 to 4 bytes
    for (const std::string& c : chars) {
        entry::pushCharInput(uint8_t(c.size()), reinterpret_cast<const uint8_t*>(c.data()));
    }
    for (const std::string& c : chars) {
        EXPECT_EQ(popped(), slot(c));
    }
    EXPECT_EQ(popped(), "<none>");
}

TEST_F(CharRingTest, FullRingDropsTheOldestAndKeepsWholeCharacters) {
    // 100 characters of varying length; only the newest 62 wait.
    std::vector<std::string> pushed;
    // Lengths run through 1, 2, 3, 4, so a drop that removed bytes and not whole characters would
    // show at once. The first byte passes 0x7f from i = 95 on, which means the ring has to take
    // bytes that are not valid UTF-8.
    for (int i = 0; i < 100; ++i) {
        std::string c(size_t(1 + i % 4), char('A' + i % 26));
        c[0] = char(0x21 + i); // distinct first byte
        pushed.push_back(c);
        entry::pushCharInput(uint8_t(c.size()), reinterpret_cast<const uint8_t*>(c.data()));
    }
    // Characters 0 to 37 were dropped. The first one left is number 38: three bytes long, 0x21 +
    // 38 = 'G' and then 'M' twice.
    for (size_t i = 100 - 62; i < 100; ++i) {
        ASSERT_EQ(popped(), slot(pushed[i])) << i;
    }
    EXPECT_EQ(popped(), "<none>");
}

TEST_F(CharRingTest, WrapsAroundManyTimesAndRefusesBadLengths) {
    const uint8_t five[5] = {'x', 'y', 'z', 'w', 'v'};
    // A length must be 1 to 4 and the pointer not null. Refused input leaves the ring empty and
    // takes up no slot.
    entry::pushCharInput(0, five);
    entry::pushCharInput(5, five);
    entry::pushCharInput(1, nullptr);
    EXPECT_EQ(popped(), "<none>");
    // Two in and two out per round keep the ring almost empty while 2000 characters pass through
    // it, far more than the 62 it can hold, so reading and writing go past its end many times.
    for (int i = 0; i < 1000; ++i) {
        const uint8_t a[2] = {uint8_t('a' + i % 26), uint8_t(i % 7)};
        const uint8_t b[1] = {uint8_t('0' + i % 10)};
        entry::pushCharInput(2, a);
        entry::pushCharInput(1, b);
        ASSERT_EQ(popped(), slot(std::string(reinterpret_cast<const char*>(a), 2)));
        ASSERT_EQ(popped(), slot(std::string(reinterpret_cast<const char*>(b), 1)));
    }
    EXPECT_EQ(popped(), "<none>");
}

TEST_F(CharRingTest, CharEventsReachTheRingThroughPolling) {
    const uint8_t euro[3] = {0xe2, 0x82, 0xac};
    entry::postCharEvent(0, 3, euro);
    // A length of 9 is more than a slot holds and more than this array has, so it has to be turned
    // down before any byte is copied.
    entry::postCharEvent(0, 9, euro); // refused at the source
    poll();
    EXPECT_EQ(popped(), slot("\xe2\x82\xac"));
    EXPECT_EQ(popped(), "<none>");
}

class MouseInputTest : public FrameworkTest {};

TEST_F(MouseInputTest, NormalisedPositionAndCapture) {
    entry::setMouseRange(1280, 720);
    // 640 of 1280 and 360 of 720 both read as 0.5, and 120 wheel units read as 1.0.
    entry::recordMousePosition(640, 360, 120);
    float xyz[3] = {};
    entry::queryMouse(xyz);
    EXPECT_FLOAT_EQ(xyz[0], 0.5f);
    EXPECT_FLOAT_EQ(xyz[1], 0.5f);
    EXPECT_FLOAT_EQ(xyz[2], 1.0f);
    // Reading uses the movement up: with nothing recorded in between, a second query gives zeros.
    entry::queryMouse(xyz);
    EXPECT_EQ(xyz[0] + xyz[1] + xyz[2], 0.0f);

    entry::captureMouse(true);
    // Capturing again while captured must not reach the window a second time, so one lock call is
    // expected. SetUp clears the recorded calls, which makes the count exact.
    entry::captureMouse(true);
    EXPECT_TRUE(entry::isMouseCaptured());
    EXPECT_EQ(countRecorded("lockMouseToWindow 0 1"), 1u);
    entry::captureMouse(false);
    EXPECT_EQ(countRecorded("lockMouseToWindow 0 0"), 1u);
}

TEST_F(MouseInputTest, OnlyButtonsOneToThreeAreStored) {
    // The values lie just outside the range 1 to 3 and far beyond it, on both sides of zero.
    // Recording must not store them, and asking for them must answer false.
    for (int32_t b : {-1, 0, 4, 5, 255, 1 << 20}) {
        entry::recordMouseButton(b, 1);
        EXPECT_FALSE(entry::queryMouseButton(b)) << b;
    }
    // Button 3 is the upper end of the range and must still be stored and released.
    entry::recordMouseButton(3, 1);
    EXPECT_TRUE(entry::queryMouseButton(3));
    entry::recordMouseButton(3, 0);
    EXPECT_FALSE(entry::queryMouseButton(3));
}

} // namespace
