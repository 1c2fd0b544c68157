// A small application run by the whole window layer in the tests. It writes what it sees to a log
// file, one line per fact, and does window operations when told:
//
//   VELTRIM_PROBE_LOG     path of the log (required)
//   VELTRIM_PROBE_MODE    "raw": takes events out of the queue itself and logs every one (no key
//                         bindings); "poll" (default): the framework's event polling and bindings
//   VELTRIM_PROBE_SCRIPT  "frame:action args;..." actions at given frame numbers: resize W H, move X Y,
//                         fullscreen, borderless, caption TEXT, lock, unlock, sync, open (a window
//                         of 120 by 90), close N, exit
//   VELTRIM_PROBE_TEARDOWN_SYNC  "1": teardown hands a task to the main thread synchronously and logs
//                         whether it ran and how long the call took
//   VELTRIM_PROBE_TEARDOWN_HOLD_MS  teardown waits this long after its renderer has ended, as an
//                         application waits for work the kernel holds (a transfer on a stalled disk)
//   VELTRIM_PROBE_ANIMATE "1": the red rectangle moves by a pixel every frame (50 places, then again),
//                         so that no two frames in a row are the same
//   VELTRIM_PROBE_HOLD_FIFO  path of a FIFO: in raw mode each left press also logs its time, and the
//                         first one holds the main thread, as a slow render would, until a writer opens
//                         the FIFO ("main thread held", then "main thread free")
//
// It clears the window to 0x2040c0, a rectangle at (100, 50) of 200 by 100 to 0xe02010, and draws a green
// (0x30d040) star with nanovg around (550, 350).
//
// In raw mode the typed character 'l' locks the mouse to the window or releases it.
// In poll mode the typed characters 'f', 'b' and 'r' toggle full screen, make the window borderless,
// and resize to 640 by 480 then move to (30, 40); pressing the left button asks for a window drag.
#include "bgfx/bgfx.h"
#include "bx/timer.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "entry/input.h"
#include "entry/main_thread.h"
#include "entry/renderer_choice.h"
#include "entry/window.h"
#include "nanovg/nanovg_bgfx.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The log is written from the application thread and from the main thread (the volumes callback).
std::mutex logMutex;
FILE* logFile = nullptr;

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logFile == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(logFile, format, args);
    va_end(args);
    std::fputc('\n', logFile);
    std::fflush(logFile);
}

struct Action {
    int frame = 0;
    std::string name;
    std::vector<std::string> args;
};

std::vector<Action> parseScript(const char* text) {
    std::vector<Action> actions;
    if (text == nullptr) {
        return actions;
    }
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        Action a;
        a.frame = std::atoi(item.substr(0, colon).c_str());
        std::stringstream words(item.substr(colon + 1));
        words >> a.name;
        std::string w;
        while (words >> w) {
            a.args.push_back(w);
        }
        actions.push_back(a);
    }
    return actions;
}

class ProbeApp : public entry::AppI {
public:
    ProbeApp() : entry::AppI("probe", "", "") {}

    void init(int32_t argc, const char* const* argv, uint32_t width, uint32_t height) override {
        const char* mode = std::getenv("VELTRIM_PROBE_MODE");
        m_raw = mode != nullptr && std::strcmp(mode, "raw") == 0;
        m_script = parseScript(std::getenv("VELTRIM_PROBE_SCRIPT"));
        const char* animate = std::getenv("VELTRIM_PROBE_ANIMATE");
        m_animate = animate != nullptr && std::strcmp(animate, "1") == 0;
        if (const char* hold = std::getenv("VELTRIM_PROBE_HOLD_FIFO"); hold != nullptr) {
            m_holdFifo = hold;
        }
        m_width = width;
        m_height = height;

        const RendererChoice choice(argc, argv);
        bgfx::Init init;
        init.type = choice.type == bgfx::RendererType::Count ? bgfx::RendererType::Noop : choice.type;
        init.platformData.nwh = entry::nativeWindowOf(0);
        init.resolution.width = width;
        init.resolution.height = height;
        init.resolution.reset = m_reset;
        const bool ok = bgfx::init(init);
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x2040c0ff, 1.0f, 0);
        // A second view clears only its rectangle: a red block at a known place in the picture.
        bgfx::setViewClear(1, BGFX_CLEAR_COLOR, 0xe02010ff, 1.0f, 0);
        logLine("init %u %u renderer %d %s", width, height, int(bgfx::getRendererType()),
                ok ? "ok" : "failed");
        logLine("screen %d %d scale %.2f", entry::mainScreenWidth(), entry::mainScreenHeight(),
                double(entry::windowBackingScale(0)));

        m_vg = createNanovgContext(1, 0);
        logLine("nanovg %s", m_vg != nullptr ? "ok" : "failed");

        char cwd[4096];
        logLine("cwd %s", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");

        entry::setVolumesChangedCallback([] { logLine("volumes changed"); });
    }

    bool update() override {
        if (m_raw ? drainRaw() : drainPolled()) {
            logLine("quit seen");
            return false;
        }
        for (const Action& a : m_script) {
            if (a.frame == m_frame && !run(a)) {
                return false;
            }
        }
        bgfx::setViewRect(0, 0, 0, uint16_t(m_width), uint16_t(m_height));
        bgfx::touch(0);
        bgfx::setViewRect(1, uint16_t(100 + (m_animate ? m_frame % 50 : 0)), 50, 200, 100);
        bgfx::touch(1);
        drawStar();
        bgfx::frame(false);
        ++m_frame;
        if (m_frame % 30 == 0) {
            logLine("frames %d", m_frame);
        }
        return true;
    }

    int32_t teardown() override {
        const char* sync = std::getenv("VELTRIM_PROBE_TEARDOWN_SYNC");
        if (sync != nullptr && std::strcmp(sync, "1") == 0) {
            bool ran = false;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = entry::runOnMainThreadSync([&] { ran = true; });
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            logLine("teardown sync %s ran %d in %lld ms", ok ? "true" : "false", int(ran), (long long)ms);
            // Still accepted while the program ends, and run before the process exits.
            entry::runOnMainThreadAsync([] { logLine("teardown async ran"); });
        }
        entry::setVolumesChangedCallback(nullptr);
        if (m_vg != nullptr) {
            deleteNanovgContext(m_vg);
        }
        bgfx::shutdown();
        if (const char* hold = std::getenv("VELTRIM_PROBE_TEARDOWN_HOLD_MS"); hold != nullptr) {
            logLine("teardown holds");
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hold)));
        }
        logLine("teardown");
        // The process exits with 0 whatever the application returns.
        return 3;
    }

private:
    // A green five-pointed star around (550, 350): a concave fill, which needs the window's stencil
    // buffer; without one its notches fill too.
    void drawStar() {
        if (m_vg == nullptr) {
            return;
        }
        nvgBeginFrame(m_vg, float(m_width), float(m_height), 1.0f);
        nvgBeginPath(m_vg);
        for (int i = 0; i < 10; ++i) {
            const float angle = float(M_PI) * (-0.5f + 0.2f * float(i));
            const float radius = i % 2 == 0 ? 100.0f : 40.0f;
            const float px = 550.0f + radius * std::cos(angle), py = 350.0f + radius * std::sin(angle);
            if (i == 0) {
                nvgMoveTo(m_vg, px, py);
            } else {
                nvgLineTo(m_vg, px, py);
            }
        }
        nvgClosePath(m_vg);
        nvgFillColor(m_vg, nvgRGBA(0x30, 0xd0, 0x40, 0xff));
        nvgFill(m_vg);
        nvgEndFrame(m_vg);
    }

    // Raw mode: every event is logged; Quit ends the run.
    bool drainRaw() {
        while (const entry::QueuedEvent* e = entry::nextEvent()) {
            const bool quit = e->kind == entry::EventKind::Quit;
            logEvent(*e);
            if (!m_holdFifo.empty() && e->kind == entry::EventKind::MouseInput) {
                noteLeftPress(static_cast<const entry::MouseInputEvent&>(*e));
            }
            if (e->kind == entry::EventKind::CharInput &&
                static_cast<const entry::CharInputEvent*>(e)->bytes[0] == 'l') {
                m_locked = !m_locked;
                entry::lockMouseToWindow(0, m_locked);
                // Tasks run in call order: once this one ran, so did the lock.
                entry::runOnMainThreadSync([] {});
                logLine("did %s", m_locked ? "lock" : "unlock");
            }
            if (e->kind == entry::EventKind::Resize) {
                const auto* r = static_cast<const entry::ResizeEvent*>(e);
                m_width = r->width;
                m_height = r->height;
            }
            entry::freeEvent(e);
            if (quit) {
                return true;
            }
        }
        return false;
    }

    // Logs a left press's time in microseconds; the first one holds the main thread until the FIFO
    // gets a writer (opening a FIFO to read blocks until then).
    void noteLeftPress(const entry::MouseInputEvent& m) {
        if (m.move != 0 || m.button != 1 || m.down == 0) {
            return;
        }
        logLine("press 1 at %lld us", (long long)(m.postedAt * 1000000 / bx::getHPFrequency()));
        if (m_held) {
            return;
        }
        m_held = true;
        entry::runOnMainThreadAsync([path = m_holdFifo] {
            logLine("main thread held");
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                ::close(fd);
            }
            logLine("main thread free");
        });
    }

    // Poll mode: the framework's polling, bindings and input state.
    bool drainPolled() {
        const uint32_t debugBefore = m_debug;
        const uint8_t leftBefore = m_mouse.buttons[1];
        const bool quit = entry::pollEvents(m_width, m_height, m_debug, m_reset, &m_mouse);
        if (quit) {
            return true;
        }
        if (m_debug != debugBefore) {
            logLine("debug %u", m_debug);
        }
        if (m_mouse.buttons[1] != 0 && leftBefore == 0) {
            logLine("left down at %d %d", m_mouse.x, m_mouse.y);
            entry::beginWindowDrag();
            // The main loop takes the request in the turn that runs the first task; the second task
            // runs only after that turn, so the drag has started (or was refused) when it returns.
            entry::runOnMainThreadSync([] {});
            entry::runOnMainThreadSync([] {});
            logLine("drag requested");
        }
        if (m_mouse.buttons[1] == 0 && leftBefore != 0) {
            logLine("left up");
        }
        while (const uint8_t* c = entry::popCharInput()) {
            logLine("char %02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
            switch (c[0]) {
            case 'f':
                entry::toggleWindowFullscreen(0);
                logLine("did fullscreen");
                break;
            case 'b':
                entry::makeWindowBorderless(0);
                logLine("did borderless");
                break;
            case 'r':
                entry::resizeWindow(0, 640, 480);
                entry::moveWindowTo(0, 30, 40);
                logLine("did resize-move");
                break;
            default:
                break;
            }
        }
        return false;
    }

    bool run(const Action& a) {
        const auto arg = [&](size_t i) { return i < a.args.size() ? std::atoi(a.args[i].c_str()) : 0; };
        if (a.name == "resize") {
            entry::resizeWindow(0, uint32_t(arg(0)), uint32_t(arg(1)));
        } else if (a.name == "move") {
            entry::moveWindowTo(0, arg(0), arg(1));
        } else if (a.name == "fullscreen") {
            entry::toggleWindowFullscreen(0);
        } else if (a.name == "borderless") {
            entry::makeWindowBorderless(0);
        } else if (a.name == "caption") {
            entry::setWindowCaption(0, a.args.empty() ? "" : a.args[0].c_str());
        } else if (a.name == "lock") {
            entry::lockMouseToWindow(0, true);
        } else if (a.name == "unlock") {
            entry::lockMouseToWindow(0, false);
        } else if (a.name == "open") {
            logLine("open %u", unsigned(entry::openWindow(10, 10, 120, 90, 0, "extra")));
        } else if (a.name == "close") {
            entry::destroyWindow(uint16_t(arg(0)));
        } else if (a.name == "sync") {
            bool onMain = false;
            const bool ok = entry::runOnMainThreadSync([&] { onMain = entry::isMainThread(); });
            logLine("sync %s on main %d", ok ? "true" : "false", int(onMain));
        } else if (a.name == "exit") {
            logLine("did exit");
            return false;
        }
        logLine("did %s", a.name.c_str());
        return true;
    }

    void logEvent(const entry::QueuedEvent& e) {
        switch (e.kind) {
        case entry::EventKind::Resize: {
            const auto& r = static_cast<const entry::ResizeEvent&>(e);
            logLine("event resize %u %u window %d", r.width, r.height, int(r.window));
            break;
        }
        case entry::EventKind::NativeWindow: {
            const auto& n = static_cast<const entry::NativeWindowEvent&>(e);
            logLine("event native %s window %d", n.nativeWindow != nullptr ? "set" : "null", int(n.window));
            break;
        }
        case entry::EventKind::KeyInput: {
            const auto& k = static_cast<const entry::KeyInputEvent&>(e);
            logLine("event key %s %02x %s", entry::keyName(k.key), k.modifiers, k.down ? "down" : "up");
            break;
        }
        case entry::EventKind::CharInput: {
            const auto& c = static_cast<const entry::CharInputEvent&>(e);
            logLine("event char %d %02x%02x%02x%02x", c.length, c.bytes[0], c.bytes[1], c.bytes[2],
                    c.bytes[3]);
            break;
        }
        case entry::EventKind::MouseInput: {
            const auto& m = static_cast<const entry::MouseInputEvent&>(e);
            if (m.move) {
                logLine("event move %d %d %d", m.x, m.y, m.z);
            } else {
                logLine("event button %d %s", m.button, m.down ? "down" : "up");
            }
            break;
        }
        case entry::EventKind::AppState:
            logLine("event appstate %d", int(static_cast<const entry::AppStateEvent&>(e).state));
            break;
        case entry::EventKind::Quit:
            logLine("event quit");
            break;
        default:
            logLine("event kind %d", int(e.kind));
            break;
        }
    }

    NVGcontext* m_vg = nullptr;
    bool m_locked = false;
    bool m_raw = false;
    bool m_animate = false;
    std::string m_holdFifo;
    bool m_held = false;
    std::vector<Action> m_script;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_debug = 0;
    uint32_t m_reset = 0;
    entry::MouseSnapshot m_mouse;
    int m_frame = 0;
};

} // namespace

int32_t AppMain(int32_t argc, char** argv) {
    ProbeApp app;
    return entry::runApplication(&app, uint32_t(argc), argv, 0, 0, false);
}

int main(int argc, char** argv) {
    if (const char* path = std::getenv("VELTRIM_PROBE_LOG")) {
        logFile = std::fopen(path, "w");
    }
    const int result = entry::runMainLoop(argc, argv);
    logLine("exit %d", result);
    return result;
}
