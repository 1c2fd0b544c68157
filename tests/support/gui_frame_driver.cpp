/*
 * Runs the GUI one synthetic frame at a time and reports what came of it. Each frame feeds the
 * input, lets the caller declare widgets, finishes the frame and copies the state out of the
 * global GUI context. Probes add the widgets drawn meanwhile, through a pointer that is set only
 * while a frame runs.
 */
#include "gui_frame_driver.h"

#include "toolkit/gui.h"

// An empty text matches every widget of the type.
int GuiFrameResult::drawCountOf(const std::string& typeName, const std::string& text) const {
    int n = 0;
    for (const DrawnWidget& d : drawn) {
        if (d.typeName == typeName && (text.empty() || d.text == text)) {
            ++n;
        }
    }
    return n;
}

GuiFrameDriver::GuiFrameDriver(NVGcontext* vg, float width, float height)
    : vg_(vg), width_(width), height_(height) {
    // The context is global, so it is reset to keep one driver's state from reaching the next; the
    // stock types are then registered anew, ready for probe to wrap.
    GetGuiContext() = GuiContext{};
    SetThemeColors(kDefaultColorTheme);
    RegisterStockWidgetTypes();
}

void GuiFrameDriver::probe(const std::string& typeName, bool replace) {
    GuiContext& g = GetGuiContext();
    // Stays empty when replacing or when the type is unknown; the widget is then recorded but not
    // drawn.
    WidgetDrawFn previous;
    if (!replace) {
        const auto it = g.widgetTypes.find(typeName);
        if (it != g.widgetTypes.end()) {
            previous = it->second;
        }
    }
    // The callback captures this driver, so it must not be called once the driver is gone. Probing
    // a type twice without replace wraps the first probe, and each draw is recorded twice.
    RegisterWidgetType(typeName, [this, previous](WidgetDesc& desc, bool hot, bool active) {
        if (current_) {
            current_->drawn.push_back(
                DrawnWidget{desc.effectiveId, desc.typeName, desc.text, hot, active, EffectiveRect(desc)});
        }
        if (previous) {
            previous(desc, hot, active);
        }
    });
}

GuiFrameResult GuiFrameDriver::runFrame(const GuiFrameInput& input, const Declare& declare) {
    GuiFrameResult result;
    current_ = &result;
    // A fixed step makes timing repeatable: 60 frames advance the clock by about one second.
    time_ += 1.0f / 60.0f;
    SetGuiInput(input.x, input.y, input.wheel, input.down, input.key, 1.0f, time_,
                static_cast<int32_t>(width_), static_cast<int32_t>(height_));
    if (vg_) {
        nvgBeginFrame(vg_, width_, height_, 1.0f);
    }
    BeginGuiFrame(vg_);
    if (declare) {
        declare(result);
    }
    FinishGuiFrame();
    if (vg_) {
        nvgEndFrame(vg_);
    }
    const GuiContext& g = GetGuiContext();
    for (const WindowRecord& w : g.windows) {
        result.windowOrder.push_back(w.id);
    }
    result.focusedId = g.focusedId;
    result.hotId = g.hotId;
    result.activeId = g.activeId;
    result.hostDragRequested = g.hostDragRequested;
    // The result is a local, so the pointer is cleared before it goes out of scope.
    current_ = nullptr;
    return result;
}

std::vector<GuiFrameResult> GuiFrameDriver::runFrames(const std::vector<Frame>& frames) {
    std::vector<GuiFrameResult> results;
    for (const Frame& f : frames) {
        results.push_back(runFrame(f.input, f.declare));
    }
    return results;
}

std::vector<GuiFrameResult> GuiFrameDriver::runFrames(const std::vector<GuiFrameInput>& inputs,
                                                      const Declare& declare) {
    std::vector<GuiFrameResult> results;
    for (const GuiFrameInput& in : inputs) {
        results.push_back(runFrame(in, declare));
    }
    return results;
}
