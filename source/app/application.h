#pragma once
// The application object: starts the renderer, the vector-graphics context, the widget types, the
// assets and the disk list, turns the framework's input into the toolkit's each frame, and draws one
// interface frame. AppMain (declared by entry/entry.h) builds it, loads the settings and runs it.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "nanovg.h"

// Runs a job on a thread of its own each time it is asked to: the volumes-changed callback asks for a
// discovery here instead of running the disk tool on the main thread, which renders the frames. Requests
// made while the job runs are merged into one more run after it.
class DiskDiscoveryWorker {
public:
    DiskDiscoveryWorker() = default;
    ~DiskDiscoveryWorker() { stop(); }
    DiskDiscoveryWorker(const DiskDiscoveryWorker&) = delete;
    DiskDiscoveryWorker& operator=(const DiskDiscoveryWorker&) = delete;

    void start(std::function<void()> job); // once; a second call while running does nothing
    void request();                        // any thread; ignored unless started
    void stop();                           // waits for a running job; pending requests are dropped

private:
    void loop();

    std::mutex m_mutex; // guards m_pending and m_stopping
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stopping = false;
    std::function<void()> m_job; // set by start before the thread exists, then only read by it
    std::thread m_thread;        // started and joined by the owner's thread
};

class Calvera : public entry::AppI {
public:
    Calvera(); // named "Veltrim", with empty description and url texts
    // Clears the volumes-changed callback, so that no notification reaches a destroyed object.
    ~Calvera() override;

    // Renderer, clear colour, widget types, nanovg context on view 0, assets, start mark; asks the
    // worker for the first discovery. A missing renderer or context does not stop the start-up.
    void init(int32_t argc, const char* const* argv, uint32_t width, uint32_t height) override;
    // One frame on the application thread; false ends the run loop. The second one ends with
    // RunDeferredStartup.
    bool update() override;
    // Asks a running benchmark to stop and waits for it, then frees the assets, the context and the
    // renderer; always 0.
    int32_t teardown() override;

    // Rebuilds the disk list: discovery runs without the lock, the new list is swapped in under
    // disksMutex (ReplaceDiskList). Runs on the discovery worker, asked at the end of init and by the
    // volumes-changed callback.
    void enumerateDisks();

    // What the start-up leaves until the first interface frame is on screen: the results upload's
    // set-up (the TLS library, the UTC offset). Application thread.
    void RunDeferredStartup();

    uint32_t width = 0; // backbuffer size in pixels; pollEvents keeps it current
    uint32_t height = 0;
    uint32_t debugFlags = 0;    // renderer debug flags, kept in step by pollEvents
    uint32_t resetFlags = 0x80; // renderer reset flags (vertical sync), kept in step by pollEvents
    entry::MouseSnapshot mouse; // mouse of the frame, filled by pollEvents
    int64_t startCounter = 0;   // start mark of SecondsSinceStart
    NVGcontext* nvg = nullptr;  // null when the renderer or the context failed: frames then skip nanovg
    // One slot per arrow key (Left, Right, Up, Down): true once the key has been seen up.
    std::array<bool, 4> canKeyAgain = {true, true, true, true};
    AppState state;
    // Where enumerateDisks gets the disks from: the machine's disk tool; tests give fixed lists.
    std::function<std::vector<Disk>()> discoverDisks;
    DiskDiscoveryWorker discovery; // runs enumerateDisks for the volumes-changed callback

private:
    uint32_t m_updatesBeforeDeferredStartup = 2; // counts down in update; RunDeferredStartup at 0
    std::mutex m_enumerateMutex; // one discovery at a time, so an older list never replaces a newer one
};

// Asks a running benchmark to stop and waits until its task has ended; at once when none runs.
// Application thread (the run's future belongs to it).
void StopRunningBenchmark(AppState& state);

// The window size in pixels for the state's interface scale: base size times guiScale in single
// precision, truncated toward zero (860 x 620 at 1.0, 645 x 465 at 0.75, 1290 x 930 at 1.5).
std::array<int32_t, 2> InitialWindowSize(const AppState& state);

// Keeps the window within the screen: when the window of the state's scale would be wider or taller
// than a screen of the given size in pixels, the scale becomes the largest one in hundredths whose
// window fits, with a message on standard output, and the scale asked for is kept in guiScaleAsked
// for the settings file (0 there when the scale fits). An unknown screen size (0) changes nothing.
// True when the scale was lowered.
bool FitGuiScaleToScreen(AppState& state, int32_t screenWidth, int32_t screenHeight);

// The pointer of one frame (mouse in pixels): the position handed to the toolkit in interface units,
// and whether the host window's drag begins now. While the toolkit asks for a drag and the left button
// moves, the framework moves the window and the toolkit keeps the previous position.
struct PointerInput {
    float x = 0;
    float y = 0;
    bool beginDrag = false;
};
PointerInput StepPointer(AppState& state, int32_t mouseX, int32_t mouseY, bool leftDown, bool dragSuppressed,
                         bool hostDragRequested);

// Swaps a freshly discovered list in under disksMutex: disksLabel, labelFade 2.0, generation + 1,
// cardScroll clamped to the new list. The selected disk stays selected by its identifier (the first disk
// only when it is gone); each disk that stays keeps its chosen test volume by mount point (its first
// qualifying one when that is gone) and its card's entry time. A list that is the same as the one shown
// (SameDiskList) changes nothing on screen: the records stay, only their free space is refreshed.
void ReplaceDiskList(DiskListState& list, std::vector<Disk> disks);

// "%lu Disk%s": "3 Disks", "1 Disk", "0 Disk".
std::string DiskCountLabel(size_t count);

// The key of the frame from the arrow keys' states (Left, Right, Up, Down) and the typed byte (-1 for
// none): an arrow counts once per press, a later row overrides an earlier one and the typed byte.
int32_t LatchArrowKeys(std::array<bool, 4>& canKeyAgain, const std::array<bool, 4>& arrowDown,
                       int32_t typedKey);

// The wheel amount of the snapshot, handed over once: the snapshot's z becomes 0.
int32_t TakeMouseWheel(entry::MouseSnapshot& mouse);

// One interface frame: skips while skipFrames > 0, else scales by the pixel scale, keeps the inverse
// transform and draws the main window in interface units. Does nothing without a context.
void DrawFrameUi(NVGcontext* nvg, AppState& state, uint32_t width, uint32_t height, float seconds);
