// Window operations without a window, and the main loop that runs the application thread.
#include "entry/window_headless.h"

#include "bgfx/bgfx.h"
#include "bgfx/platform.h"
#include "bx/debug.h"
#include "bx/timer.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "entry/program_help.h"
#include "entry/window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace entry {

namespace {

// Guards the call record, the handle table and the pending size confirmations (any thread).
std::mutex s_mutex;
// One formatted line for each recorded operation, in the order the lines were appended.
std::vector<std::string> s_calls;
// True for a handle in use; the index is the handle.
bool s_open[kMaxWindows] = {};
// Sizes requested on the application thread; the main loop confirms them with Resize events, as a
// real window would (the event queue has one producer: the main thread).
std::vector<std::pair<uint16_t, std::pair<uint32_t, uint32_t>>> s_pendingResizes;
std::atomic<bool> s_windowDrag{false};
std::atomic<float> s_backingScale{1.0f};
std::atomic<bool> s_windowUnseen{false};

// Formats before locking and then takes s_mutex, so a caller must not hold that mutex: it is not
// recursive. Text beyond 1199 characters is cut off by the buffer size.
template <typename... Args> void record(const char* format, Args... args) {
    char line[1200];
    std::snprintf(line, sizeof(line), format, args...);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.emplace_back(line);
}

} // namespace

namespace headless {

// Returns a copy made under the lock, so the caller can inspect it while other threads go on
// recording.
std::vector<std::string> recordedCalls() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls;
}

void clearRecordedCalls() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.clear();
}

void setBackingScale(float scale) {
    s_backingScale = scale;
}

void setWindowUnseen(bool unseen) {
    s_windowUnseen = unseen;
    // Comes after the store, so a thread woken by it already reads the new value.
    wakeEventWait();
}

} // namespace headless

// Takes the lowest free handle, so one released by destroyWindow is reused first. With all slots
// taken the call is still recorded, ending in "-> 65535", but no event is posted.
uint16_t openWindow(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t, const char* title) {
    uint16_t handle = kNoWindow;
    {
        // The inner block releases the lock before record takes it again.
        std::lock_guard<std::mutex> lock(s_mutex);
        for (uint16_t i = 0; i < kMaxWindows; ++i) {
            if (!s_open[i]) {
                s_open[i] = true;
                handle = i;
                break;
            }
        }
    }
    record("openWindow %d %d %u %u %s -> %d", x, y, width, height, title != nullptr ? title : "",
           int(handle));
    if (handle != kNoWindow) {
        // The size is announced before the native window, whose pointer is null here as in
        // nativeWindowOf.
        postResizeEvent(handle, width, height);
        postNativeWindowEvent(handle, nullptr);
    }
    return handle;
}

void destroyWindow(uint16_t handle, bool closeWindow) {
    record("destroyWindow %d %d", int(handle), int(closeWindow));
    if (handle < kMaxWindows) {
        // Locked only after record has finished with the same mutex. An out-of-range handle is
        // recorded but changes nothing.
        std::lock_guard<std::mutex> lock(s_mutex);
        s_open[handle] = false;
    }
}

void moveWindowTo(uint16_t handle, int32_t x, int32_t y) {
    record("moveWindowTo %d %d %d", int(handle), x, y);
}

void resizeWindow(uint16_t handle, uint32_t width, uint32_t height) {
    record("resizeWindow %d %u %u", int(handle), width, height);
    std::lock_guard<std::mutex> lock(s_mutex);
    // A request for a handle that is not open leaves its line in the record but produces no Resize
    // event.
    if (handle < kMaxWindows && s_open[handle]) {
        s_pendingResizes.push_back({handle, {width, height}});
    }
}

void setWindowCaption(uint16_t handle, const char* title) {
    // A null title becomes an empty text, since %s needs a valid pointer.
    record("setWindowCaption %d %s", int(handle), title != nullptr ? title : "");
}

void toggleWindowFullscreen(uint16_t handle) {
    record("toggleWindowFullscreen %d", int(handle));
}

void lockMouseToWindow(uint16_t handle, bool lock) {
    record("lockMouseToWindow %d %d", int(handle), int(lock));
}

void makeWindowBorderless(uint16_t handle) {
    record("makeWindowBorderless %d", int(handle));
}

void beginWindowDrag() {
    record("beginWindowDrag");
    s_windowDrag = true;
}

bool isWindowDragSuppressed() {
    return false;
}

float windowBackingScale(uint16_t) {
    return s_backingScale;
}

float windowScaleFactor() {
    return 1.0f;
}

int32_t mainScreenWidth() {
    return headless::kScreenWidth;
}

int32_t mainScreenHeight() {
    return headless::kScreenHeight;
}

void* nativeWindowOf(uint16_t) {
    return nullptr;
}

void* nativeDisplay() {
    return nullptr;
}

// The simulated state applies to window 0; other handles always count as seen.
bool isWindowUnseen(uint16_t handle) {
    return handle == 0 && s_windowUnseen;
}

int32_t runMainLoop(int32_t argc, char** argv, const char* helpText) {
    // Tested before anything is started, so a help request opens no window and creates no thread.
    if (helpText != nullptr && helpRequested(argc, argv)) {
        std::fputs(helpText, stdout);
        return 0;
    }
    // Must succeed before the window and thread exist, so this failure has nothing to undo.
    if (!enterResourcesDirectory()) {
        return 1;
    }

    // Centres the 800 by 600 window: a screen 1920 wide would give (1920 - 800) * 0.5 = 560.
    const int32_t x = int32_t(float(double(headless::kScreenWidth - 800) * 0.5));
    const int32_t y = int32_t(float(double(headless::kScreenHeight - 600) * 0.5));
    openWindow(x, y, 800, 600, 0, argc > 0 && argv[0] != nullptr ? argv[0] : "");

    std::atomic<bool> finished{false};
    // The thread uses finished, argc and argv by reference, so it must be joined before this
    // function returns. The flag is set only once frameworkMain has returned.
    std::thread appThread([&] {
        frameworkMain(argc, argv);
        finished = true;
    });
    postResizeEvent(0, 800, 600);

    const auto confirmResizes = [] {
        std::vector<std::pair<uint16_t, std::pair<uint32_t, uint32_t>>> pending;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            // Swapping empties the shared list while the lock is held briefly; the events are
            // posted afterwards, so resizeWindow on the application thread does not wait for them.
            // Requests are confirmed one by one in call order, without merging.
            pending.swap(s_pendingResizes);
        }
        for (const auto& r : pending) {
            postResizeEvent(r.first, r.second.first, r.second.second);
        }
    };

    while (!finished) {
        confirmResizes();
        // The main thread is the render thread; a short wait keeps an idle loop off the core.
        if (bgfx::renderFrame(10) == bgfx::RenderFrame::NoContext) {
            // Without a context, renderFrame returns at once instead of waiting out its 10 ms, so
            // the loop needs its own pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    postQuitEvent();
    // Let the application's last frames and its renderer shutdown complete; an application that never
    // shut its renderer down is given up on after five seconds.
    const int64_t deadline = bx::getHPCounter() + 5 * bx::getHPFrequency();
    // Frames must still be served here, because a renderer shutdown needs the render thread to
    // take part. The clock is read only after a frame that still found a context.
    while (bgfx::renderFrame(10) != bgfx::RenderFrame::NoContext) {
        if (bx::getHPCounter() > deadline) {
            BX_TRACE("The renderer still has a context after the application ended.\n");
            break;
        }
    }
    // Returns promptly even after the timeout, as setting finished was the thread's last step.
    appThread.join();
    return 0;
}

} // namespace entry
