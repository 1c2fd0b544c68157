#pragma once
// Shared pieces of the application widget tests: a frame harness over the toolkit with the recording
// nanovg backend and the application's types registered, a test clock for SecondsSinceStart, and small
// disk fixtures.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/widgets/app_widgets.h"
#include "bx/timer.h"
#include "common/app_clock.h"
#include "gui_frame_driver.h"
#include "nanovg/nanovg_additions.h"
#include "recording_nvg.h"
#include "temp_folder.h"
#include "toolkit/gui.h"

namespace widgets_test {

// SecondsSinceStart reads `seconds` from now on (the start mark is moved back by that much).
inline void SetClock(double seconds) {
    static const int marker = 0;
    SetActiveApplication(&marker);
    SetApplicationStartMark(bx::getHPCounter() -
                            static_cast<int64_t>(seconds * double(bx::getHPFrequency())));
}

// One widget as its callback saw it: a copy of the stored descriptor.
struct FrameWidgets {
    std::vector<WidgetDesc> drawn;
    std::map<std::string, bool> clicks;
    const WidgetDesc* find(const std::string& typeName, const std::string& text = {}) const {
        for (const WidgetDesc& d : drawn) {
            if (d.typeName == typeName && (text.empty() || d.text == text)) {
                return &d;
            }
        }
        return nullptr;
    }
    std::vector<const WidgetDesc*> all(const std::string& typeName) const {
        std::vector<const WidgetDesc*> out;
        for (const WidgetDesc& d : drawn) {
            if (d.typeName == typeName) {
                out.push_back(&d);
            }
        }
        return out;
    }
};

// Runs frames of a main window at (windowX, windowY) with the given contents, recording every callback
// of the types it is told to watch (the real callback still runs after the record is taken).
class FrameHarness {
public:
    explicit FrameHarness(float windowX = 0, float windowY = 0)
        : driver_(recording_.context()), windowRect_{windowX, windowY, 860, 620} {
        recording_.loadFonts();
        RegisterAppWidgetTypes();
        for (const char* type :
             {"Window", "Button", "Label", "Image", "GraphView", "DiskInfo", "VolumeInfo", "AllDisksInfo",
              "SpeedGauge", "TestInfo", "CustomBottomBar", "BenchmarkGraph", "PerformanceGuidlines"}) {
            watch(type);
        }
    }

    // Contents are declared inside the main window; `parent` is its id.
    using Contents = std::function<void(uint64_t parent, FrameWidgets& frame)>;

    FrameWidgets frame(const GuiFrameInput& input, const Contents& contents) {
        FrameWidgets result;
        current_ = &result;
        recording_.draws.clear();
        driver_.runFrame(input, [&](GuiFrameResult&) {
            AddWindow("Main", &windowRect_, &windowVisible_, 0, nvgRGBA(28, 30, 34, 255));
            const uint64_t parent = GetTopWindow()->id;
            if (contents) {
                contents(parent, result);
            }
        });
        current_ = nullptr;
        return result;
    }
    FrameWidgets idle(const Contents& contents) { return frame(GuiFrameInput{}, contents); }
    // A press at (x, y) and the following frame, in which the press reports its click.
    FrameWidgets click(float x, float y, const Contents& contents) {
        const auto ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
        frame(GuiFrameInput{ix, iy, true}, contents);
        return frame(GuiFrameInput{ix, iy, false}, contents);
    }

    void watch(const std::string& typeName) {
        GuiContext& g = GetGuiContext();
        WidgetDrawFn previous;
        const auto it = g.widgetTypes.find(typeName);
        if (it != g.widgetTypes.end()) {
            previous = it->second;
        }
        RegisterWidgetType(typeName, [this, previous](WidgetDesc& desc, bool hot, bool active) {
            if (before_) {
                before_(desc);
            }
            if (current_) {
                current_->drawn.push_back(desc);
            }
            if (previous) {
                previous(desc, hot, active);
            }
        });
    }
    // Runs before each watched callback (to change the world between the strip's run and later
    // callbacks of the same frame).
    void beforeCallback(std::function<void(WidgetDesc&)> fn) { before_ = std::move(fn); }

    RecordingNvg& recording() { return recording_; }
    GuiRect& windowRect() { return windowRect_; }

private:
    RecordingNvg recording_;
    GuiFrameDriver driver_;
    GuiRect windowRect_;
    bool windowVisible_ = true;
    FrameWidgets* current_ = nullptr;
    std::function<void(WidgetDesc&)> before_;
};

// A volume whose test folder is a real folder on the build tree's file system when it is writable (the
// run's check finds nothing against it), and a folder that does not exist when it is not.
inline Volume MakeVolume(const std::string& name, bool writable = true) {
    static vt_test_support::TempFolder folders("widget-volumes");
    Volume v;
    v.name = name;
    v.path = "/mnt/" + name;
    v.resolvedPath = writable ? (folders.path() / name).string() + "/" : "/mnt/" + name + "/";
    if (writable) {
        std::filesystem::create_directories(v.resolvedPath);
    }
    v.writable = writable;
    v.capacity = 500107862016ull;
    v.freeSpace = 100ull << 30;
    v.encrypted = "No";
    v.FSName = "ext4";
    return v;
}

inline Disk MakeDisk(const std::string& identifier, std::vector<Volume> volumes = {}) {
    Disk d;
    d.id32 = 0; // as on a kernel without disk sequence numbers
    d.identifier = identifier;
    d.name = "Disk " + identifier;
    d.capacity = 500107862016ull;
    d.internal = true;
    d.writable = true;
    d.solidState = true;
    d.SMARTStatus = "Verified";
    d.busProtocol = "SATA";
    d.discoveredAt = -10; // long before every test clock
    d.volumes = std::move(volumes);
    return d;
}

// What discovery does to the block under the lock: a new list, selection 0, a new generation.
inline void Rediscover(DiskListState& list, std::vector<Disk> disks) {
    std::lock_guard<std::mutex> lock(list.disksMutex);
    list.disks = std::move(disks);
    list.selectedDisk = 0;
    list.disksLabel = std::to_string(list.disks.size()) + " Disks";
    list.labelFade = 2.0f;
    list.generation += 1;
}

inline bool Near(float a, float b, float tolerance = 0.01f) {
    return std::abs(a - b) <= tolerance;
}

inline ::testing::AssertionResult SameRect(const GuiRect& got, const GuiRect& want, float tolerance = 0.01f) {
    for (size_t k = 0; k < 4; ++k) {
        if (!Near(got[k], want[k], tolerance)) {
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << "), want ("
                   << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace widgets_test
