// The benchmark parameters window: four stepped sliders with number boxes, random access, defaults.
// Application thread only.
#include "app/windows/windows.h"

#include <cmath>

#include "benchmark/benchmark_run.h"
#include "benchmark/parameter_ranges.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"
#include "toolkit/slider_state.h"

uint64_t ParameterProduct(float sliderValue, float unit) {
    const float product = std::round(sliderValue) * unit;
    if (!(product > 0.0f)) {
        return 0; // negative or NaN: no unsigned value to give
    }
    return static_cast<uint64_t>(product);
}

void DrawParametersWindow(AppState& state, bool* shown, float W, float H) {
    if (shown == nullptr || !*shown) {
        return;
    }
    ParametersWindowState& w = state.parametersWindow;
    if (!w.rectSet) {
        w.rect = GuiRect{W / 2 - 160, H / 2 - 225, 320, 450};
        w.rectSet = true;
    }
    AddWindow("Benchmark parameters", &w.rect, shown, CloseButton | AlwaysOnTop | Modal,
              nvgScaleColorRGB(ThemeColor(kThemeBody), 0.7f));

    // A running run reads the request: its numbers stay as they were at Start until it has ended.
    const bool running = state.status != nullptr && IsBenchmarkRunActive(*state.status);
    BenchmarkParameters& request = state.request;

    for (size_t i = 0; i < kParameterRanges.size(); ++i) {
        const ParameterRange& range = kParameterRanges[i];
        const float y = 40 + 80 * static_cast<float>(i);
        SliderState& slider = w.sliders[i];
        AddLabel(range.name, false, "sans", GuiRect{20, y, 280, 20}, kGuiWhite, 18);
        AddSlider(&slider, GuiRect{20, y + 25, 170, 28});
        if (!running) {
            RequestField(request, static_cast<BenchmarkParameter>(i)) =
                ParameterProduct(slider.value, static_cast<float>(range.unit));
        }
        AddEditBoxNum(&slider.value, range.unitText, GuiRect{210, y + 25, 90, 28});
    }

    // The check box is drawn later in the frame, so a stand-in for the request's flag must outlive this call.
    w.shownRandomAccess = request.randomAccess;
    AddCheckBox("Random access test", running ? &w.shownRandomAccess : &request.randomAccess,
                GuiRect{20, 360, 160, 20});

    if (AddButton("Defaults", true, 0, 0, 0, GuiRect{200, 400, 100, 30}, ThemeColor(kThemeClick), 0)) {
        for (size_t i = 0; i < kParameterRanges.size(); ++i) {
            w.sliders[i].value = static_cast<float>(kParameterRanges[i].defaultValue);
        }
        if (!running) {
            request.randomAccess = false;
        }
    }
}
