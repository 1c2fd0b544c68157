// The framework's own commands and its default key bindings.
#include "bgfx/bgfx.h"
#include "bx/debug.h"
#include "bx/string.h"
#include "entry/entry_p.h"
#include "entry/window.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace entry {

namespace {

struct FlagOption {
    const char* option;
    uint32_t bit;
};

// Words of the "graphics" command and the bits they change in frameworkResetFlags(). Words must be
// unique across this table and kDebugOptions, because graphicsCommand stops at the first match and
// looks here first.
const FlagOption kResetOptions[] = {
    {"vsync", 0x80},  {"maxaniso", 0x100}, {"msaa", 0x40},          {"flush", 0x2000},
    {"flip", 0x4000}, {"hidpi", 0x20000},  {"depthclamp", 0x40000},
};

const FlagOption kDebugOptions[] = {
    {"stats", 0x4}, {"ifh", 0x2}, {"text", 0x8}, {"wireframe", 0x1}, {"profiler", 0x10},
};

// A missing word reads as false, and so does anything that doesn't start with 't', 'T' or '1',
// such as "on" or "yes".
bool readBool(const char* word) {
    bool value = false;
    bx::fromString(&value, word != nullptr ? word : "");
    return value;
}

} // namespace

// When words[index] is `option`: with a further word clear the bit and set it when that word reads as
// true; otherwise toggle it. Returns whether the option matched.
bool applyFlagOption(uint32_t& flags, const char* option, uint32_t bit, int32_t index, int32_t argc,
                     const char* const* argv) {
    // The index is checked before argv is read, so a command with too few words is simply no
    // match.
    if (index >= argc || std::strcmp(argv[index], option) != 0) {
        return false;
    }
    // With flags 0x8 and bit 0x4, "stats" alone gives 0xC and a second "stats" gives 0x8 again;
    // "stats 1" gives 0xC however often it is run.
    if (index + 1 < argc) {
        flags &= ~bit;
        if (readBool(argv[index + 1])) {
            flags |= bit;
        }
    } else {
        flags ^= bit;
    }
    return true;
}

namespace {

int32_t mouselockCommand(CommandRegistry*, void*, int32_t argc, const char* const* argv) {
    if (argc < 2) {
        return 1;
    }
    if (argc == 2) {
        captureMouse(!isMouseCaptured());
    } else {
        captureMouse(readBool(argv[1]));
    }
    return 0;
}

// Tries the flag words first, then the actions. Any return of 1, for a missing or unknown word, is
// traced as a failure by CommandRegistry::execute.
int32_t graphicsCommand(CommandRegistry*, void*, int32_t argc, const char* const* argv) {
    if (argc < 2) {
        return 1;
    }
    for (const FlagOption& o : kResetOptions) {
        // Only the stored flags change here; unlike the debug flags below, they are not passed on
        // to bgfx by this command.
        if (applyFlagOption(frameworkResetFlags(), o.option, o.bit, 1, argc, argv)) {
            return 0;
        }
    }
    for (const FlagOption& o : kDebugOptions) {
        if (applyFlagOption(frameworkDebugFlags(), o.option, o.bit, 1, argc, argv)) {
            // bgfx keeps its own copy of the debug flags, so the changed value has to be handed
            // over.
            bgfx::setDebug(frameworkDebugFlags());
            return 0;
        }
    }
    if (std::strcmp(argv[1], "screenshot") == 0) {
        char path[256];
        if (argc > 2) {
            if (std::strlen(argv[2]) >= sizeof(path)) {
                // A shortened path would write somewhere else than asked.
                BX_TRACE("Screenshot path too long (at most %zu characters): '%.60s...'\n", sizeof(path) - 1,
                         argv[2]);
                return 1;
            }
            bx::strCopy(path, sizeof(path), argv[2]);
        } else {
            std::snprintf(path, sizeof(path), "temp/screenshot-%d", int(std::time(nullptr)));
        }
        // In bgfx an invalid frame buffer handle asks for the main window's back buffer.
        const bgfx::FrameBufferHandle backBuffer = BGFX_INVALID_HANDLE;
        bgfx::requestScreenShot(backBuffer, path);
        return 0;
    }
    if (std::strcmp(argv[1], "fullscreen") == 0) {
        toggleWindowFullscreen(0);
        return 0;
    }
    return 1;
}

int32_t exitCommand(CommandRegistry*, void*, int32_t, const char* const*) {
    // Only raises the flag. The loop in runApplication doesn't read it and goes on until update()
    // returns false or a restart is requested.
    exitRequested() = true;
    return 0;
}

// Handles "app restart", optionally followed by "next", "prev" or an exact application name. It
// starts nothing itself: it writes the chosen name to restartRequest(), which ends the loop in
// runApplication and makes frameworkMain select again. An application actually named "next" or
// "prev" can't be chosen by name.
int32_t appCommand(CommandRegistry*, void*, int32_t argc, const char* const* argv) {
    if (argc < 2 || std::strcmp(argv[1], "restart") != 0) {
        return 1;
    }
    // currentApp never names a destroyed application (AppI's destructor clears it); with no
    // application registered there is nothing to name.
    if (firstApp() == nullptr) {
        return 1;
    }
    // The "next" and "prev" branches dereference or compare with currentApp(), so it is given a
    // value first.
    if (currentApp() == nullptr) {
        setCurrentApp(firstApp());
    }
    AppI* chosen = nullptr;
    if (argc == 2) {
        chosen = currentApp();
    } else if (std::strcmp(argv[2], "next") == 0) {
        // The list wraps: after the last application comes the first, and a sole application
        // restarts itself.
        chosen = currentApp()->nextApp() != nullptr ? currentApp()->nextApp() : firstApp();
    } else if (std::strcmp(argv[2], "prev") == 0) {
        // The list is linked forwards only, so the predecessor is found by looking for the
        // application whose wrapped successor is the current one. In A, B, C with A current, C's
        // successor wraps to A and C is chosen.
        for (AppI* app = firstApp(); app != nullptr; app = app->nextApp()) {
            AppI* successor = app->nextApp() != nullptr ? app->nextApp() : firstApp();
            if (successor == currentApp()) {
                chosen = app;
                break;
            }
        }
    } else {
        for (AppI* app = firstApp(); app != nullptr; app = app->nextApp()) {
            if (std::strcmp(app->appName(), argv[2]) == 0) {
                chosen = app;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return 1;
    }
    // The name is copied because the request must outlast this call; it is read once the current
    // run has been torn down.
    bx::strCopy(restartRequest(), kRestartRequestSize, chosen->appName());
    return 0;
}

constexpr uint8_t kOnce = kBindingOncePerPress;

// Each row ties a key and modifier to a command text. Left and right modifiers are separate
// values, so a shortcut meant for both sides needs two rows. A text may hold several lines, as for
// F1 with LeftShift, where the explicit 0 switches both options off instead of toggling them. The
// table is passed on as a bare pointer without a count, so the KeyCode::None row must stay last.
const KeyBinding kBindings[] = {
    {KeyCode::KeyQ, KeyModifiers::LeftCtrl, kOnce, nullptr, "exit"},
    {KeyCode::KeyQ, KeyModifiers::RightCtrl, kOnce, nullptr, "exit"},
    {KeyCode::KeyF, KeyModifiers::LeftCtrl, kOnce, nullptr, "graphics fullscreen"},
    {KeyCode::KeyF, KeyModifiers::RightCtrl, kOnce, nullptr, "graphics fullscreen"},
    {KeyCode::Return, KeyModifiers::RightAlt, kOnce, nullptr, "graphics fullscreen"},
    {KeyCode::F1, KeyModifiers::None, kOnce, nullptr, "graphics stats"},
    {KeyCode::F1, KeyModifiers::LeftCtrl, kOnce, nullptr, "graphics ifh"},
    {KeyCode::GamepadStart, KeyModifiers::None, kOnce, nullptr, "graphics stats"},
    {KeyCode::F1, KeyModifiers::LeftShift, kOnce, nullptr, "graphics stats 0\ngraphics text 0"},
    {KeyCode::F3, KeyModifiers::None, kOnce, nullptr, "graphics wireframe"},
    {KeyCode::F6, KeyModifiers::None, kOnce, nullptr, "graphics profiler"},
    {KeyCode::F7, KeyModifiers::None, kOnce, nullptr, "graphics vsync"},
    {KeyCode::F8, KeyModifiers::None, kOnce, nullptr, "graphics msaa"},
    {KeyCode::F9, KeyModifiers::None, kOnce, nullptr, "graphics flush"},
    {KeyCode::F10, KeyModifiers::None, kOnce, nullptr, "graphics hidpi"},
    {KeyCode::Print, KeyModifiers::None, kOnce, nullptr, "graphics screenshot"},
    {KeyCode::KeyP, KeyModifiers::LeftCtrl, kOnce, nullptr, "graphics screenshot"},
    {KeyCode::None, 0, 0, nullptr, nullptr},
};

} // namespace

// Must run after createCommandRegistry, since registerCommand silently drops everything while
// there is no registry.
void registerFrameworkCommands() {
    registerCommand("mouselock", mouselockCommand, nullptr);
    registerCommand("graphics", graphicsCommand, nullptr);
    registerCommand("exit", exitCommand, nullptr);
    registerCommand("app", appCommand, nullptr);
}

const KeyBinding* frameworkBindings() {
    return kBindings;
}

} // namespace entry
