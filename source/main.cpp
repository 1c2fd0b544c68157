// Veltrim's program entry: the platform's main loop, and the application entry that the framework
// calls on the application thread.
#include <malloc.h>

#include <cstdint>
#include <cstdio>

#include "app/application.h"
#include "app/program_help.h"
#include "app/settings.h"
#include "bx/startup_trace.h"
#include "common/app_clock.h"
#include "entry/entry.h"
#include "entry/window.h"

int32_t AppMain(int32_t argc, char** argv) {
    Calvera app;
    SetActiveApplication(&app);
    // Before any window change: the scale and theme of the settings file hold from the first frame.
    LoadSettings(app.state);
    // A scale whose window would not fit on the screen leaves part of the interface out of reach.
    FitGuiScaleToScreen(app.state, entry::mainScreenWidth(), entry::mainScreenHeight());
    bx::traceStartup("settings loaded");
    const std::array<int32_t, 2> size = InitialWindowSize(app.state);
    return entry::runApplication(&app, uint32_t(argc), argv, size[0], size[1], true);
}

int main(int argc, char** argv) {
    bx::traceStartup("main");
    // glibc's heap trimming makes software-rendered frames several times slower.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Each pass's line reaches a log file or pipe when it is printed, not only when the program ends
    // (and not at all when it is killed).
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return entry::runMainLoop(argc, argv, ProgramHelpText());
}
