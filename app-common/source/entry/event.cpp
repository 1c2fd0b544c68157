/*
 * Carries input and window events from the thread that owns the windows to the application's frame
 * loop, and folds them into per-frame state. A post function allocates an event, fills it, queues
 * it and wakes a sleeping consumer. Once per frame, pollEvents or pollWindowEvents pops events,
 * feeds the shared input state, runs the key bindings after each one, frees it and resets the
 * renderer if needed. Both pollers take from the same queue and write the same window table, so an
 * event consumed by one is gone for the other. Debug and reset flags go in from the caller and
 * come back with whatever the bindings changed.
 */
#include "entry/event.h"

#include "bgfx/bgfx.h"
#include "bx/debug.h"
#include "bx/spscqueue.h"
#include "bx/timer.h"
#include "entry/entry_p.h"
#include "entry/window.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace entry {

namespace {

// The queue between the main thread (producer) and the application thread (consumer). Events still
// queued at process exit are freed with it.
struct EventQueue {
    EventQueue() { sharedAllocator(); } // the allocator must outlive the queue
    ~EventQueue() {
        while (const QueuedEvent* event = queue.pop()) {
            freeEvent(event);
        }
    }
    bx::SpScUnboundedQueueT<QueuedEvent> queue;
};

EventQueue& eventQueue() {
    static EventQueue q;
    return q;
}

// Wakes the application thread out of waitForEvents: set by every post and by wakeEventWait, taken by
// the wait.
struct EventWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
};

EventWait& eventWait() {
    static EventWait w;
    return w;
}

// Built before main, so neither thread builds it first while the other uses it.
struct EventStatics {
    EventStatics() {
        eventQueue();
        eventWait();
        windowStates();
    }
} s_eventStatics;

// Value-initializes the event, so fields a post function leaves alone read as zero. Ownership
// passes to the queue with push and then to whoever pops the event.
template <typename T> T* makeEvent(EventKind kind, uint16_t window) {
    static_assert(std::is_trivially_destructible_v<T>, "events are freed without running destructors");
    void* p = sharedAllocator()->realloc(nullptr, sizeof(T), alignof(T), __FILE__, __LINE__);
    T* event = new (p) T();
    event->kind = kind;
    event->window = window;
    return event;
}

// The event goes in before the wake. The other way round, the consumer could use up the wake, find
// the queue still empty and sleep through its whole timeout.
void push(QueuedEvent* event) {
    eventQueue().queue.push(event);
    wakeEventWait();
}

// Guards the four-element button arrays, whose slot 0 is unused: codes 1 to 3 are valid indices,
// while 0 or 4 must not reach them.
bool isButton(int32_t button) {
    return button >= 1 && button <= 3;
}

} // namespace

void wakeEventWait() {
    EventWait& w = eventWait();
    {
        // Setting the flag under the mutex closes the gap between a waiter's test of the flag and
        // its going to sleep; a notify in that gap would otherwise be lost.
        std::lock_guard<std::mutex> lock(w.mutex);
        w.pending = true;
    }
    w.cv.notify_all();
}

void waitForEvents(int32_t ms) {
    EventWait& w = eventWait();
    std::unique_lock<std::mutex> lock(w.mutex);
    // An event pushed just after this peek is not missed: its post sets pending once the wait lets
    // go of the mutex, and the predicate then ends the wait. A negative timeout counts as 0.
    if (eventQueue().queue.peek() == nullptr) {
        w.cv.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [&w] { return w.pending; });
    }
    // Cleared even when no wait took place. A post that has pushed its event but not yet set the
    // flag can set it after this, so the next wait may return early with an empty queue; callers
    // must not take a return as proof of an event.
    w.pending = false;
}

// One table for the whole process, kept between polls. Only the consumer's pollers write its
// entries, without a lock, so other threads must not touch them.
WindowState* windowStates() {
    static WindowState states[kMaxWindows];
    return states;
}

void postMouseButtonEvent(uint16_t window, int32_t x, int32_t y, int32_t z, int32_t button, uint8_t down,
                          int64_t postedAt) {
    auto* e = makeEvent<MouseInputEvent>(EventKind::MouseInput, window);
    e->x = x;
    e->y = y;
    e->z = z;
    e->button = button;
    e->down = down;
    e->move = 0;
    e->postedAt = postedAt != 0 ? postedAt : bx::getHPCounter();
    push(e);
}

void postMouseMoveEvent(uint16_t window, int32_t x, int32_t y, int32_t z) {
    auto* e = makeEvent<MouseInputEvent>(EventKind::MouseInput, window);
    e->x = x;
    e->y = y;
    e->z = z;
    e->button = 0;
    e->down = 0;
    e->move = 1;
    e->postedAt = bx::getHPCounter();
    push(e);
}

void postCharEvent(uint16_t window, uint8_t length, const uint8_t* bytes) {
    // The bound protects the copy into the four-byte array. A three-byte character such as the
    // euro sign fills bytes 0 to 2, and byte 3 stays 0 from makeEvent.
    if (length == 0 || length > 4 || bytes == nullptr) {
        return;
    }
    auto* e = makeEvent<CharInputEvent>(EventKind::CharInput, window);
    e->length = length;
    std::memcpy(e->bytes, bytes, length);
    push(e);
}

void postKeyEvent(uint16_t window, KeyCode key, uint8_t modifiers, bool down) {
    auto* e = makeEvent<KeyInputEvent>(EventKind::KeyInput, window);
    e->key = key;
    e->modifiers = modifiers;
    e->down = down ? 1 : 0;
    push(e);
}

void postQuitEvent() {
    // Belonging to no window, a quit ends a pollWindowEvents batch that has settled on a window.
    // With a key event of window 0 queued before it, the first call handles the key and the next
    // call returns true.
    push(makeEvent<QuitEvent>(EventKind::Quit, kNoWindow));
}

void postAppStateEvent(uint16_t window, AppStateKind state) {
    auto* e = makeEvent<AppStateEvent>(EventKind::AppState, window);
    e->state = state;
    push(e);
}

void postResizeEvent(uint16_t window, uint32_t width, uint32_t height) {
    auto* e = makeEvent<ResizeEvent>(EventKind::Resize, window);
    e->width = width;
    e->height = height;
    push(e);
}

void postNativeWindowEvent(uint16_t window, void* nativeWindow) {
    auto* e = makeEvent<NativeWindowEvent>(EventKind::NativeWindow, window);
    e->nativeWindow = nativeWindow;
    push(e);
}

void postGamepadAxisEvent(uint16_t window, uint16_t gamepad, int32_t axis, int32_t value) {
    auto* e = makeEvent<GamepadAxisEvent>(EventKind::GamepadAxis, window);
    e->gamepad = gamepad;
    e->axis = axis;
    e->value = value;
    push(e);
}

void postGamepadStateEvent(uint16_t window, uint16_t gamepad, bool connected) {
    auto* e = makeEvent<GamepadStateEvent>(EventKind::GamepadState, window);
    e->gamepad = gamepad;
    e->connected = connected ? 1 : 0;
    push(e);
}

void postFileDropEvent(uint16_t window, const bx::FilePath& path) {
    auto* e = makeEvent<FileDropEvent>(EventKind::FileDrop, window);
    e->path = path;
    push(e);
}

const QueuedEvent* nextEvent() {
    return eventQueue().queue.pop();
}

// Looking before popping is sound because there is a single consumer, so the head cannot change in
// between. Events are never skipped to reach a later match: with windows 0, 0, 1 queued, asking
// for 0 yields two events and then null, and the third stays first in line.
const QueuedEvent* nextEventForWindow(uint16_t window) {
    if (window == kNoWindow) {
        return nextEvent();
    }
    const QueuedEvent* event = eventQueue().queue.peek();
    if (event == nullptr || event->window != window) {
        return nullptr;
    }
    return nextEvent();
}

void freeEvent(const QueuedEvent* event) {
    if (event != nullptr) {
        sharedAllocator()->realloc(const_cast<QueuedEvent*>(event), 0, 0, __FILE__, __LINE__);
    }
}

bool pollEvents(uint32_t& width, uint32_t& height, uint32_t& debug, uint32_t& reset, MouseSnapshot* mouse) {
    // Compared before the next lines overwrite the framework's flags with the caller's; afterwards
    // the difference could no longer be seen.
    bool needReset = frameworkResetFlags() != reset;
    frameworkDebugFlags() = debug;
    frameworkResetFlags() = reset;

    // While the mouse is captured the caller's snapshot keeps its old values and no event is held
    // back, but the input state is still fed.
    const bool writeSnapshot = mouse != nullptr && !isMouseCaptured();
    const float scale = windowBackingScale(0);
    uint16_t lastHandle = kNoWindow;
    // A press and its release that both arrive before one poll would cancel out in the snapshot, and
    // the frame would never see the click: a second change of one button waits in the queue for the
    // next poll, so every press and every release is seen by one frame. The pointer's motion after a
    // change waits too: the frame sees the press or the release where it was made (a press on a slider's
    // knob followed by the drag, all before one slow frame, would otherwise land where the drag ended).
    bool changedThisPoll[4] = {false, false, false, false};
    // Example: press at x 10, move to x 50, release, all queued. The first poll takes the press
    // and stops at the move, so the snapshot shows the button down at 10. The second starts with
    // these flags clear and takes both the move and the release, showing it up.
    bool anyChangedThisPoll = false;

    for (;;) {
        if (writeSnapshot) {
            const QueuedEvent* head = eventQueue().queue.peek();
            if (head != nullptr && head->kind == EventKind::MouseInput) {
                const auto* e = static_cast<const MouseInputEvent*>(head);
                if (!e->move && isButton(e->button) && changedThisPoll[e->button]) {
                    break;
                }
                if (e->move && anyChangedThisPoll) {
                    break;
                }
            }
        }
        const QueuedEvent* event = nextEvent();
        if (event != nullptr) {
            switch (event->kind) {
            case EventKind::GamepadAxis: {
                const auto* e = static_cast<const GamepadAxisEvent*>(event);
                recordGamepadAxis(e->gamepad, e->axis, e->value);
                break;
            }
            case EventKind::CharInput: {
                const auto* e = static_cast<const CharInputEvent*>(event);
                pushCharInput(e->length, e->bytes);
                break;
            }
            case EventKind::Quit:
                // Freed here because the return bypasses the free at the end of the loop. Events
                // behind the quit stay queued, and the renderer reset is skipped.
                freeEvent(event);
                return true;
            case EventKind::KeyInput: {
                const auto* e = static_cast<const KeyInputEvent*>(event);
                lastHandle = e->window;
                recordKeyState(e->key, e->modifiers, e->down != 0);
                break;
            }
            case EventKind::MouseInput: {
                const auto* e = static_cast<const MouseInputEvent*>(event);
                lastHandle = e->window;
                recordMousePosition(e->x, e->y, e->z);
                if (!e->move) {
                    recordMouseButton(e->button, e->down);
                }
                if (writeSnapshot) {
                    mouse->x = int32_t(float(e->x) * scale);
                    mouse->y = int32_t(float(e->y) * scale);
                    mouse->z = int32_t(float(e->z) * scale);
                    // Only the three buttons have a slot; other codes are dropped.
                    if (!e->move && isButton(e->button)) {
                        mouse->buttons[e->button] = e->down;
                        // A release leaves the time of the press in place, so it can still be read
                        // after the button is up.
                        if (e->down) {
                            mouse->pressedAt[e->button] = e->postedAt;
                        }
                        changedThisPoll[e->button] = true;
                        anyChangedThisPoll = true;
                    }
                }
                break;
            }
            case EventKind::Resize: {
                const auto* e = static_cast<const ResizeEvent*>(event);
                WindowState& state = windowStates()[0];
                state.handle = e->window;
                // Points become pixels here, with the fraction cut off: 1280 points at scale 2
                // give 2560. pollWindowEvents stores the points unscaled.
                width = uint32_t(float(e->width) * scale);
                height = uint32_t(float(e->height) * scale);
                state.width = width;
                state.height = height;
                lastHandle = e->window;
                needReset = true;
                break;
            }
            case EventKind::FileDrop: {
                const auto* e = static_cast<const FileDropEvent*>(event);
                BX_TRACE("%s\n", e->path.getCPtr());
                break;
            }
            case EventKind::GamepadState:
            case EventKind::NativeWindow:
            case EventKind::AppState:
            default:
                break;
            }
        }
        // Running after every event lets a key pressed and released within one poll be seen as
        // down in between. It also runs once when the queue is found empty, hence its place before
        // the null test.
        dispatchKeyBindings();
        if (event == nullptr) {
            break;
        }
        freeEvent(event);
    }

    if (lastHandle == 0 && (needReset || reset != frameworkResetFlags())) {
        reset = frameworkResetFlags();
        bgfx::reset(width, height, frameworkResetFlags(), bgfx::TextureFormat::Count);
        setMouseRange(uint16_t(width), uint16_t(height));
    }

    debug = frameworkDebugFlags();
    setWindowSize(width, height);
    return exitRequested();
}

bool pollWindowEvents(WindowState& out, uint32_t& debug, uint32_t& reset) {
    bool needReset = frameworkResetFlags() != reset;
    frameworkDebugFlags() = debug;
    frameworkResetFlags() = reset;

    const bool captured = isMouseCaptured();
    // Starting with no window lets the first event be of any window; its handle then limits the
    // rest of the batch to that same window.
    uint16_t handle = kNoWindow;
    bool clearDrop = true;
    WindowState* states = windowStates();

    while (const QueuedEvent* event = nextEventForWindow(handle)) {
        handle = event->window;
        // Events of no window (or an unknown one) still feed the input state but touch no window entry.
        WindowState* state = handle < kMaxWindows ? &states[handle] : nullptr;
        bool endAfterThis = false;
        switch (event->kind) {
        case EventKind::GamepadAxis: {
            const auto* e = static_cast<const GamepadAxisEvent*>(event);
            recordGamepadAxis(e->gamepad, e->axis, e->value);
            break;
        }
        case EventKind::CharInput: {
            const auto* e = static_cast<const CharInputEvent*>(event);
            if (state != nullptr) {
                state->handle = handle;
            }
            pushCharInput(e->length, e->bytes);
            break;
        }
        case EventKind::Quit:
            freeEvent(event);
            return true;
        case EventKind::GamepadState: {
            const auto* e = static_cast<const GamepadStateEvent*>(event);
            BX_TRACE("gamepad %d, %d\n", int(e->gamepad), int(e->connected));
            break;
        }
        case EventKind::KeyInput: {
            const auto* e = static_cast<const KeyInputEvent*>(event);
            if (state != nullptr) {
                state->handle = handle;
            }
            recordKeyState(e->key, e->modifiers, e->down != 0);
            break;
        }
        case EventKind::MouseInput: {
            const auto* e = static_cast<const MouseInputEvent*>(event);
            if (state != nullptr) {
                state->handle = handle;
            }
            // Moves update only the position and button events only the button, whereas pollEvents
            // takes the position from both.
            if (e->move) {
                recordMousePosition(e->x, e->y, e->z);
            } else {
                recordMouseButton(e->button, e->down);
            }
            if (!captured && state != nullptr) {
                if (e->move) {
                    state->mouse.x = e->x;
                    state->mouse.y = e->y;
                    state->mouse.z = e->z;
                } else if (isButton(e->button)) {
                    state->mouse.buttons[e->button] = e->down;
                }
            }
            break;
        }
        case EventKind::Resize: {
            const auto* e = static_cast<const ResizeEvent*>(event);
            if (state != nullptr) {
                state->handle = handle;
                state->width = e->width;
                state->height = e->height;
            }
            // Only window 0 counts, since the reset below uses the size in its entry.
            needReset = needReset || handle == 0;
            break;
        }
        case EventKind::NativeWindow: {
            const auto* e = static_cast<const NativeWindowEvent*>(event);
            if (state != nullptr) {
                state->handle = handle;
                state->nativeWindow = e->nativeWindow;
            }
            // Ends the batch so the caller gets this pointer before a later event can replace it.
            // If a window closes and a new one follows, the null and the new pointer come out of
            // separate calls.
            endAfterThis = true;
            break;
        }
        case EventKind::FileDrop: {
            const auto* e = static_cast<const FileDropEvent*>(event);
            if (state != nullptr) {
                state->droppedPath = e->path;
            }
            clearDrop = false;
            break;
        }
        case EventKind::AppState:
        default:
            break;
        }
        dispatchKeyBindings();
        freeEvent(event);
        if (endAfterThis) {
            break;
        }
    }

    // Fails when nothing was queued or the last event had no window; out then keeps what the
    // caller had in it.
    if (handle < kMaxWindows) {
        WindowState& state = states[handle];
        // A dropped path is reported by the call that took the drop and cleared by the next call
        // that handles this window without one.
        if (clearDrop) {
            state.droppedPath = bx::FilePath();
        }
        out = state;
        if (handle == 0) {
            setMouseRange(uint16_t(state.width), uint16_t(state.height));
        }
    }
    // Needs no event: a flag difference alone resets the renderer, at the last size recorded for
    // window 0.
    if (needReset || reset != frameworkResetFlags()) {
        reset = frameworkResetFlags();
        bgfx::reset(states[0].width, states[0].height, frameworkResetFlags(), bgfx::TextureFormat::Count);
        setMouseRange(uint16_t(states[0].width), uint16_t(states[0].height));
    }
    debug = frameworkDebugFlags();
    return exitRequested();
}

} // namespace entry
