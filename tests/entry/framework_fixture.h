// Shared set-up of the framework tests: the command registry with the framework's commands, the
// input state with the default bindings, captured traces and a clean event queue.
#pragma once
#include "bx/debug.h"
#include "entry/cmd.h"
#include "entry/entry.h"
#include "entry/entry_p.h"
#include "entry/event.h"
#include "entry/input.h"
#include "entry/window_headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vt_test {

// The build tree and the resources directory: from the test environment, else as built.
inline std::string binaryDir() {
    // A variable that is set but empty counts as unset.
    const char* env = std::getenv("VELTRIM_BINARY_DIR");
    return env != nullptr && *env != '\0' ? env : VELTRIM_TEST_BINARY_DIR;
}
inline std::string resourcesDir() {
    const char* env = std::getenv("VELTRIM_RESOURCES_DIR");
    return env != nullptr && *env != '\0' ? env : VELTRIM_TEST_RESOURCES_DIR;
}

// Collects every framework trace while it lives.
class TraceCapture {
public:
    // The sink keeps a pointer to this object, so the object must not be copied or moved while it
    // is installed.
    TraceCapture() {
        bx::setDebugSink([this](std::string_view t) { m_text += t; });
    }
    // The sink is removed before m_text is destroyed, or a later trace would append to a dead
    // string.
    ~TraceCapture() { bx::setDebugSink(nullptr); }
    const std::string& text() const { return m_text; }
    void clear() { m_text.clear(); }
    bool contains(const std::string& part) const { return m_text.find(part) != std::string::npos; }

private:
    std::string m_text;
};

// Each event taken from the queue belongs to the caller, so it is freed here. The loop ends at the
// first null.
inline void drainEvents() {
    while (const entry::QueuedEvent* e = entry::nextEvent()) {
        entry::freeEvent(e);
    }
}

// Most of these accessors return references to process-wide state, which would otherwise carry
// over from test to test. The window size matches the starting width and height of FrameworkTest.
inline void resetFrameworkGlobals() {
    entry::frameworkResetFlags() = 0;
    entry::frameworkDebugFlags() = 0;
    entry::exitRequested() = false;
    entry::restartRequest()[0] = '\0';
    entry::setCurrentApp(nullptr);
    entry::setWindowSize(800, 600);
    entry::headless::setBackingScale(1.0f);
    entry::headless::clearRecordedCalls();
}

class FrameworkTest : public ::testing::Test {
protected:
    // Stale events go first, so no poll of the new test meets them. The registry must exist before
    // commands are registered in it, and the input state before bindings are added.
    void SetUp() override {
        drainEvents();
        resetFrameworkGlobals();
        entry::createCommandRegistry();
        entry::registerFrameworkCommands();
        entry::createInput();
        entry::addKeyBindings("bindings", entry::frameworkBindings());
    }
    // Undoes SetUp in reverse. The name must be the one the bindings were added under. A derived
    // fixture calls this last, after its own clean-up.
    void TearDown() override {
        entry::removeKeyBindings("bindings");
        entry::destroyInput();
        entry::destroyCommandRegistry();
        drainEvents();
        resetFrameworkGlobals();
    }

    // One poll with the caller's frame state, as an application's update does.
    bool poll() { return entry::pollEvents(width, height, debug, reset, &mouse); }

    // Posts and polls in one step, so the effect of a binding is visible on return. The poll's
    // result is dropped; a test that needs it polls again.
    void key(entry::KeyCode k, uint8_t modifiers, bool down) {
        entry::postKeyEvent(0, k, modifiers, down);
        poll();
    }
    void press(entry::KeyCode k, uint8_t modifiers = 0) {
        key(k, modifiers, true);
        key(k, modifiers, false);
    }

    // Matches a whole recorded line, arguments included, such as "lockMouseToWindow 0 1".
    bool recorded(const std::string& call) const {
        const auto calls = entry::headless::recordedCalls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    size_t countRecorded(const std::string& call) const {
        const auto calls = entry::headless::recordedCalls();
        return size_t(std::count(calls.begin(), calls.end(), call));
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it hears the traces of
    // both.
    TraceCapture traces;
    uint32_t width = 800;
    uint32_t height = 600;
    uint32_t debug = 0;
    uint32_t reset = 0;
    entry::MouseSnapshot mouse;
};

// A unique folder under the build tree, removed with the object.
class TempDir {
public:
    // Needs a running test, since the folder is named after its suite, its name and the process
    // id. Processes running in parallel therefore stay apart, but a second TempDir in the same
    // test would get the same folder and wipe the first one's files.
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::path(binaryDir()) / "test-tmp" /
                 ("entry-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                  std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace vt_test
