// "TestInfo": a black panel with the benchmark's status and parameters.
#include <cstdio>

#include "app/widgets/app_widgets.h"
#include "app/widgets/widget_support.h"
#include "common/number_format.h"
#include "toolkit/gui.h"

using namespace app_widgets;

// Builds the panel's rows afresh from the parameters on each call; the third member is the row's
// baseline offset from the panel's top. Rows step by 20, except that 30 to 70 leaves a gap under
// the status. The shifts drop any remainder: a file size of 1,610,612,736 bytes reads 1,536 MB,
// and a buffer under 1,024 bytes reads 0 KB.
std::vector<InfoRow> TestInfoRows(const BenchmarkParameters& parameters) {
    char threads[32];
    // The widest 64-bit count has 20 digits, so 32 bytes hold it with its terminator.
    std::snprintf(threads, sizeof(threads), "%lu", static_cast<unsigned long>(parameters.numThreads));
    return {
        {"Status:", FitValueBuffer(parameters.statusText), 30},
        {"Test disk:", FitValueBuffer(parameters.diskIdentifier), 70},
        {"Volume:", FitValueBuffer(parameters.volumeName), 90},
        {"Test file size:", std::string(platform::NumberWithCommas(parameters.fileSize >> 20)) + " MB", 110},
        {"Buffer size:", std::string(platform::NumberWithCommas(parameters.buffSize >> 10)) + " KB", 130},
        {"Threads:", threads, 150},
        {"File access:", parameters.randomAccess ? "Random" : "Sequential", 170},
    };
}

void PaintTestInfo(NVGcontext* nvg, const BenchmarkParameters& parameters, float x, float y, float w,
                   float h) {
    // Black panel with square top corners and a thin highlight along its top edge.
    nvgFillColor(nvg, nvgRGBA(0, 0, 0, 255));
    nvgBeginPath(nvg);
    nvgRoundedRect(nvg, x, y, w, h, 8);
    nvgFill(nvg);
    // This strip covers the top 8 units, where the radius-8 corners curve, and squares them. It
    // reuses the black set above, so it must come before the gradient replaces the fill.
    nvgBeginPath(nvg);
    nvgRect(nvg, x, y, w, 8);
    nvgFill(nvg);
    nvgBeginPath(nvg);
    nvgRect(nvg, x, y, w, 5);
    nvgFillPaint(
        nvg, nvgLinearGradient(nvg, x, y, x, y + 5, nvgRGBA(255, 255, 255, 32), nvgRGBA(255, 255, 255, 0)));
    nvgFill(nvg);

    // The value column stands at x + 230 whatever the width: it fits the main window's 250.
    PaintInfoRows(nvg, TestInfoRows(parameters), y, x + 20, x + 230, nvgRGBA(255, 255, 255, 192),
                  ValueGreen());
}

// Only the pointer is stored, and the draw function reads through it later, so the parameters must
// outlive that draw.
void AddTestInfo(BenchmarkParameters* parameters, uint64_t parentId, const GuiRect& rect) {
    WidgetDesc desc = MakeDefaultWidgetDesc("TestInfo", false);
    desc.data = parameters;
    desc.rect = rect;
    AddWidgetInWindow(desc, parentId);
}

void DrawTestInfoWidget(WidgetDesc& desc, bool /*hot*/, bool /*active*/) {
    const auto* parameters = static_cast<const BenchmarkParameters*>(desc.data);
    NVGcontext* nvg = GetNvgContext();
    if (parameters == nullptr || nvg == nullptr) {
        return;
    }
    const GuiRect& r = EffectiveRect(desc);
    PaintTestInfo(nvg, *parameters, r[0], r[1], r[2], r[3]);
}
