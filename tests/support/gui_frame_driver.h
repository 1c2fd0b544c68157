#pragma once
// Drives the toolkit through a table of frames without a screen: each frame's input, the widgets it
// declares, and what came out (AddWidget results, callbacks with hot and active, focus, window order).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nanovg.h"
#include "toolkit/widget_desc.h"

struct GuiFrameInput {
    int32_t x = -1000; // far from every widget
    int32_t y = -1000;
    bool down = false;
    int32_t key = -1;
    int32_t wheel = 0;
};

struct DrawnWidget {
    uint64_t id = 0;
    std::string typeName;
    std::string text;
    bool hot = false;
    bool active = false;
    GuiRect rect{};
};

struct GuiFrameResult {
    std::map<std::string, bool> clicks; // AddWidget results stored by the declaring code under a label
    std::vector<DrawnWidget> drawn;     // callbacks of probed types, in call order
    std::vector<uint64_t> windowOrder;  // window ids after FinishGuiFrame, bottom to top
    uint64_t focusedId = 0;
    uint64_t hotId = 0;
    uint64_t activeId = 0;
    bool hostDragRequested = false;

    int drawCountOf(const std::string& typeName, const std::string& text = {}) const;
};

class GuiFrameDriver {
public:
    using Declare = std::function<void(GuiFrameResult& frame)>;
    struct Frame {
        GuiFrameInput input;
        Declare declare;
    };

    // Resets the toolkit context (registry, focus, theme) and registers the stock types.
    // vg may be null as long as only probed types without drawing are declared.
    explicit GuiFrameDriver(NVGcontext* vg = nullptr, float width = 860.0f, float height = 620.0f);

    // Records every callback of typeName; the previous callback (if any) still runs after it
    // unless replace is set.
    void probe(const std::string& typeName, bool replace = false);

    GuiFrameResult runFrame(const GuiFrameInput& input, const Declare& declare);
    std::vector<GuiFrameResult> runFrames(const std::vector<Frame>& frames);
    // The same declaration in every frame, one frame per input.
    std::vector<GuiFrameResult> runFrames(const std::vector<GuiFrameInput>& inputs, const Declare& declare);

private:
    NVGcontext* vg_;
    float width_;
    float height_;
    float time_ = 0.0f;
    GuiFrameResult* current_ = nullptr;
};
