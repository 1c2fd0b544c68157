#pragma once
// The application object: starts the renderer, the vector-graphics context, the widget types, the
// assets and the disk list, turns the framework's input into the toolkit's each frame, and draws one
// interface frame. AppMain (declared by entry/entry.h) builds it, loads the settings and runs it.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/discovery_worker.h"
#include "entry/entry.h"
#include "entry/event.h"
#include "nanovg.h"

class Calvera : public entry::AppI {
public:
    Calvera(); // named "Veltrim", with empty description and url texts
    // For an object whose teardown never ran, the object's part of leaving (see leave): no notification
    // reaches it once it is gone, and nothing still writes into its state.
    ~Calvera() override;

    // Renderer, clear colour, widget types, nanovg context on view 0, assets, start mark; asks the
    // worker for the first discovery. A missing renderer or context does not stop the start-up.
    void init(int32_t argc, const char* const* argv, uint32_t width, uint32_t height) override;
    // One frame on the application thread; false ends the run loop. The second one ends with
    // RunDeferredStartup. While the window is minimised or hidden (entry::isWindowUnseen) it takes the
    // events, draws nothing and waits up to 100 ms for the next event.
    bool update() override;
    // Leaves the program (leave(Leaving::Program)); always 0.
    int32_t teardown() override;

    // Rebuilds the disk list: discovery runs without the lock, the new list is swapped in under
    // disksMutex (ReplaceDiskList). Runs on the discovery worker, asked at the end of init and by the
    // volumes-changed callback.
    void enumerateDisks();

    // What the start-up leaves until the first interface frame is on screen: the results upload's
    // set-up (the TLS library, the UTC offset). Application thread.
    void RunDeferredStartup();

    // While a save panel is open the frame waits for it: the framework's events are taken meanwhile, so
    // that a quit key, the window's close or the end of the main loop is seen. True once the user asked
    // to leave; the panel is then ended, and the next update ends the run loop. Application thread.
    bool TakeEventsWhilePanelOpen();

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
    enum class Leaving {
        Program,    // teardown: the window, the run's test file, the uploads and saves, the renderer
        ObjectOnly, // an object whose teardown never ran: only what reaches into the object
    };
    // Leaving, in its one order: the window goes at once; the run is asked to stop and its test file's
    // removal is under way; the upload under way is given up; unfinished saves leave no temporary file;
    // the callbacks are cleared, running tools killed and the discovery worker stopped; the assets, the
    // context and the renderer end; last, a run still going is waited for (it writes into state). Done
    // once: the destructor after teardown does nothing more.
    void leave(Leaving how);

    bool m_left = false;                         // leave has run
    uint32_t m_updatesBeforeDeferredStartup = 2; // counts down in update; RunDeferredStartup at 0
    bool m_leaveRequested = false;               // seen while a panel was open: the next update returns false
    std::mutex m_enumerateMutex; // one discovery at a time, so an older list never replaces a newer one
    // The test folders already looked at for a test file that a killed run left; enumerateDisks only,
    // under m_enumerateMutex.
    std::set<std::string> m_sweptFolders;
};

// Where the interface stands in a backbuffer of `width` x `height` pixels at `pixelScale` pixels per
// unit: (x, y) is its top-left corner in pixels, (uiWidth, uiHeight) the size it is laid out on in
// interface units, `scale` the pixels per unit it is drawn at. A backbuffer larger than the window's
// interface (full screen) keeps it at its own size (baseWidth x baseHeight) centred on whole pixels; one
// of that size fills it from (0, 0); one smaller in either direction (a window manager gave the window
// less room) shows the whole interface at the largest scale that fits, centred on whole pixels.
struct InterfacePlacement {
    float x = 0, y = 0;
    float uiWidth = 0, uiHeight = 0;
    float scale = 1;
};
InterfacePlacement PlaceInterface(const AppState& state, uint32_t width, uint32_t height, float pixelScale);

// One interface frame: skips while skipFrames > 0, else places the interface (PlaceInterface), scales by
// the placement's scale, keeps the inverse transform and draws the main window in interface units. Does
// nothing without a context.
void DrawFrameUi(NVGcontext* nvg, AppState& state, uint32_t width, uint32_t height, float seconds);
