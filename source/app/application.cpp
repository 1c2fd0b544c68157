#include "app/application.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/assets.h"
#include "app/frame_input.h"
#include "app/settings.h"
#include "app/widgets/app_widgets.h"
#include "app/windows/windows.h"
#include "benchmark/benchmark_run.h"
#include "bgfx/bgfx.h"
#include "bx/commandline.h"
#include "bx/startup_trace.h"
#include "bx/timer.h"
#include "common/app_clock.h"
#include "common/background_job.h"
#include "common/program_runner.h"
#include "dialogs/file_dialogs.h"
#include "disks/disk_discovery.h"
#include "entry/input.h"
#include "entry/renderer_choice.h"
#include "entry/window.h"
#include "nanovg/nanovg_additions.h"
#include "nanovg/nanovg_bgfx.h"
#include "toolkit/frame_cycle.h"
#include "toolkit/gui_context.h"
#include "toolkit/theme_store.h"
#include "toolkit/widgets_registry.h"
#include "upload/results_upload.h"

namespace {

// While the window cannot be seen, the frame loop looks at the events at least this often.
constexpr int32_t kUnseenFrameWaitMs = 100;

// Pixels per interface unit: the interface scale times the window's backing scale.
float PixelScale(float guiScale) {
    return guiScale * entry::windowBackingScale(0) * entry::windowScaleFactor();
}

} // namespace

Calvera::Calvera() : entry::AppI("Veltrim", "", "") {}

Calvera::~Calvera() {
    // No notification may reach this object once it is gone, and nothing may still write into its state:
    // for an object whose teardown never ran (one that only drew frames), the object's part of leaving.
    leave(Leaving::ObjectOnly);
}

void Calvera::init(int32_t argc, const char* const* argv, uint32_t width_, uint32_t height_) {
    const RendererChoice choice(argc, argv);
    state.widgetsDemo = bx::CommandLine(argc, argv).hasArg("widgets-demo");
    width = width_;
    height = height_;
    debugFlags = BGFX_DEBUG_NONE;
    resetFlags = BGFX_RESET_VSYNC;

    RegisterStockWidgetTypes();
    RegisterAppWidgetTypes();
    bx::traceStartup("init: widget types registered");

    bgfx::Init init;
    init.type = choice.type;
    init.vendorId = choice.vendorId;
    init.platformData.nwh = entry::nativeWindowOf(0);
    init.platformData.ndt = entry::nativeDisplay();
    init.resolution.width = width;
    init.resolution.height = height;
    init.resolution.reset = resetFlags;
    // A renderer that does not start is not fatal: the frames then skip the drawing (nvg stays null).
    bgfx::init(init);
    bx::traceStartup("init: renderer started");
    bgfx::setDebug(debugFlags);
    bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x303030ff, 1.0f, 0);

    nvg = createNanovgContext(1, 0);
    bgfx::setViewMode(0, bgfx::ViewMode::Sequential);
    bx::traceStartup("init: vector-graphics context made");
    // The context's programs and font atlas go to the render thread now, in a frame of the clear colour
    // alone, so that the shaders are compiled there while this thread loads the fonts and images.
    bgfx::frame(false);

    LoadAssets(nvg, state.assets);
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.arrowImage = state.assets.images[kStripArrowImage];
    }

    bx::traceStartup("init: fonts and images loaded");

    startCounter = bx::getHPCounter();
    SetApplicationStartMark(startCounter);

    // The upload reads the theme once per document, on its own thread, through the thread-safe store.
    // The upload itself is set up once the first interface frame is on screen (RunDeferredStartup).
    SetResultsThemeSource(GetThemeColorsHex);

    // Disks are discovered on the worker's thread, never on the main thread that renders; the first
    // discovery too, so that the first frames do not wait for the disk tool and the SMART reads: the
    // cards rise when the list arrives, as they do after a mount.
    discovery.start([this] { enumerateDisks(); });
    entry::setVolumesChangedCallback([this] { discovery.request(); });
    // A volume listed before its file system answered is filled in by the discovery its answer asks for.
    SetVolumeAnsweredCallback([this] { discovery.request(); });
    discovery.request();
    bx::traceStartup("init: first discovery asked of the worker");

    SetFileDialogWaitCheck([this] { return !TakeEventsWhilePanelOpen(); });
}

bool Calvera::TakeEventsWhilePanelOpen() {
    if (!m_leaveRequested && entry::pollEvents(width, height, debugFlags, resetFlags, &mouse)) {
        m_leaveRequested = true;
    }
    return m_leaveRequested;
}

void Calvera::RunDeferredStartup() {
    // The TLS library's set-up and the UTC offset (the `date` tool) of the results upload.
    InstallResultsUpload();
    bx::traceStartup("results upload set up");
}

void Calvera::enumerateDisks() {
    std::lock_guard<std::mutex> serial(m_enumerateMutex);
    // The disk tool runs without disksMutex: the frames keep drawing the old list meanwhile.
    std::vector<Disk> disks = discoverDisks ? discoverDisks() : GetPhysicalDisks();
    // A test file that a killed run left behind goes when its volume is first listed: each folder on a job
    // of its own, since one volume's file system may not answer.
    for (const Disk& disk : disks) {
        for (const Volume& volume : disk.volumes) {
            if (volume.writable && !volume.resolvedPath.empty() &&
                m_sweptFolders.insert(volume.resolvedPath).second) {
                BackgroundJob<bool>::Start([folder = volume.resolvedPath] {
                    RemoveLeftoverRunTestFile(folder);
                    return true;
                });
            }
        }
    }
    ReplaceDiskList(state.diskList, std::move(disks));
    bx::traceStartupOnce("disk list arrived");
}

bool Calvera::update() {
    if (m_leaveRequested || entry::pollEvents(width, height, debugFlags, resetFlags, &mouse)) {
        return false;
    }
    if (entry::isWindowUnseen(0)) {
        // Minimised or hidden: no frame is recorded for a window nobody sees. The run goes on on its own
        // threads, the events are still taken (above), and the first frame once the window is back
        // draws the state as it is then. The wait ends early for any event or the window's return.
        entry::waitForEvents(kUnseenFrameWaitMs);
        return true;
    }

    int32_t key = -1;
    if (const uint8_t* typed = entry::popCharInput(); typed != nullptr) {
        key = typed[0];
    }
    const std::array<bool, 4> arrowDown = {
        entry::queryKeyState(entry::KeyCode::Left), entry::queryKeyState(entry::KeyCode::Right),
        entry::queryKeyState(entry::KeyCode::Up), entry::queryKeyState(entry::KeyCode::Down)};
    key = LatchArrowKeys(canKeyAgain, arrowDown, key);

    const int32_t wheel = TakeMouseWheel(mouse);
    const bool leftDown = mouse.buttons[1] != 0;
    const PointerInput pointer = StepPointer(state, mouse.x, mouse.y, leftDown,
                                             entry::isWindowDragSuppressed(), IsHostDragRequested());
    if (pointer.beginDrag) {
        entry::beginWindowDrag();
    }

    const float seconds = SecondsSinceStart();
    state.leftPressSeconds = mouse.pressedAt[1] != 0 ? SecondsSinceStartAt(mouse.pressedAt[1]) : -1.0f;
    // The toolkit's view is the interface's own area (in full screen not the whole screen), so that
    // dialogs centre on it and a modal shade covers it.
    // A window smaller than the interface scales it down (PlaceInterface): the toolkit gets the scale
    // in force, so that its view is the interface's size in units.
    const InterfacePlacement place = PlaceInterface(state, width, height, PixelScale(state.guiScale));
    SetGuiInput(int32_t(pointer.x), int32_t(pointer.y), wheel, leftDown, key, place.scale, seconds,
                int32_t(std::lround(place.uiWidth * place.scale)),
                int32_t(std::lround(place.uiHeight * place.scale)));

    bgfx::setViewRect(0, 0, 0, uint16_t(width), uint16_t(height));
    bgfx::touch(0);
    if (nvg != nullptr) {
        nvgBeginFrame(nvg, float(width), float(height), 1.0f);
        DrawFrameUi(nvg, state, width, height, seconds);
        nvgEndFrame(nvg);
    }
    bgfx::frame(false);
    bx::traceStartupOnce("first update recorded");
    // bgfx::frame returns once the frame before this one has been rendered: after the second update,
    // the first interface frame is on screen, and what start-up left for later runs now.
    if (m_updatesBeforeDeferredStartup > 0 && --m_updatesBeforeDeferredStartup == 0) {
        RunDeferredStartup();
    }
    return true;
}

int32_t Calvera::teardown() {
    leave(Leaving::Program);
    return 0;
}

void Calvera::leave(Leaving how) {
    if (m_left) {
        return; // left already: teardown ran before the object's end
    }
    m_left = true;
    const bool program = how == Leaving::Program;
    if (program) {
        // The window goes first, so that leaving never shows a window that no longer answers, whatever
        // follows waits for; and a run is asked to stop and its test file removed before anything waits
        // (a transfer stuck in the kernel can hold the run for minutes).
        entry::destroyWindow(0);
        LeaveRunningBenchmark(state);
        // Leaving must not wait for the results server: the upload under way is given up at once, and
        // the run ended below (or one that ended meanwhile) starts none.
        EndResultsUploads();
        // A save under way (an export, the settings) is not waited for: what SaveFileContents writes has
        // no name until it is whole. Where a folder takes no unnamed file, the named temporary file of a
        // save not done is removed now, waiting a moment at most on its disk.
        BackgroundJob<bool>::Start([] {
            RemoveUnfinishedSaves();
            return true;
        }).waitFor(std::chrono::seconds(1));
    }
    // No notification reaches the object from here on. No tool outlives it: a SMART report being read,
    // or a discovery's tools, are killed now (the discovery then ends at once instead of at its tools'
    // time limits), and none starts after this.
    SetFileDialogWaitCheck(nullptr);
    entry::setVolumesChangedCallback(nullptr);
    SetVolumeAnsweredCallback(nullptr);
    EndRunningPrograms();
    discovery.stop();
    if (program) {
        FreeAssets(nvg, state.assets);
        if (nvg != nullptr) {
            deleteNanovgContext(nvg);
            nvg = nullptr;
        }
        // With the renderer ended the window layer destroys the (hidden) window.
        bgfx::shutdown();
    }
    // A run still going writes into state.request and state.progress: it is waited for before the object
    // that holds them can end. The process ends once the kernel gives the run's last transfer back.
    StopRunningBenchmark(state);
}

InterfacePlacement PlaceInterface(const AppState& state, uint32_t width, uint32_t height, float pixelScale) {
    InterfacePlacement p;
    const float s = pixelScale > 0.0f ? pixelScale : 1.0f;
    p.scale = s;
    p.uiWidth = float(width) / s;
    p.uiHeight = float(height) / s;
    // A window smaller than the interface (a window manager that sized it so, a tiling one) shows the
    // whole interface scaled down to fit, centred, instead of a cropped one. The window's own size is the
    // base size times the scale, truncated: a window short of that by less than a pixel is its own.
    if (width > 0 && height > 0 &&
        (float(width) + 1.0f <= state.baseWidth * s || float(height) + 1.0f <= state.baseHeight * s)) {
        p.scale = std::min(float(width) / state.baseWidth, float(height) / state.baseHeight);
        p.uiWidth = state.baseWidth;
        p.uiHeight = state.baseHeight;
        p.x = std::max(0.0f, std::floor((float(width) - state.baseWidth * p.scale) * 0.5f));
        p.y = std::max(0.0f, std::floor((float(height) - state.baseHeight * p.scale) * 0.5f));
        return p;
    }
    // Half a unit of slack the other way, for the same truncation.
    if (p.uiWidth > state.baseWidth + 0.5f) {
        p.x = std::floor((float(width) - state.baseWidth * s) * 0.5f);
        p.uiWidth = state.baseWidth;
    }
    if (p.uiHeight > state.baseHeight + 0.5f) {
        p.y = std::floor((float(height) - state.baseHeight * s) * 0.5f);
        p.uiHeight = state.baseHeight;
    }
    return p;
}

void DrawFrameUi(NVGcontext* nvg, AppState& state, uint32_t width, uint32_t height, float seconds) {
    if (nvg == nullptr) {
        return;
    }
    if (state.skipFrames > 0) {
        --state.skipFrames;
        return;
    }
    nvgReset(nvg);
    const InterfacePlacement place = PlaceInterface(state, width, height, PixelScale(state.guiScale));
    BeginGuiFrame(nvg);
    nvgTranslate(nvg, place.x, place.y);
    nvgScale(nvg, place.scale, place.scale);
    float transform[6];
    nvgCopyTransform(nvg, transform);
    nvgTransformInverse(state.inverseUiTransform.data(), transform);
    if (state.widgetsDemo) {
        DrawWidgetsDemo(state, place.uiWidth, place.uiHeight);
    } else {
        DrawMainWindow(state, place.uiWidth, place.uiHeight, seconds);
    }
    FinishGuiFrame();
}
