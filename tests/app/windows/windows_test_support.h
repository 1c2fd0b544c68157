#pragma once
// Helpers of the window tests: temporary folders and stand-in programs, and a frame harness that runs a
// window through the toolkit's frame driver on a recording nanovg context and keeps every widget each
// frame declared and drew (with its whole descriptor: enabled state, fill colour, icon, text).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_frame_driver.h"
#include "recording_nvg.h"
#include "temp_folder.h"
#include "toolkit/gui.h"
#include "toolkit/slider_state.h"
#include "toolkit/text_view_state.h"

namespace windows_test {

namespace fs = std::filesystem;

using TempDir = vt_test_support::TempFolder;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void WriteScript(const fs::path& p, const std::string& body) {
    WriteFile(p, "#!/bin/sh\n" + body);
    chmod(p.c_str(), 0755);
}

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(m_old, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    fs::path m_old;
};

// Polls until the condition holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Places an export cannot be written to, on real file systems, each with the reason the window gives: a
// folder that does not exist, the name of a folder, and a read-only folder (a read-only tmpfs mounted
// there when run as root, who may write into any folder; else a folder without write permission).
class UnwritableTargets {
public:
    struct Target {
        std::string what;
        std::string path;
        std::string reason;
    };

    explicit UnwritableTargets(const fs::path& base) : m_readOnly(base / "read-only") {
        fs::create_directories(base / "a folder.json");
        targets.push_back({"a folder that does not exist", (base / "missing" / "out.json").string(),
                           "the folder does not exist"});
        targets.push_back(
            {"the name of a folder", (base / "a folder.json").string(), "a folder has that name"});
        fs::create_directories(m_readOnly);
        if (geteuid() != 0) {
            chmod(m_readOnly.c_str(), 0555);
            targets.push_back({"a folder without write permission", (m_readOnly / "out.json").string(),
                               "no permission to write there"});
        } else if (::mount("veltrim-test", m_readOnly.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                           "size=64k") == 0) {
            m_mounted = true;
            targets.push_back(
                {"a read-only file system", (m_readOnly / "out.json").string(), "the folder is read-only"});
        } else {
            std::printf("no read-only case: a tmpfs cannot be mounted here (%s)\n", std::strerror(errno));
        }
    }
    ~UnwritableTargets() {
        if (m_mounted) {
            ::umount2(m_readOnly.c_str(), MNT_DETACH);
        }
        chmod(m_readOnly.c_str(), 0755);
    }
    UnwritableTargets(const UnwritableTargets&) = delete;
    UnwritableTargets& operator=(const UnwritableTargets&) = delete;

    std::vector<Target> targets;

private:
    fs::path m_readOnly;
    bool m_mounted = false;
};

// Holds every open of a file in a folder until the test answers it, as a disk spinning up, a disk in error
// recovery or an on-access scanner does: a fanotify listener (root only) with open permission events on the
// folder's entries. The open waits in the kernel until the test allows or denies it; an open not answered
// within `giveUp` is denied, so that a caller that waits for it still ends. `available` is false (with
// `why`) where fanotify cannot be had.
class HeldOpens {
public:
    explicit HeldOpens(const fs::path& folder, std::chrono::milliseconds giveUp = std::chrono::seconds(5))
        : m_giveUp(giveUp) {
        fs::create_directories(folder);
        m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fd < 0) {
            why = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        if (fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) !=
            0) {
            why = std::string("fanotify_mark: ") + std::strerror(errno);
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        available = true;
        m_listener = std::thread([this] { listen(); });
    }
    ~HeldOpens() {
        answer(true);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        if (m_listener.joinable()) {
            m_listener.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    HeldOpens(const HeldOpens&) = delete;
    HeldOpens& operator=(const HeldOpens&) = delete;

    // True once an open is being held.
    bool waitHeld(double seconds = 5.0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return m_heldCount > 0; });
    }
    // Answers the opens held and every later one.
    void answer(bool allow) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = allow ? FAN_ALLOW : FAN_DENY;
    }

    bool available = false;
    std::string why;

private:
    void respond(int eventFd, uint32_t verdict) {
        fanotify_response response{eventFd, verdict};
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &response, sizeof response);
        ::close(eventFd);
    }
    void listen() {
        std::vector<std::pair<int, std::chrono::steady_clock::time_point>> held;
        for (;;) {
            uint32_t verdict = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) {
                    break;
                }
                verdict = m_answer;
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = held.begin(); it != held.end();) {
                if (verdict != 0 || now - it->second > m_giveUp) {
                    respond(it->first, verdict != 0 ? verdict : FAN_DENY);
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) {
                continue;
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd >= 0 && (event->mask & FAN_OPEN_PERM) != 0) {
                    held.emplace_back(event->fd, std::chrono::steady_clock::now());
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_heldCount;
                    m_changed.notify_all();
                } else if (event->fd >= 0) {
                    ::close(event->fd);
                }
            }
        }
        for (const auto& [fd, since] : held) {
            respond(fd, FAN_ALLOW);
        }
    }

    std::chrono::milliseconds m_giveUp;
    int m_fd = -1;
    std::thread m_listener;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;   // guarded by m_mutex
    uint32_t m_answer = 0; // guarded by m_mutex: FAN_ALLOW or FAN_DENY once answered
    int m_heldCount = 0;   // guarded by m_mutex: opens held so far
};

// One frame's declared-and-drawn widgets, in drawing order.
struct FrameWidgets {
    std::vector<WidgetDesc> drawn;
    // The first drawn widget of the type (and text, when given); null when none.
    const WidgetDesc* find(const std::string& type, const std::string& text = {}) const {
        for (const WidgetDesc& d : drawn) {
            if (d.typeName == type && (text.empty() || d.text == text)) {
                return &d;
            }
        }
        return nullptr;
    }
    bool has(const std::string& type, const std::string& text = {}) const {
        return find(type, text) != nullptr;
    }
    int count(const std::string& type) const {
        int n = 0;
        for (const WidgetDesc& d : drawn) {
            n += d.typeName == type ? 1 : 0;
        }
        return n;
    }
};

// Runs frames through the driver at 860 x 620 and records every drawn descriptor of the given types.
class FrameHarness {
public:
    explicit FrameHarness(const std::vector<std::string>& types = {"Window", "Button", "Label", "Slider",
                                                                   "EditBoxNum", "CheckBox", "TextView",
                                                                   "Image", "GraphView", "ThemeColors"})
        : m_driver(m_nvg.context(), 860.0f, 620.0f) {
        m_fontsLoaded = m_nvg.loadFonts();
        for (const std::string& type : types) {
            record(type);
        }
    }

    // Records a type's drawings (call after registering the type), keeping its callback.
    void record(const std::string& type) {
        GuiContext& g = GetGuiContext();
        WidgetDrawFn previous;
        if (const auto it = g.widgetTypes.find(type); it != g.widgetTypes.end()) {
            previous = it->second;
        }
        RegisterWidgetType(type, [this, previous](WidgetDesc& desc, bool hot, bool active) {
            if (m_current != nullptr) {
                m_current->drawn.push_back(desc);
                m_current->drawn.back().rect = EffectiveRect(desc);
            }
            if (previous) {
                previous(desc, hot, active);
            }
        });
    }

    // One frame with this input; `declare` adds the widgets.
    FrameWidgets frame(const GuiFrameInput& input, const std::function<void()>& declare) {
        FrameWidgets widgets;
        m_current = &widgets;
        m_driver.runFrame(input, [&](GuiFrameResult&) { declare(); });
        m_current = nullptr;
        return widgets;
    }
    FrameWidgets idle(const std::function<void()>& declare) { return frame(GuiFrameInput{}, declare); }
    FrameWidgets key(int32_t code, const std::function<void()>& declare) {
        GuiFrameInput in;
        in.key = code;
        return frame(in, declare);
    }
    // Press at (x, y), then release: the click is reported while the second frame is declared.
    FrameWidgets click(float x, float y, const std::function<void()>& declare) {
        GuiFrameInput in;
        in.x = static_cast<int32_t>(x);
        in.y = static_cast<int32_t>(y);
        in.down = true;
        frame(in, declare);
        in.down = false;
        return frame(in, declare);
    }
    // Press at (x0, y), move to x1 while held, release there; one frame per step.
    void drag(float x0, float x1, float y, const std::function<void()>& declare) {
        GuiFrameInput in;
        in.x = static_cast<int32_t>(x0);
        in.y = static_cast<int32_t>(y);
        in.down = true;
        frame(in, declare);
        frame(in, declare);
        in.x = static_cast<int32_t>(x1);
        frame(in, declare);
        frame(in, declare);
        in.down = false;
        frame(in, declare);
    }

    bool fontsLoaded() const { return m_fontsLoaded; }
    RecordingNvg& nvg() { return m_nvg; }

private:
    RecordingNvg m_nvg;
    GuiFrameDriver m_driver;
    bool m_fontsLoaded = false;
    FrameWidgets* m_current = nullptr;
};

// Centre of a widget's (absolute) rectangle.
inline std::pair<float, float> Centre(const WidgetDesc& d) {
    return {d.rect[0] + d.rect[2] / 2, d.rect[1] + d.rect[3] / 2};
}

inline bool SameRgb(const NVGcolor& a, int r, int g, int b) {
    return SameColor(a, nvgRGBA(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                static_cast<unsigned char>(b), 255));
}

} // namespace windows_test
