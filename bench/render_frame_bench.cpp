// Frame bench: interface frames at 860x620 through nanovg, the backend, the rendering layer and OpenGL,
// headless (EGL surfaceless), vsync off. Threads as in the program: the main thread renders, an
// application thread records. Scenes:
//   synthetic   about 300 nanovg calls in the mix of the interface's screens (rounded rectangles,
//               gradients, strokes, text in two fonts, an image pattern)
//   idle        the main window through the toolkit while no run goes: header, the strip of 4 disk cards,
//               test details, both gauges, bottom bar and buttons
//   running     the main window during a run: the live bar graph over a run of --blocks blocks (the
//               default scenes take 2,560, the default parameters, and 655,360, 4 KiB blocks), test
//               details, both gauges, bottom bar and buttons
// For each scene it prints frames per second (the whole frame, wall clock), the application thread's
// CPU milliseconds and the whole process's CPU milliseconds per frame.
//
//   render_frame_bench [--frames N] [--fonts DIR] [--scene synthetic|idle|running] [--blocks N]
//   LP_NUM_THREADS=2 taskset -c 0,1 render_frame_bench     (two cores)
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/assets.h"
#include "app/widgets/app_widgets.h"
#include "app/windows/windows.h"
#include "bgfx/bgfx.h"
#include "bgfx/platform.h"
#include "bx/timer.h"
#include "common/app_clock.h"
#include "nanovg/nanovg_additions.h"
#include "nanovg/nanovg_bgfx.h"
#include "toolkit/gui.h"

namespace {

constexpr int kWidth = 860;
constexpr int kHeight = 620;

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

std::string defaultFontDir() {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/../Resources/assets/fonts";
}

int makeImage(NVGcontext* vg) {
    std::vector<uint8_t> px(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &px[size_t(y * 64 + x) * 4];
            const float d = std::hypot(float(x) - 31.5f, float(y) - 31.5f);
            const uint8_t a = d < 28 ? 255 : d < 31 ? uint8_t((31 - d) * 85) : 0;
            p[0] = p[1] = p[2] = 255;
            p[3] = a;
        }
    }
    return nvgCreateImageRGBA(vg, 64, 64, 0, px.data());
}

// About 300 nanovg calls, in the mix of the interface's screens.
int drawFrame(NVGcontext* vg, int image, int frame) {
    int calls = 0;
    nvgBeginFrame(vg, kWidth, kHeight, 1.0f);

    // Window background and title bar.
    nvgBeginPath(vg);
    nvgRoundedRect(vg, 4, 4, kWidth - 8, kHeight - 8, 8);
    nvgFillPaint(vg,
                 nvgLinearGradient(vg, 0, 0, 0, kHeight, nvgRGBA(40, 44, 52, 255), nvgRGBA(24, 26, 30, 255)));
    nvgFill(vg);
    nvgStrokeColor(vg, nvgRGBA(90, 90, 100, 255));
    nvgStrokeWidth(vg, 1.0f);
    nvgStroke(vg);
    calls += 2;

    // Disk cards: 6 cards, each a gradient card, a frame, an icon, two texts and a bar.
    for (int i = 0; i < 6; ++i) {
        const float x = 20.0f + float(i) * 138.0f, y = 50.0f;
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x, y, 128, 150, 6);
        nvgFillPaint(
            vg, nvgBoxGradient(vg, x, y + 2, 128, 150, 6, 10, nvgRGBA(0, 0, 0, 128), nvgRGBA(0, 0, 0, 0)));
        nvgFill(vg);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x, y, 128, 150, 6);
        nvgFillColor(vg, nvgRGBA(60, 64, 72, 255));
        nvgFill(vg);
        nvgStrokeColor(vg, nvgRGBA(120, 160, 220, 255));
        nvgStroke(vg);
        nvgBeginPath(vg);
        nvgRect(vg, x + 32, y + 10, 64, 64);
        nvgFillPaint(vg, nvgImagePattern(vg, x + 32, y + 10, 64, 64, 0, image, 1.0f));
        nvgFill(vg);
        nvgFontFace(vg, "bold");
        nvgFontSize(vg, 16);
        nvgFillColor(vg, nvgRGBA(240, 240, 240, 255));
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_TOP);
        nvgText(vg, x + 64, y + 82, "Disk 1 (vda)", nullptr);
        nvgFontFace(vg, "sans");
        nvgFontSize(vg, 13);
        nvgText(vg, x + 64, y + 102, "512,110,190,592 bytes", nullptr);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x + 10, y + 128, 108, 8, 4);
        nvgFillColor(vg, nvgRGBA(30, 30, 30, 255));
        nvgFill(vg);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x + 10, y + 128, 20.0f + float((frame + i * 13) % 88), 8, 4);
        nvgFillPaint(vg, nvgLinearGradient(vg, x + 10, 0, x + 118, 0, nvgRGBA(60, 200, 90, 255),
                                           nvgRGBA(230, 200, 40, 255)));
        nvgFill(vg);
        calls += 9;
    }

    // Two gauges: arcs with strokes, ticks and labels.
    for (int g = 0; g < 2; ++g) {
        const float cx = 200.0f + float(g) * 460.0f, cy = 330.0f;
        nvgBeginPath(vg);
        nvgArc(vg, cx, cy, 90, NVG_PI * 0.75f, NVG_PI * 2.25f, NVG_CW);
        nvgStrokeWidth(vg, 10);
        nvgStrokeColor(vg, nvgRGBA(50, 50, 60, 255));
        nvgStroke(vg);
        nvgBeginPath(vg);
        nvgArc(vg, cx, cy, 90, NVG_PI * 0.75f, NVG_PI * (0.8f + 0.01f * float(frame % 140)), NVG_CW);
        nvgStrokePaint(vg, nvgRadialGradient(vg, cx, cy, 60, 100, nvgRGBA(40, 160, 255, 255),
                                             nvgRGBA(200, 60, 255, 255)));
        nvgStroke(vg);
        calls += 2;
        nvgStrokeWidth(vg, 2);
        nvgStrokeColor(vg, nvgRGBA(200, 200, 210, 255));
        for (int t = 0; t <= 20; ++t) {
            const float a = NVG_PI * 0.75f + NVG_PI * 1.5f * float(t) / 20.0f;
            nvgBeginPath(vg);
            nvgMoveTo(vg, cx + cosf(a) * 72, cy + sinf(a) * 72);
            nvgLineTo(vg, cx + cosf(a) * 80, cy + sinf(a) * 80);
            nvgStroke(vg);
            ++calls;
        }
        nvgFontFace(vg, "sans");
        nvgFontSize(vg, 11);
        for (int t = 0; t <= 10; ++t) {
            const float a = NVG_PI * 0.75f + NVG_PI * 1.5f * float(t) / 10.0f;
            char label[16];
            snprintf(label, sizeof(label), "%d", t * 500);
            nvgText(vg, cx + cosf(a) * 58, cy + sinf(a) * 58, label, nullptr);
            ++calls;
        }
        nvgFontFace(vg, "bold");
        nvgFontSize(vg, 30);
        char value[32];
        snprintf(value, sizeof(value), "%d MB/s", 1000 + (frame * 7) % 3000);
        nvgText(vg, cx, cy + 20, value, nullptr);
        ++calls;
    }

    // Bar graph: 40 bars with a grid.
    nvgStrokeWidth(vg, 1);
    nvgStrokeColor(vg, nvgRGBA(80, 80, 90, 255));
    for (int l = 0; l < 6; ++l) {
        nvgBeginPath(vg);
        nvgMoveTo(vg, 330, 250 + float(l) * 30);
        nvgLineTo(vg, 530, 250 + float(l) * 30);
        nvgStroke(vg);
        ++calls;
    }
    for (int b = 0; b < 70; ++b) {
        const float h = 20.0f + float((b * 37 + frame) % 130);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, 332.0f + float(b) * 2.8f, 400 - h, 2.2f, h, 1.0f);
        nvgFillPaint(vg, nvgLinearGradient(vg, 0, 400 - h, 0, 400, nvgRGBA(255, 140, 40, 255),
                                           nvgRGBA(200, 40, 40, 255)));
        nvgFill(vg);
        ++calls;
    }

    // Status dots of the volume list.
    for (int d = 0; d < 30; ++d) {
        nvgBeginPath(vg);
        nvgCircle(vg, 30.0f + float(d) * 27.0f, 440, 6);
        nvgFillColor(vg, (d + frame / 30) % 3 ? nvgRGBA(60, 200, 90, 255) : nvgRGBA(220, 60, 60, 255));
        nvgFill(vg);
        ++calls;
    }

    // Buttons and labels of the bottom bar, a dropdown and check boxes.
    for (int b = 0; b < 12; ++b) {
        const float x = 20.0f + float(b) * 70.0f, y = 470.0f;
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x, y, 64, 28, 4);
        nvgFillPaint(
            vg, nvgLinearGradient(vg, x, y, x, y + 28, nvgRGBA(255, 255, 255, 32), nvgRGBA(0, 0, 0, 32)));
        nvgFill(vg);
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x + 0.5f, y + 0.5f, 63, 27, 3.5f);
        nvgStrokeColor(vg, nvgRGBA(0, 0, 0, 100));
        nvgStroke(vg);
        nvgFontFace(vg, b % 2 ? "bold" : "sans");
        nvgFontSize(vg, 14);
        nvgFillColor(vg, nvgRGBA(230, 230, 230, 255));
        nvgTextAlign(vg, NVG_ALIGN_CENTER | NVG_ALIGN_MIDDLE);
        nvgText(vg, x + 32, y + 14, b % 3 ? "Start" : "Settings", nullptr);
        calls += 3;
    }
    for (int c = 0; c < 8; ++c) {
        const float x = 20.0f + float(c) * 105.0f, y = 520.0f;
        nvgBeginPath(vg);
        nvgRoundedRect(vg, x, y, 18, 18, 3);
        nvgFillPaint(
            vg, nvgBoxGradient(vg, x + 1, y + 1, 18, 18, 3, 3, nvgRGBA(0, 0, 0, 32), nvgRGBA(0, 0, 0, 92)));
        nvgFill(vg);
        nvgFontFace(vg, "sans");
        nvgFontSize(vg, 13);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_MIDDLE);
        nvgText(vg, x + 24, y + 9, "Direct I/O", nullptr);
        calls += 2;
    }
    // A scissored text block (the text view).
    nvgSave(vg);
    nvgScissor(vg, 560, 220, 280, 190);
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 12);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
    for (int l = 0; l < 16; ++l) {
        char line[96];
        snprintf(line, sizeof(line), "SMART attribute %2d: raw value %d, worst 100, threshold 10", l,
                 l * 97 + frame);
        nvgText(vg, 564, 222 + float(l) * 12, line, nullptr);
        ++calls;
    }
    nvgRestore(vg);
    nvgEndFrame(vg);
    return calls;
}

// The main window's world: four disks with two volumes each, and, for a running scene, a run in its
// third repetition whose per-block lists hold `blocks` entries. The state (with the assets, whose font
// bytes the context reads in place) outlives every scene and the context. During a run the speeds change
// and more blocks are measured every frame, as they are while a benchmark goes.
struct AppScene {
    AppState* state;
    BenchmarkStatus status;
    std::promise<void> runEnd; // the run counts as active until it is kept
    size_t blocks = 0;
    size_t written = 0; // write blocks measured so far

    AppScene(AppState& appState, bool running, size_t blockCount) : state(&appState), blocks(blockCount) {
        state->diskList.arrowImage = state->assets.images[kStripArrowImage];
        state->diskList.disks.clear();
        state->status = nullptr;
        for (int d = 0; d < 4; ++d) {
            Disk disk;
            disk.identifier = "sd" + std::string(1, char('a' + d));
            disk.name = "Bench disk model " + std::to_string(d + 1);
            disk.capacity = 2000398934016ull;
            disk.internal = d != 3;
            disk.writable = true;
            disk.solidState = d < 2;
            disk.SMARTStatus = "Verified";
            disk.busProtocol = d < 2 ? "PCI-Express" : "SATA";
            disk.discoveredAt = -10;
            for (int v = 0; v < 2; ++v) {
                Volume volume;
                volume.name = "volume" + std::to_string(v);
                volume.resolvedPath = "/mnt/" + disk.identifier + std::to_string(v) + "/";
                volume.writable = true;
                volume.capacity = 1000000000000ull;
                volume.freeSpace = 600000000000ull;
                disk.volumes.push_back(volume);
            }
            state->diskList.disks.push_back(disk);
        }
        state->diskList.disksLabel = "4 Disks";
        MainWindowState& m = state->mainWindow;
        m.benchmarkGraphData.runStarted = running;
        if (!running) {
            return;
        }
        status.parameters = state->request;
        status.parameters.iterations = 5;
        status.runFuture = runEnd.get_future();
        status.startTime = -10; // the graph has slid into place
        status.writeBlockSpeeds.assign(blocks, 0.0);
        status.readBlockSpeeds.assign(blocks, 0.0);
        for (written = 0; written < blocks / 2; ++written) {
            status.writeBlockSpeeds[written] =
                1400 + double((written * 7919) % 600) + (written % 997 == 0 ? -900 : 0);
        }
        for (size_t i = 0; i < blocks * 2 / 5 + blocks / 10; ++i) {
            status.readBlockSpeeds[i] = 2600 + double((i * 104729) % 800);
        }
        status.writeResults.resize(2);
        status.readResults.resize(2);
        state->progress.iteration = 2;
        state->progress.writeMBps = 1650;
        state->progress.readMBps = 2900;
        state->progress.bytesWritten = 300ull << 20;
        state->progress.bytesRead = 100ull << 20;
        state->status = &status;
    }
    ~AppScene() {
        runEnd.set_value();
        state->status = nullptr;
        state->mainWindow.benchmarkGraphData = BenchmarkGraphData{};
    }

    void drawFrame(NVGcontext* vg, int frame) {
        const double wobble = double(frame % 40);
        if (state->status != nullptr) {
            std::lock_guard<std::mutex> lock(status.mutex);
            const size_t step = std::max<size_t>(1, blocks / 2000);
            for (size_t k = 0; k < step && written < blocks; ++k, ++written) {
                status.writeBlockSpeeds[written] = 1400 + double((written * 7919) % 600);
            }
            state->progress.writeMBps = 1650 + 5 * wobble;
            state->progress.readMBps = 2900 - 5 * wobble;
            state->progress.bytesWritten += 1 << 20;
        }
        const float seconds = SecondsSinceStart();
        SetGuiInput(-1000, -1000, 0, false, -1, 1.0f, seconds, kWidth, kHeight);
        nvgBeginFrame(vg, kWidth, kHeight, 1.0f);
        DrawFrameUi(vg, *state, kWidth, kHeight, seconds);
        // One pixel that changes every frame, so that no frame equals the last one.
        nvgBeginPath(vg);
        nvgRect(vg, 0, 0, 1, 1);
        nvgFillColor(vg, nvgRGBA(uint8_t(frame), 0, 0, 255));
        nvgFill(vg);
        nvgEndFrame(vg);
    }
};

struct SceneResult {
    std::string name;
    int calls = -1; // nanovg calls of the synthetic frame; -1 for the toolkit scenes
    double fps = 0;
    double cpuMsPerFrame = 0;
    double processMsPerFrame = 0;
};

// Warms up, then measures `frames` frames of one scene.
template <typename Draw> SceneResult measure(const std::string& name, int frames, Draw draw) {
    SceneResult r;
    r.name = name;
    const int warmup = 30;
    double cpu0 = 0, process0 = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < warmup + frames; ++f) {
        if (f == warmup) {
            cpu0 = threadCpuMs();
            process0 = processCpuMs();
            t0 = std::chrono::steady_clock::now();
        }
        r.calls = draw(f);
        bgfx::touch(0);
        bgfx::frame();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuMsPerFrame = (threadCpuMs() - cpu0) / frames;
    r.processMsPerFrame = (processCpuMs() - process0) / frames;
    r.fps = frames / seconds;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // glibc's heap trimming makes software-rendered frames several times slower.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);

    int frames = 600;
    std::string fontDir = defaultFontDir();
    std::string only;     // one scene, or every scene when empty
    size_t blocks = 2560; // blocks of the running scene given with --scene running
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--frames") == 0) {
            frames = std::max(10, atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--fonts") == 0) {
            fontDir = argv[i + 1];
        } else if (strcmp(argv[i], "--scene") == 0) {
            only = argv[i + 1];
        } else if (strcmp(argv[i], "--blocks") == 0) {
            blocks = size_t(std::max(0L, atol(argv[i + 1])));
        }
    }
    // The application's assets are read relative to the resources folder, as the program does.
    const std::string resources = fontDir.substr(0, fontDir.rfind("/assets/fonts"));
    if (chdir(resources.c_str()) != 0) {
        fprintf(stderr, "render_frame_bench: no resources folder at %s\n", resources.c_str());
        return 1;
    }
    // The strip's animations run on the application clock.
    static const int kBenchApp = 0;
    SetActiveApplication(&kBenchApp);
    SetApplicationStartMark(bx::getHPCounter());

    bgfx::renderFrame(0); // this (main) thread renders
    std::atomic<bool> done{false};
    std::atomic<int> status{0};
    std::vector<SceneResult> results;
    auto appState = std::make_unique<AppState>();

    std::thread app([&] {
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.resolution.width = kWidth;
        init.resolution.height = kHeight;
        init.resolution.reset = BGFX_RESET_NONE; // vsync off
        if (!bgfx::init(init)) {
            status = 1;
            done = true;
            return;
        }
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x303030ff, 1.0f, 0);
        NVGcontext* vg = createNanovgContext(1, 0);
        bgfx::setViewMode(0, bgfx::ViewMode::Sequential);
        const int image = vg != nullptr ? makeImage(vg) : 0;
        if (vg == nullptr || nvgCreateFont(vg, "sans", (fontDir + "/roboto-regular.ttf").c_str()) < 0 ||
            nvgCreateFont(vg, "bold", (fontDir + "/roboto-bold.ttf").c_str()) < 0) {
            fprintf(stderr, "render_frame_bench: fonts not found in %s (use --fonts DIR)\n", fontDir.c_str());
            status = 2;
        } else {
            SetThemeColors(kDefaultColorTheme);
            RegisterStockWidgetTypes();
            RegisterAppWidgetTypes();
            LoadAssets(vg, appState->assets);
            if (only.empty() || only == "synthetic") {
                results.push_back(
                    measure("synthetic", frames, [&](int f) { return drawFrame(vg, image, f); }));
            }
            if (only.empty() || only == "idle") {
                AppScene scene(*appState, false, 0);
                results.push_back(measure("idle, 4 disk cards", frames, [&](int f) {
                    scene.drawFrame(vg, f);
                    return -1;
                }));
            }
            std::vector<size_t> runs;
            if (only.empty()) {
                runs = {2560, 655360};
            } else if (only == "running") {
                runs = {blocks};
            }
            for (const size_t n : runs) {
                AppScene scene(*appState, true, n);
                results.push_back(measure("running, " + std::to_string(n) + " blocks", frames, [&](int f) {
                    scene.drawFrame(vg, f);
                    return -1;
                }));
            }
        }
        if (vg != nullptr) {
            FreeAssets(vg, appState->assets);
            deleteNanovgContext(vg);
        }
        bgfx::shutdown();
        done = true;
    });
    while (!(done && bgfx::renderFrame(10) == bgfx::RenderFrame::NoContext)) {
        bgfx::renderFrame(10);
    }
    app.join();
    if (status != 0) {
        if (status == 1) {
            fprintf(stderr,
                    "render_frame_bench: OpenGL could not be started (EGL surfaceless on Mesa needed)\n");
        }
        return 1;
    }
    printf("frame bench: %dx%d, %d frames per scene\n", kWidth, kHeight, frames);
    for (const SceneResult& r : results) {
        printf("%s", r.name.c_str());
        if (r.calls >= 0) {
            printf(" (%d nanovg calls)", r.calls);
        }
        // Process CPU counts every thread (application, render, the rasteriser's workers): the cost a
        // busy machine cannot hide.
        printf(": %.1f frames per second, %.2f ms per frame; CPU per frame: application thread %.3f ms, "
               "process %.2f ms\n",
               r.fps, 1000.0 / r.fps, r.cpuMsPerFrame, r.processMsPerFrame);
    }
    return 0;
}
