// The benchmark parameters window: four stepped sliders with number boxes, random access, defaults.
// Application thread only.
#include "app/windows/windows.h"

#include <cmath>

#include "benchmark/benchmark_run.h"
#include "nanovg/nanovg_additions.h"
#include "toolkit/gui.h"
#include "toolkit/slider_state.h"

namespace {

constexpr float kMiB = 1048576.0f;
constexpr float kKiB = 1024.0f;

struct ParametersWindowState {
    bool rectSet = false;
    GuiRect rect{};
    SliderState repetitionsSlider{.minimum = 2, .maximum = 10, .step = 1, .value = 5};
    SliderState fileSizeSlider{.minimum = 64, .maximum = 1024, .step = 64, .value = 512};
    SliderState bufferSizeSlider{.minimum = 1024, .maximum = 16384, .step = 512, .value = 1024};
    SliderState threadsSlider{.minimum = 1, .maximum = 32, .step = 1, .value = 1};
};

ParametersWindowState& Window() {
    static ParametersWindowState window;
    return window;
}

} // namespace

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
    ParametersWindowState& w = Window();
    if (!w.rectSet) {
        w.rect = GuiRect{W / 2 - 160, H / 2 - 225, 320, 450};
        w.rectSet = true;
    }
    AddWindow("Benchmark parameters", &w.rect, shown, CloseButton | AlwaysOnTop | Modal,
              nvgScaleColorRGB(ThemeColor(kThemeBody), 0.7f));

    // A running run reads the request: its numbers stay as they were at Start until it has ended.
    const bool running = state.status != nullptr && IsBenchmarkRunActive(*state.status);
    BenchmarkParameters& request = state.request;

    struct Row {
        const char* label;
        float y;
        SliderState* slider;
        uint64_t* field;
        float unit;
        const char* unitText;
    };
    const Row rows[] = {
        {"Benchmark repetitions", 40, &w.repetitionsSlider, &request.iterations, 1.0f, ""},
        {"Benchmark file size", 120, &w.fileSizeSlider, &request.fileSize, kMiB, "MB"},
        {"Buffer size", 200, &w.bufferSizeSlider, &request.buffSize, kKiB, "KB"},
        {"Number of threads", 280, &w.threadsSlider, &request.numThreads, 1.0f, ""},
    };
    for (const Row& row : rows) {
        AddLabel(row.label, false, "sans", GuiRect{20, row.y, 280, 20}, kGuiWhite, 18);
        AddSlider(row.slider, GuiRect{20, row.y + 25, 170, 28});
        if (!running) {
            *row.field = ParameterProduct(row.slider->value, row.unit);
        }
        AddEditBoxNum(&row.slider->value, row.unitText, GuiRect{210, row.y + 25, 90, 28});
    }

    // The check box is drawn later in the frame, so a stand-in for the request's flag must outlive this call.
    static bool shownRandomAccess = false;
    shownRandomAccess = request.randomAccess;
    AddCheckBox("Random access test", running ? &shownRandomAccess : &request.randomAccess,
                GuiRect{20, 360, 160, 20});

    if (AddButton("Defaults", true, 0, 0, 0, GuiRect{200, 400, 100, 30}, ThemeColor(kThemeClick), 0)) {
        w.fileSizeSlider.value = 512;
        w.repetitionsSlider.value = 5;
        w.bufferSizeSlider.value = 1024;
        w.threadsSlider.value = 1;
        if (!running) {
            request.randomAccess = false;
        }
    }
}
