// The application interface, the registry of applications and the framework's main functions.
// Application thread, except where a comment says otherwise.
#pragma once
#include "bx/allocator.h"
#include "bx/file.h"

#include <cstdint>
#include <functional>
#include <string>

namespace entry {

// An application run by the framework. Constructing one links it at the head of the registry;
// destroying it unlinks it.
class AppI {
public:
    AppI(const char* name, const char* description, const char* url);
    virtual ~AppI();

    AppI(const AppI&) = delete;
    AppI& operator=(const AppI&) = delete;

    // Once before the first update, with the window size the framework has just requested.
    virtual void init(int32_t argc, const char* const* argv, uint32_t width, uint32_t height) = 0;
    // Once after the last update; the result is runApplication's exit code.
    virtual int32_t teardown() = 0;
    // Once per frame; false ends the run.
    virtual bool update() = 0;

    const char* appName() const { return m_name; }
    const char* appDescription() const { return m_description; }
    const char* appUrl() const { return m_url; }
    AppI* nextApp() const { return m_next; }

private:
    friend int32_t frameworkMain(int32_t argc, const char* const* argv);
    AppI* m_next = nullptr;
    const char* m_name;
    const char* m_description;
    const char* m_url;
};

AppI* firstApp();
uint32_t appCount();
// The application chosen to run; null when none is, and never a destroyed one.
AppI* currentApp();

// Runs the framework on the application thread: reader and writer, commands, input and bindings,
// window caption and size, then the chosen application (or AppMain when none is registered) with
// restarts; cleans up and returns the exit code of the last run.
int32_t frameworkMain(int32_t argc, const char* const* argv);

// Sizes and centres window 0 (0 keeps the current width or height), runs init, the update loop and
// teardown. Returns teardown's result.
int32_t runApplication(AppI* app, uint32_t argc, const char* const* argv, int32_t width, int32_t height,
                       bool borderless);

// The size-and-centre steps of runApplication alone.
void resizeAndCenterWindow(int32_t width, int32_t height);

// Size of window 0 as the framework knows it.
uint32_t windowWidth();
uint32_t windowHeight();

// Framework flags (the "graphics" and "exit" commands write them; event polling applies them).
uint32_t& frameworkResetFlags();
uint32_t& frameworkDebugFlags();
bool& exitRequested();
// Name of the application to run next; non-empty ends the update loop.
char* restartRequest();
constexpr uint32_t kRestartRequestSize = 1024;

bx::AllocatorI* sharedAllocator();
bx::AllocatorI* defaultAllocator();
// Null before frameworkMain made them and after its clean-up.
bx::FileReaderI* sharedFileReader();
bx::FileWriterI* sharedFileWriter();

// Native handles of window 0 and the display.
void* nativeWindowHandle();
void* nativeDisplayHandle();

// The volumes-changed callback. Replacing and calling both hold one lock: once
// setVolumesChangedCallback has returned, the previous function is neither running nor called again.
// notifyVolumesChanged may run on any thread. The callback must not call setVolumesChangedCallback, and
// no one may call setVolumesChangedCallback while holding a lock that the callback takes.
void setVolumesChangedCallback(std::function<void()> callback);
void notifyVolumesChanged();

// "<executable dir>/../Resources", resolved; empty when the executable's path is unknown.
std::string resourcesDirectory();
// Changes the working directory to resourcesDirectory(); false (with a message) when it is missing.
bool enterResourcesDirectory();
// In the resources directory: says once, for each package, which linked files it should provide are
// missing (dependencies.txt, written by the build, lists them) and what goes without them.
void reportMissingResources();

} // namespace entry

// Supplied by the application: called by frameworkMain when no application object is registered.
// Constructs the application object, runs it with runApplication and returns that result.
int32_t AppMain(int32_t argc, char** argv);
