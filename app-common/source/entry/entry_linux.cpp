// The Linux window layer on SDL2 (x11 video driver): the main loop on the main thread, window
// operations carried out there through the main-thread task queue, and mount notifications.
//
// Threads: the main thread owns SDL, every window and the rendering (bgfx::renderFrame); the
// application thread runs frameworkMain and reaches the window only through queued tasks and the
// cached values below.
#include "entry/entry_linux_events.h"
#include "entry/entry_linux_mounts.h"
#include "entry/main_thread.h"
#include "entry/program_help.h"

#include "bgfx/bgfx.h"
#include "bgfx/platform.h"
#include "bgfx/render_status.h"
#include "bx/debug.h"
#include "bx/startup_trace.h"
#include "bx/timer.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "entry/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace entry {

namespace {

using Clock = std::chrono::steady_clock;

// The loop renders at most this often: Xvfb and some drivers offer no vsync, and an idle window must not
// keep a core busy.
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
// The application's renderer gets this long to shut down after the application thread has ended.
constexpr auto kRendererEndLimit = std::chrono::seconds(5);

struct WindowSlot {
    SDL_Window* window = nullptr; // main thread only
    bool fullscreen = false;      // main thread only
    SDL_Rect windowed{};          // main thread only: position and size to restore after full screen
};

struct LinuxContext {
    std::mutex handleMutex; // guards `used`, the handle allocation
    bool used[kMaxWindows] = {};

    WindowSlot slots[kMaxWindows];
    SdlInputState input;     // main thread only
    ServerClock serverClock; // main thread only

    // Written by the main thread, read by any thread.
    std::atomic<void*> nativeWindows[kMaxWindows] = {};
    std::atomic<float> backingScales[kMaxWindows] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::atomic<int32_t> screenWidth{0};
    std::atomic<int32_t> screenHeight{0};

    std::atomic<bool> dragRequested{false}; // set by beginWindowDrag, taken by the main loop
    std::atomic<bool> appFinished{false};   // set by the application thread when frameworkMain returned
    std::atomic<bool> window0Unseen{false}; // window 0 is minimised or hidden; written by the main loop
    std::atomic<bool> wakePending{false};   // the wake-up descriptor has been written and not yet read
    int wakeFd = -1;                        // eventfd that wakes the loop's wait; written before the
                                            // application thread starts, then only read

    // The X connection of the window layer. Main thread only, except the two flags, which Xlib's error
    // handlers (on the main thread) set and any thread may read.
    Display* xDisplay = nullptr;          // SDL's connection; null on other SDL drivers
    ::Window xWindow0 = 0;                // window 0's X window
    std::atomic<bool> displayLost{false}; // the connection to the X server is broken
    std::atomic<bool> windowGone{false};  // another program destroyed window 0
    std::atomic<bool> hungUp{false};      // SIGHUP or SIGQUIT arrived: it ends as on SIGTERM
    std::atomic<bool> appLeaving{false};  // the application is leaving for good (applicationLeaving)
};

LinuxContext& ctx() {
    static LinuxContext c;
    return c;
}

// Once the display is lost no window exists for the window operations: SDL's calls would go to a dead
// connection.
SDL_Window* windowAt(uint16_t handle) {
    return handle < kMaxWindows && !ctx().displayLost ? ctx().slots[handle].window : nullptr;
}

// Wakes the main loop out of its wait; one pending wake-up is enough for any number of posts. Any thread.
// The loop waits on its own descriptor rather than in SDL_WaitEventTimeout, whose wake-up would send an
// X request from the calling thread over a second connection that nothing watches for loss.
void wakeMainLoop() {
    LinuxContext& c = ctx();
    if (c.wakeFd < 0 || c.wakePending.exchange(true)) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(c.wakeFd, &one, sizeof(one));
}

// Main thread: takes a pending wake-up before the loop looks at its tasks, so that a task posted after
// the look wakes the next wait.
void takeWakeUp() {
    LinuxContext& c = ctx();
    if (c.wakeFd >= 0 && c.wakePending.exchange(false)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(c.wakeFd, &count, sizeof(count));
    }
}

// Main thread: waits up to `ms` for X input, a wake-up or a signal. Events that Xlib or SDL already hold
// need no wait.
void waitForWork(int ms) {
    LinuxContext& c = ctx();
    if (c.xDisplay != nullptr && !c.displayLost && XEventsQueued(c.xDisplay, QueuedAlready) > 0) {
        return;
    }
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
        return;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (c.wakeFd >= 0) {
        fds[count++] = pollfd{c.wakeFd, POLLIN, 0};
    }
    if (c.xDisplay != nullptr && !c.displayLost) {
        fds[count++] = pollfd{ConnectionNumber(c.xDisplay), POLLIN, 0};
    }
    ::poll(fds, count, ms);
}

// --- A lost display ---
//
// Xlib's default answer to a broken connection is exit(1) on the thread that noticed, while the
// application thread may be waiting for the render thread: the exit-time clean-up then waits for ever.
// Here a broken connection only marks the display lost; the main loop then ends the program in order
// (the application's teardown runs, nothing is drawn any more) with status 1.

// Window 0 no longer exists (another program destroyed it); says so once.
void noteWindowGone() {
    if (!ctx().windowGone.exchange(true)) {
        bx::debugPrintf("Another program destroyed the Veltrim window. Veltrim is ending; start it again to "
                        "go on.\n");
    }
}

// Any display's broken connection: the message a person reads.
int onXConnectionBroken(Display* display) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        const char* name = display != nullptr ? DisplayString(display) : "";
        bx::debugPrintf("Veltrim lost its connection to the X display \"%s\": the display server ended or "
                        "another program closed the connection. Veltrim is ending; start it again once the "
                        "display is back.\n",
                        name != nullptr ? name : "");
    }
    return 0;
}

// The window layer's own connection: instead of exiting, mark it lost. Xlib calls on it then fail quietly.
void onWindowConnectionBroken(Display*, void*) {
    ctx().displayLost = true;
}

// Protocol errors are not fatal here (Xlib's default handler exits): they are traced for developers. An
// error saying window 0 does not exist means another program destroyed it.
int onXError(Display* display, XErrorEvent* error) {
    LinuxContext& c = ctx();
    if (c.xWindow0 != 0 && error->resourceid == c.xWindow0 &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        noteWindowGone();
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    BX_TRACE("X error \"%s\" (request %d.%d, resource 0x%lx).\n", text, int(error->request_code),
             int(error->minor_code), error->resourceid);
    return 0;
}

// Main thread, once window 0 exists: watch its connection and its window.
void watchWindowConnection(SDL_Window* window) {
    LinuxContext& c = ctx();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    c.xDisplay = info.info.x11.display;
    c.xWindow0 = info.info.x11.window;
    XSetIOErrorExitHandler(c.xDisplay, onWindowConnectionBroken, nullptr);
    // DestroyNotify of window 0, and the server's time of each button event, arrive as window-manager
    // events.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

// Main thread: whether `e` says another program destroyed window 0.
bool destroysWindowZero(const SDL_Event& e) {
    LinuxContext& c = ctx();
    if (e.type != SDL_SYSWMEVENT || e.syswm.msg == nullptr || e.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return false;
    }
    const XEvent& x = e.syswm.msg->msg.x11.event;
    return x.type == DestroyNotify && x.xdestroywindow.window == c.xWindow0 && c.xWindow0 != 0;
}

// Main thread: marks window 0 gone when `e` says another program destroyed it.
void noteWindowDestroyed(const SDL_Event& e) {
    if (destroysWindowZero(e)) {
        noteWindowGone();
    }
}

// Main thread: the X button event that SDL hands over next as a button event was stamped by the server
// when the user acted; its time, on this process's clock, goes with that button event. SDL queues an X
// event's window-manager event before what it makes of it.
void noteButtonTime(const SDL_Event& e) {
    if (e.syswm.msg == nullptr || e.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return;
    }
    const XEvent& x = e.syswm.msg->msg.x11.event;
    if ((x.type != ButtonPress && x.type != ButtonRelease) || x.xbutton.button < Button1 ||
        x.xbutton.button > Button3) {
        return;
    }
    LinuxContext& c = ctx();
    // X buttons 1 to 3 are SDL's left, middle and right.
    c.input.actedButton = uint8_t(x.xbutton.button);
    c.input.actedAt =
        c.serverClock.localTime(uint32_t(x.xbutton.time), bx::getHPCounter(), bx::getHPFrequency());
}

// Whether the program's window or display is gone.
bool surfaceGone() {
    LinuxContext& c = ctx();
    return c.displayLost || c.windowGone;
}

void freeHandle(uint16_t handle) {
    std::lock_guard<std::mutex> lock(ctx().handleMutex);
    ctx().used[handle] = false;
}

SDL_Rect displayBoundsOf(SDL_Window* window) {
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = window != nullptr ? std::max(0, SDL_GetWindowDisplayIndex(window)) : 0;
    if (SDL_GetDisplayBounds(display, &bounds) != 0) {
        bounds = SDL_Rect{0, 0, 0, 0};
    }
    return bounds;
}

void refreshScreenSize() {
    const SDL_Rect bounds = displayBoundsOf(windowAt(0));
    ctx().screenWidth = bounds.w;
    ctx().screenHeight = bounds.h;
}

// Pixels per point of a window: its drawable size over its size in points.
void refreshBackingScale(uint16_t handle) {
    SDL_Window* window = windowAt(handle);
    float scale = 1.0f;
    if (window != nullptr) {
        int w = 0, h = 0, pw = 0, ph = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GetWindowSizeInPixels(window, &pw, &ph);
        if (w > 0 && pw > 0) {
            scale = float(pw) / float(w);
        }
    }
    ctx().backingScales[handle] = scale;
}

// Whether an EWMH window manager runs on the window's display. Without one, full screen is done by
// covering the display ourselves (a full-screen request would go unanswered).
bool windowManagerPresent(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data);
    const bool present = status == Success && type == XA_WINDOW && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return present;
}

// Marks an X window undecorated with the Motif hints. SDL sets them only when a window manager has
// already created the hints' atom; setting them here makes a window manager started later (or one
// that reads the hints at map time) honour the borderless style too.
void setUndecorated(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display* display = info.info.x11.display;
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // flags (decorations given), functions, decorations (none), input mode, status
    const unsigned long value[5] = {1ul << 1, 0, 0, 0, 0};
    XChangeProperty(display, info.info.x11.window, hints, hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 5);
    XFlush(display);
}

// The pointer's position on the screen and whether the left button is held, asked of the X server:
// SDL's global mouse state can lag behind while a button is held.
void queryPointer(SDL_Window* window, int32_t& x, int32_t& y, bool& leftHeld) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        if (XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &winX,
                          &winY, &mask)) {
            x = rootX;
            y = rootY;
            leftHeld = (mask & Button1Mask) != 0;
            return;
        }
    }
    leftHeld = (SDL_GetGlobalMouseState(&x, &y) & SDL_BUTTON_LMASK) != 0;
}

void post(const SdlPost& p) {
    switch (p.kind) {
    case EventKind::KeyInput:
        postKeyEvent(p.window, p.key, p.modifiers, p.down != 0);
        break;
    case EventKind::CharInput:
        postCharEvent(p.window, p.length, p.bytes);
        break;
    case EventKind::MouseInput:
        if (p.move != 0) {
            postMouseMoveEvent(p.window, p.x, p.y, p.z);
        } else {
            postMouseButtonEvent(p.window, p.x, p.y, p.z, p.button, p.down, p.postedAt);
        }
        break;
    case EventKind::Resize:
        postResizeEvent(p.window, p.width, p.height);
        break;
    case EventKind::AppState:
        postAppStateEvent(p.window, p.state);
        break;
    case EventKind::Quit:
        postQuitEvent();
        break;
    default:
        break;
    }
}

// Main thread: creates the SDL window of an allocated handle and announces it.
void createWindow(uint16_t handle, int32_t x, int32_t y, uint32_t width, uint32_t height,
                  const std::string& title) {
    LinuxContext& c = ctx();
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), x, y, int(width), int(height),
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        BX_TRACE("The window cannot be created: %s\n", SDL_GetError());
        freeHandle(handle);
        return;
    }
    c.slots[handle] = WindowSlot{window, false, {}};
    c.input.windowIds[handle] = SDL_GetWindowID(window);
    c.input.width[handle] = int32_t(width);
    c.input.height[handle] = int32_t(height);
    refreshBackingScale(handle);
    c.nativeWindows[handle] = window;
    postResizeEvent(handle, width, height);
    postNativeWindowEvent(handle, window);
}

// Main thread: the window is gone for the application. Window 0 stays alive but hidden until the
// renderer, which draws into it, has shut down; closing it ends the program.
void closeWindow(uint16_t handle, bool destroy) {
    LinuxContext& c = ctx();
    SDL_Window* window = windowAt(handle);
    if (window == nullptr || (handle == 0 && c.nativeWindows[0] == nullptr)) {
        return;
    }
    postNativeWindowEvent(handle, nullptr);
    c.nativeWindows[handle] = nullptr;
    if (handle == 0) {
        SDL_HideWindow(window);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        return;
    }
    c.input.windowIds[handle] = 0;
    c.slots[handle] = WindowSlot{};
    if (destroy) {
        SDL_DestroyWindow(window);
    }
    freeHandle(handle);
}

// Queues a window operation for the main thread; operations of one caller run in call order.
void onMainThread(MainThreadTask task) {
    if (!runOnMainThreadAsync(std::move(task))) {
        BX_TRACE("A window operation was dropped: the main loop is not running.\n");
    }
}

void toggleFullscreenNow(uint16_t handle) {
    WindowSlot& slot = ctx().slots[handle];
    SDL_Window* window = slot.window;
    const bool managed = windowManagerPresent(window);
    if (!slot.fullscreen) {
        SDL_GetWindowPosition(window, &slot.windowed.x, &slot.windowed.y);
        SDL_GetWindowSize(window, &slot.windowed.w, &slot.windowed.h);
        if (managed) {
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            const SDL_Rect bounds = displayBoundsOf(window);
            SDL_SetWindowPosition(window, bounds.x, bounds.y);
            SDL_SetWindowSize(window, bounds.w, bounds.h);
            SDL_RaiseWindow(window);
        }
        slot.fullscreen = true;
    } else {
        if (managed) {
            SDL_SetWindowFullscreen(window, 0);
        }
        SDL_SetWindowSize(window, slot.windowed.w, slot.windowed.h);
        SDL_SetWindowPosition(window, slot.windowed.x, slot.windowed.y);
        slot.fullscreen = false;
    }
}

// Starts video on the x11 driver unless the environment names another (tests use "offscreen").
bool startVideo() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || *driver == '\0') {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            bx::debugPrintf(
                "Veltrim needs an X display, and DISPLAY is not set. Start it from a desktop "
                "session, or run `make run`, which starts a virtual display when there is none.\n");
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    // A disk benchmark has no business keeping the screen awake or the compositor off.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const char* display = std::getenv("DISPLAY");
        if (driver == nullptr || *driver == '\0') {
            bx::debugPrintf(
                "Veltrim cannot open the X display \"%s\" (%s). Check that the display is running "
                "and that DISPLAY names it, or unset DISPLAY and run `make run` to use a virtual "
                "display.\n",
                display != nullptr ? display : "", SDL_GetError());
        } else {
            bx::debugPrintf("Veltrim cannot start SDL's \"%s\" video driver (%s). Unset SDL_VIDEODRIVER to "
                            "use the X display.\n",
                            driver, SDL_GetError());
        }
        return false;
    }
    // The X visual is chosen when the window is created, so the renderer's needs are stated now:
    // vector fills need a stencil buffer.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    return true;
}

// Main thread: starts the drag the application asked for, if the left button is still held.
void takeDragRequest() {
    LinuxContext& c = ctx();
    if (!c.dragRequested.exchange(false)) {
        return;
    }
    SDL_Window* window = windowAt(0);
    if (window == nullptr) {
        return;
    }
    int wx = 0, wy = 0, px = 0, py = 0;
    bool leftHeld = false;
    SDL_GetWindowPosition(window, &wx, &wy);
    queryPointer(window, px, py, leftHeld);
    if (leftHeld) {
        beginSdlWindowDrag(c.input, px, py, wx, wy);
    }
}

// Main thread, every turn while a drag runs: window 0 follows the pointer. The pointer is asked for
// directly because SDL drops motion events whose window-relative position did not change, which is
// what a window moving with the pointer produces.
void followDrag() {
    LinuxContext& c = ctx();
    SDL_Window* window = windowAt(0);
    if (!c.input.dragging || window == nullptr) {
        return;
    }
    int32_t px = 0, py = 0, wx = 0, wy = 0;
    bool leftHeld = false;
    queryPointer(window, px, py, leftHeld);
    if (sdlDragTarget(c.input, px, py, leftHeld, wx, wy)) {
        int cx = 0, cy = 0;
        SDL_GetWindowPosition(window, &cx, &cy);
        if (cx != wx || cy != wy) {
            SDL_SetWindowPosition(window, wx, wy);
        }
    }
}

// Main thread: hands SDL's queued events to the translation and posts the results; `input` tells whether
// anything was posted. False once the loop must end (the window closed, or SDL_QUIT from the window
// manager or SIGTERM/SIGINT).
bool drainEvents(bool& input) {
    LinuxContext& c = ctx();
    SDL_Event e;
    while (!c.displayLost && SDL_PollEvent(&e) != 0) {
        if (e.type == SDL_SYSWMEVENT) {
            noteWindowDestroyed(e);
            noteButtonTime(e);
            continue;
        }
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            // The window's picture was damaged: the renderer must draw the next frame even if unchanged.
            bgfx::invalidateScreen();
        }
        if (e.type == SDL_DISPLAYEVENT) {
            refreshScreenSize();
            continue;
        }
        SdlTranslation out;
        translateSdlEvent(e, c.input, out);
        if (out.sizeChanged) {
            // The scale must be current before the application sees the Resize.
            for (uint16_t h = 0; h < kMaxWindows; ++h) {
                refreshBackingScale(h);
            }
            refreshScreenSize();
        }
        for (const SdlPost& p : out.posts) {
            post(p);
        }
        input = input || !out.posts.empty();
        if (out.closedWindow != kNoWindow) {
            closeWindow(out.closedWindow, true);
        }
        if (out.endLoop) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- Window operations ---

uint16_t openWindow(int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t /*flags*/,
                    const char* title) {
    uint16_t handle = kNoWindow;
    {
        std::lock_guard<std::mutex> lock(ctx().handleMutex);
        for (uint16_t h = 0; h < kMaxWindows; ++h) {
            if (!ctx().used[h]) {
                ctx().used[h] = true;
                handle = h;
                break;
            }
        }
    }
    if (handle == kNoWindow) {
        return kNoWindow;
    }
    std::string text = title != nullptr ? title : "";
    if (isMainThread()) {
        createWindow(handle, x, y, width, height, text);
    } else if (!runOnMainThreadAsync([=] { createWindow(handle, x, y, width, height, text); })) {
        freeHandle(handle);
        return kNoWindow;
    }
    return handle;
}

void destroyWindow(uint16_t handle, bool closeNative) {
    if (handle >= kMaxWindows) {
        return;
    }
    onMainThread([=] { closeWindow(handle, closeNative); });
}

void applicationLeaving() {
    ctx().appLeaving = true;
    wakeMainLoop();
}

void moveWindowTo(uint16_t handle, int32_t x, int32_t y) {
    onMainThread([=] {
        if (SDL_Window* window = windowAt(handle)) {
            const SDL_Rect bounds = displayBoundsOf(window);
            WindowSlot& slot = ctx().slots[handle];
            if (slot.fullscreen) {
                // Like a resize, takes effect when full screen ends.
                slot.windowed.x = bounds.x + x;
                slot.windowed.y = bounds.y + y;
                return;
            }
            SDL_SetWindowPosition(window, bounds.x + x, bounds.y + y);
        }
    });
}

void resizeWindow(uint16_t handle, uint32_t width, uint32_t height) {
    onMainThread([=] {
        SDL_Window* window = windowAt(handle);
        if (window == nullptr || width == 0 || height == 0) {
            return;
        }
        WindowSlot& slot = ctx().slots[handle];
        if (slot.fullscreen) {
            // Takes effect when full screen ends.
            slot.windowed.w = int(width);
            slot.windowed.h = int(height);
            return;
        }
        SDL_SetWindowSize(window, int(width), int(height));
    });
}

void setWindowCaption(uint16_t handle, const char* title) {
    std::string text = title != nullptr ? title : "";
    onMainThread([handle, text = std::move(text)] {
        if (SDL_Window* window = windowAt(handle)) {
            SDL_SetWindowTitle(window, text.c_str());
        }
    });
}

void toggleWindowFullscreen(uint16_t handle) {
    onMainThread([=] {
        if (windowAt(handle) != nullptr) {
            toggleFullscreenNow(handle);
        }
    });
}

void lockMouseToWindow(uint16_t handle, bool lock) {
    onMainThread([=] {
        const bool locked = lock && windowAt(handle) != nullptr;
        if (locked == ctx().input.mouseLocked) {
            return;
        }
        SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
        ctx().input.mouseLocked = locked;
    });
}

void makeWindowBorderless(uint16_t handle) {
    onMainThread([=] {
        if (SDL_Window* window = windowAt(handle)) {
            SDL_SetWindowBordered(window, SDL_FALSE);
            setUndecorated(window);
        }
    });
}

void beginWindowDrag() {
    ctx().dragRequested = true;
    wakeMainLoop();
}

bool isWindowDragSuppressed() {
    return false;
}

float windowBackingScale(uint16_t handle) {
    return handle < kMaxWindows ? ctx().backingScales[handle].load() : 1.0f;
}

float windowScaleFactor() {
    return 1.0f;
}

int32_t mainScreenWidth() {
    return ctx().screenWidth;
}

int32_t mainScreenHeight() {
    return ctx().screenHeight;
}

void* nativeWindowOf(uint16_t handle) {
    return handle < kMaxWindows ? ctx().nativeWindows[handle].load() : nullptr;
}

void* nativeDisplay() {
    return nullptr;
}

bool isWindowUnseen(uint16_t handle) {
    return handle == 0 && ctx().window0Unseen;
}

// --- The main loop ---

namespace {

// Main thread: destroys every window of the program (once nothing draws to them any more).
void destroyWindows() {
    LinuxContext& c = ctx();
    for (uint16_t h = 0; h < kMaxWindows; ++h) {
        if (SDL_Window* window = c.slots[h].window) {
            SDL_DestroyWindow(window);
            c.slots[h] = WindowSlot{};
            c.nativeWindows[h] = nullptr;
            c.input.windowIds[h] = 0;
        }
    }
    // Gone by the program's own hand: an error naming it now does not mean another program destroyed it.
    c.xWindow0 = 0;
    if (c.xDisplay != nullptr && !c.displayLost) {
        XFlush(c.xDisplay);
    }
}

// A closed terminal or an ended session (SIGHUP), and Ctrl+\\ in a terminal or a SIGQUIT sent to end the
// program, end it in order, as SIGTERM does, instead of killing it with its test file left behind (SIGQUIT
// would also dump a core of the whole test's buffers). The handler only marks it and wakes the loop.
void onEndingSignal(int) {
    LinuxContext& c = ctx();
    c.hungUp = true;
    if (c.wakeFd >= 0 && !c.wakePending.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(c.wakeFd, &one, sizeof(one));
    }
}

// Takes SIGHUP and SIGQUIT, each unless the program was started with it ignored (nohup), which it then
// keeps.
void catchEndingSignals() {
    for (const int signal : {SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction act {};
        act.sa_handler = onEndingSignal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        ::sigaction(signal, &act, nullptr);
    }
}

// How long the loop waits before it takes the next frame: a frame period while the picture changes. When
// frames keep coming unchanged, the loop looks less often (input and posted tasks still wake it at once).
// When drawing is expensive (software rendering), frames are spaced so that drawing stays within a share
// of one core and leaves the rest to the benchmark.
constexpr auto kIdlePeriod = std::chrono::milliseconds(50);
constexpr uint32_t kUnchangedBeforeIdle = 15; // frames unchanged in a row before the idle period applies
constexpr double kDrawingShare = 0.75;        // of one core, for drawing

// After input the loop keeps the frame period for a while, so the answer to the input is not held back
// by the pace of the unchanged frames before it.
constexpr auto kLivelyAfterInput = std::chrono::milliseconds(500);

// While window 0 cannot be seen the loop draws nothing and wakes this often at the latest (events and
// posted tasks wake it sooner), to hand over a frame the application may still have recorded.
constexpr int kUnseenWaitMs = 100;

// With VELTRIM_TRACE_WINDOW set to anything but "" or "0", the loop writes a line to standard error each
// time window 0 goes out of sight or comes back, with the frames the renderer took so far.
bool windowTraceEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("VELTRIM_TRACE_WINDOW");
        return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

// Main thread: whether window 0 is minimised or hidden now, from SDL's flags (which follow the window
// manager's iconify and the window's unmap), so that no missed event can leave it drawn or undrawn.
bool windowZeroUnseenNow() {
    SDL_Window* window = windowAt(0);
    return window != nullptr &&
           (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

Clock::duration framePeriod(Clock::time_point now, Clock::time_point livelyUntil) {
    const bgfx::RenderStats stats = bgfx::getRenderStats();
    if (stats.unchangedRun >= kUnchangedBeforeIdle && now >= livelyUntil) {
        return kIdlePeriod;
    }
    const auto costly = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(stats.drawCpuAverageMs / kDrawingShare));
    return std::max<Clock::duration>(kFramePeriod, costly);
}

// Before the application's thread starts: the resources folder, the display and its error handlers, the
// signals that end the program in order, the main-thread tasks, the render thread (this one) and window 0.
// False, having said why, when the program cannot start.
bool startPlatform(int32_t argc, char** argv) {
    LinuxContext& c = ctx();
    // Before anything runs: tools and assets are found relative to the resources directory.
    if (!enterResourcesDirectory()) {
        return false;
    }
    reportMissingResources();
    ::bx::traceStartup("resources directory entered and checked");
    // A write to a lost X connection must not kill the process before it has ended in order; child
    // programs get the default back from the program runner.
    ::signal(SIGPIPE, SIG_IGN);
    XSetIOErrorHandler(onXConnectionBroken);
    XSetErrorHandler(onXError);
    if (!startVideo()) {
        return false;
    }
    ::bx::traceStartup("video started (display connection)");
    // SDL's own error handler (set at its start) would end the program on any protocol error.
    XSetErrorHandler(onXError);
    c.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c.appFinished = false;
    c.dragRequested = false;
    c.wakePending = false;
    c.displayLost = false;
    c.windowGone = false;
    c.hungUp = false;
    c.appLeaving = false;
    catchEndingSignals();
    openMainThreadTasks(wakeMainLoop);
    // Called before the application's bgfx::init, this makes the main thread the render thread.
    bgfx::renderFrame(0);

    refreshScreenSize();
    const int32_t x = int32_t(float(double(c.screenWidth - 800) * 0.5));
    const int32_t y = int32_t(float(double(c.screenHeight - 600) * 0.5));
    std::string title = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    title = title.substr(title.rfind('/') == std::string::npos ? 0 : title.rfind('/') + 1);
    if (openWindow(x, y, 800, 600, 0, title.c_str()) != 0 || windowAt(0) == nullptr) {
        bx::debugPrintf("Veltrim cannot open its window: %s\n", SDL_GetError());
        closeMainThreadTasks();
        SDL_Quit();
        return false;
    }
    watchWindowConnection(windowAt(0));
    refreshScreenSize();
    ::bx::traceStartup("window opened");
    return true;
}

// The one rule for the windows at the renderer's end: once the application, leaving, has shut down a
// renderer that had a context, nothing draws to its windows any more, and they go at once rather than
// when the application's thread ends, which may wait long (a run held by a transfer stuck in the kernel).
// A window or display that is already gone is left alone.
struct RendererEnd {
    bool seen = false;             // the application's renderer has had a context
    bool windowsDestroyed = false; // the windows went at the renderer's end

    // After each renderFrame; `leaving`: the application is on its way out (it said so, or the frame loop
    // has ended).
    void note(bgfx::RenderFrame::Enum result, bool leaving) {
        seen = seen || result != bgfx::RenderFrame::NoContext;
        if (result == bgfx::RenderFrame::NoContext && seen && leaving && !windowsDestroyed &&
            !surfaceGone()) {
            destroyWindows();
            windowsDestroyed = true;
        }
    }
};

// While window 0 is minimised or hidden: nothing is drawn for a window nobody sees, and the application
// records no frame meanwhile (isWindowUnseen). A frame it handed over before it saw the change is taken,
// so that it never waits for this thread; with none ready this returns at once. The renderer's start and
// end go through here too. False when the window or display went.
bool unseenTurn(RendererEnd& renderer) {
    const bgfx::RenderFrame::Enum result = bgfx::renderFrame(0);
    if (surfaceGone()) {
        return false;
    }
    renderer.note(result, ctx().appLeaving);
    if (result != bgfx::RenderFrame::Render) {
        waitForWork(kUnseenWaitMs);
    }
    return true;
}

// Each turn: window operations, mount changes, SDL events, then a frame when one is due. Between frames
// the loop sleeps, and input and posted tasks cut the sleep short. Returns when the program is to end:
// the application finished or asked to quit, a quit event or an ending signal came, or the window or
// display went.
void runFrameLoop(MountWatcher& mounts, RendererEnd& renderer) {
    LinuxContext& c = ctx();
    Clock::time_point nextFrame = Clock::now();
    Clock::time_point livelyUntil = nextFrame;
    for (;;) {
        takeWakeUp();
        runMainThreadTasks();
        if (mounts.changed()) {
            notifyVolumesChanged();
        }
        bool input = false;
        if (!drainEvents(input) || c.appFinished || surfaceGone() || c.hungUp) {
            return;
        }
        if (input) {
            // Input answers at once, whatever the pace of unchanged frames was.
            nextFrame = std::min(nextFrame, Clock::now());
            livelyUntil = Clock::now() + kLivelyAfterInput;
        }
        takeDragRequest();
        followDrag();

        const Clock::time_point now = Clock::now();
        const bool unseen = windowZeroUnseenNow();
        if (unseen != c.window0Unseen) {
            c.window0Unseen = unseen;
            if (windowTraceEnabled()) {
                const bgfx::RenderStats stats = bgfx::getRenderStats();
                std::fprintf(stderr, "window: %s, frames drawn %llu, unchanged %llu\n",
                             unseen ? "out of sight (minimised or hidden)" : "in sight again",
                             static_cast<unsigned long long>(stats.framesDrawn),
                             static_cast<unsigned long long>(stats.framesUnchanged));
            }
            if (!unseen) {
                // The picture may be gone: the first frame is drawn even when unchanged, and at once.
                bgfx::invalidateScreen();
                nextFrame = now;
                livelyUntil = now + kLivelyAfterInput;
            }
            // The application thread, waiting for events while nothing is drawn, looks again now.
            wakeEventWait();
        }
        if (unseen) {
            if (!unseenTurn(renderer)) {
                return;
            }
            continue;
        }

        int waitMs;
        if (now >= nextFrame) {
            const bgfx::RenderFrame::Enum result = bgfx::renderFrame(0);
            if (surfaceGone()) {
                return;
            }
            renderer.note(result, c.appLeaving);
            if (result == bgfx::RenderFrame::Render || result == bgfx::RenderFrame::Exiting) {
                const Clock::duration period = framePeriod(now, livelyUntil);
                nextFrame += period;
                if (nextFrame < now || nextFrame > now + period) {
                    nextFrame = now + period; // fell behind, or the pace changed: no burst, no stall
                }
                continue;
            }
            // Timeout: the application is still recording its frame; look again soon. NoContext: it
            // has not started its renderer yet (or has shut it down).
            waitMs = result == bgfx::RenderFrame::Timeout ? 1 : 16;
        } else {
            const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count();
            waitMs = int(std::clamp<long long>(ahead, 1, 100));
        }
        waitForWork(waitMs);
    }
}

// The end: synchronous hand-overs fail from now on, so the application thread cannot wait for a main
// thread that is about to join it; its asynchronous window operations still run. The application is told
// to quit, and its frames are taken until its renderer has ended and the application has finished (or
// the renderer keeps a context past kRendererEndLimit after that).
void runEndingLoop(RendererEnd& renderer) {
    LinuxContext& c = ctx();
    beginMainThreadEnding();
    postQuitEvent();
    std::optional<Clock::time_point> giveUpAt;
    for (;;) {
        takeWakeUp();
        SDL_Event e;
        while (!c.displayLost && SDL_PollEvent(&e) != 0) {
            noteWindowDestroyed(e);
        }
        // From the moment the window or display is gone, it is never drawn to again.
        if (surfaceGone()) {
            bgfx::abandonSurface();
        }
        runMainThreadTasks();
        const bgfx::RenderFrame::Enum result = bgfx::renderFrame(0);
        renderer.note(result, true);
        if (c.appFinished) {
            if (result == bgfx::RenderFrame::NoContext) {
                return;
            }
            if (!giveUpAt) {
                giveUpAt = Clock::now() + kRendererEndLimit;
            } else if (Clock::now() > *giveUpAt) {
                BX_TRACE("The renderer still has a context after the application ended.\n");
                return;
            }
        }
        if (result != bgfx::RenderFrame::Render && result != bgfx::RenderFrame::Exiting) {
            // With the renderer ended only the application's end is awaited, which wakes the loop.
            waitForWork(renderer.windowsDestroyed ? 50 : 1);
        }
    }
}

// After the application's thread has ended: the main-thread tasks closed, the windows and SDL ended
// (unless the window or display was lost: SDL's clean-up would talk to the dead connection). 1 when the
// window or display was lost, else 0.
int32_t endPlatform() {
    LinuxContext& c = ctx();
    closeMainThreadTasks();
    const bool lost = surfaceGone();
    if (!lost) {
        destroyWindows();
        SDL_Quit();
    }
    c.xDisplay = nullptr;
    if (c.wakeFd >= 0) {
        ::close(c.wakeFd);
        c.wakeFd = -1;
    }
    return lost ? 1 : 0;
}

} // namespace

int32_t runMainLoop(int32_t argc, char** argv, const char* helpText) {
    LinuxContext& c = ctx();
    if (helpText != nullptr && helpRequested(argc, argv)) {
        std::fputs(helpText, stdout);
        return 0;
    }
    if (!startPlatform(argc, argv)) {
        return 1;
    }
    MountWatcher mounts;
    mounts.open();

    std::thread appThread([argc, argv, &c] {
        // A name of its own, so that its CPU time can be told from the render thread's.
        pthread_setname_np(pthread_self(), "veltrim-app");
        ::bx::traceStartup("application thread started");
        frameworkMain(argc, argv);
        c.appFinished = true;
        wakeMainLoop();
    });
    {
        int w = 0, h = 0;
        SDL_GetWindowSize(windowAt(0), &w, &h);
        postResizeEvent(0, uint32_t(std::max(0, w)), uint32_t(std::max(0, h)));
    }

    RendererEnd renderer;
    runFrameLoop(mounts, renderer);
    runEndingLoop(renderer);
    appThread.join();
    return endPlatform();
}

} // namespace entry
