/*
 * Runs the program from start to end and holds the state its parts share. Applications link
 * themselves into a list as they are constructed; frameworkMain sets up files, commands and input,
 * sorts that list, picks an application and runs it through init, update and teardown. A non-empty
 * restart request ends a run and becomes the search text for the next pick, while an empty one
 * ends the loop and starts the cleanup. Helpers for finding the resources directory and for
 * reporting missing files stand beside this and are not called by frameworkMain.
 */
#include "entry/entry.h"

#include "bgfx/bgfx.h"
#include "bx/debug.h"
#include "bx/string.h"
#include "entry/entry_p.h"
#include "entry/file_access.h"
#include "entry/window.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace entry {

namespace {

// Framework globals: application thread only (the volumes-changed callback has its own lock).
AppI* s_firstApp = nullptr;
uint32_t s_appCount = 0;
AppI* s_currentApp = nullptr;
// Empty means no restart is wanted. Any text stops the loop in runApplication after the current
// update and names the next application.
char s_restartRequest[kRestartRequestSize] = {};
// Size after scaling by windowScaleFactor() when set through sizeWindow; setWindowSize stores its
// values as given.
uint32_t s_windowWidth = 800;
uint32_t s_windowHeight = 600;
uint32_t s_resetFlags = 0;
uint32_t s_debugFlags = 0;
bool s_exitRequested = false;
bx::FileReaderI* s_fileReader = nullptr;
bx::FileWriterI* s_fileWriter = nullptr;

// Guards the stored volumes-changed function while it is replaced and while it runs.
std::mutex& volumesMutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& volumesCallback() {
    static std::function<void()> f;
    return f;
}

// Static initialisation: the allocator exists before anything that allocates through it, and the
// callback store before anything that could call it.
struct FrameworkStatics {
    // Function-local statics are built at their first call, so calling each one here fixes that
    // moment to this file's static initialisation at the latest.
    FrameworkStatics() {
        sharedAllocator();
        volumesMutex();
        volumesCallback();
    }
} s_frameworkStatics;

// Computed in float because the sizes are unsigned: a 1920 wide window on a 1280 wide screen gives
// 640 - 960 = -320, where unsigned subtraction would wrap. An 800 wide window on a 1920 wide
// screen starts at 560.
void centreWindow() {
    const int32_t x = int32_t(float(mainScreenWidth()) * 0.5f - float(s_windowWidth) * 0.5f);
    const int32_t y = int32_t(float(mainScreenHeight()) * 0.5f - float(s_windowHeight) * 0.5f);
    moveWindowTo(0, x, y);
}

// Zero keeps that side's stored size and doesn't scale it again, so restarts, which pass 0 and 0,
// don't grow the window. A width of 1280 at scale 1.5 is stored as 1920.
void sizeWindow(int32_t width, int32_t height) {
    const float scale = windowScaleFactor();
    if (width != 0) {
        s_windowWidth = uint32_t(float(width) * scale);
    }
    if (height != 0) {
        s_windowHeight = uint32_t(float(height) * scale);
    }
}

} // namespace

AppI::AppI(const char* name, const char* description, const char* url)
    : m_name(name != nullptr ? name : ""), m_description(description != nullptr ? description : ""),
      m_url(url != nullptr ? url : "") {
    // Puts the new application at the front. The list head is a constant-initialised pointer, so
    // static applications in other source files can register whatever the order of static
    // initialisation.
    m_next = s_firstApp;
    s_firstApp = this;
    ++s_appCount;
}

AppI::~AppI() {
    // Walks the links rather than the nodes, so taking out the first application and one in the
    // middle are the same assignment. The count drops only if the object was found.
    for (AppI** link = &s_firstApp; *link != nullptr; link = &(*link)->m_next) {
        if (*link == this) {
            *link = m_next;
            --s_appCount;
            break;
        }
    }
    // Nothing may keep pointing at a destroyed application (the "app" command reads currentApp).
    if (s_currentApp == this) {
        s_currentApp = nullptr;
    }
}

AppI* firstApp() {
    return s_firstApp;
}
uint32_t appCount() {
    return s_appCount;
}
AppI* currentApp() {
    return s_currentApp;
}
void setCurrentApp(AppI* app) {
    s_currentApp = app;
}

void setWindowSize(uint32_t width, uint32_t height) {
    s_windowWidth = width;
    s_windowHeight = height;
}

uint32_t windowWidth() {
    return s_windowWidth;
}
uint32_t windowHeight() {
    return s_windowHeight;
}
// Returned by reference so that applyFlagOption can change the stored flags in place.
uint32_t& frameworkResetFlags() {
    return s_resetFlags;
}
uint32_t& frameworkDebugFlags() {
    return s_debugFlags;
}
bool& exitRequested() {
    return s_exitRequested;
}
char* restartRequest() {
    return s_restartRequest;
}

bx::AllocatorI* defaultAllocator() {
    static bx::DefaultAllocator allocator;
    return &allocator;
}

bx::AllocatorI* sharedAllocator() {
    return defaultAllocator();
}

bx::FileReaderI* sharedFileReader() {
    return s_fileReader;
}
bx::FileWriterI* sharedFileWriter() {
    return s_fileWriter;
}

void* nativeWindowHandle() {
    return nativeWindowOf(0);
}
void* nativeDisplayHandle() {
    return nativeDisplay();
}

void setVolumesChangedCallback(std::function<void()> callback) {
    std::function<void()> previous;
    {
        // notifyVolumesChanged runs the function under this same lock, so the swap waits for a
        // running call, and after it the old function isn't started again.
        std::lock_guard<std::mutex> lock(volumesMutex());
        previous = std::move(volumesCallback());
        volumesCallback() = std::move(callback);
    }
    // The previous function is destroyed outside the lock: its captures may do anything.
}

void notifyVolumesChanged() {
    // The lock is held during the call, so the function must not call setVolumesChangedCallback or
    // this function: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(volumesMutex());
    if (volumesCallback()) {
        volumesCallback()();
    }
}

std::string resourcesDirectory() {
    // An empty variable counts as unset and falls through to the path beside the program.
    if (const char* env = std::getenv("VELTRIM_RESOURCES_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    char exe[PATH_MAX];
    // readlink doesn't write a terminator, so one byte is held back for the zero added below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        return {};
    }
    exe[n] = '\0';
    std::string dir(exe);
    // Cuts off the file name: /opt/app/bin/tool becomes /opt/app/bin, and the result is
    // /opt/app/bin/../Resources.
    dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    return dir + "/../Resources";
}

// Changes the working directory of the whole process, so relative paths used afterwards resolve
// inside the resources directory.
bool enterResourcesDirectory() {
    const std::string dir = resourcesDirectory();
    if (dir.empty() || ::chdir(dir.c_str()) != 0) {
        bx::debugPrintf("Veltrim cannot start: its resources directory \"%s\" is missing. Build the program "
                        "with `make build` (the build makes the Resources directory beside bin/) and start "
                        "it from the build folder.\n",
                        dir.c_str());
        return false;
    }
    return true;
}

// Groups unreadable files by package, so each package gives one message however many of its files
// are missing. The listing and the paths in it are relative to the working directory. If the
// listing can't be opened, nothing is reported.
void reportMissingResources() {
    std::ifstream listing("dependencies.txt");
    // Package -> its missing files and what goes without them, in the listing's order.
    std::vector<std::pair<std::string, std::pair<std::vector<std::string>, std::string>>> missing;
    std::string line;
    while (std::getline(listing, line)) {
        // A line is path, package and consequence, separated by tabs. Lines with fewer than two
        // tabs are skipped, and further tabs stay in the consequence.
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(0, tab1);
        if (::access(path.c_str(), R_OK) == 0) {
            continue;
        }
        const std::string package = line.substr(tab1 + 1, tab2 - tab1 - 1);
        auto it =
            std::find_if(missing.begin(), missing.end(), [&](const auto& m) { return m.first == package; });
        if (it == missing.end()) {
            // The consequence is taken from the package's first missing file; later lines add only
            // their path.
            missing.push_back({package, {{}, line.substr(tab2 + 1)}});
            // push_back may move the elements, so the iterator is taken anew.
            it = missing.end() - 1;
        }
        it->second.first.push_back(path);
    }
    for (const auto& [package, entry] : missing) {
        std::string files;
        for (size_t i = 0; i < entry.first.size(); ++i) {
            // Joins the names as in a sentence: "a", "a and b", "a, b and c".
            files += (i == 0 ? "" : i + 1 == entry.first.size() ? " and " : ", ") + entry.first[i];
        }
        bx::debugPrintf("Veltrim is missing %s (from the Debian package %s), so %s. Install it with `sudo "
                        "apt-get install %s`, or run scripts/install-deps.sh, which installs all Veltrim "
                        "needs.\n",
                        files.c_str(), package.c_str(), entry.second.c_str(), package.c_str());
    }
}

// One whole run of an application. The window gets its size and place before init, which receives
// the stored, scaled size and not the width and height passed in.
int32_t runApplication(AppI* app, uint32_t argc, const char* const* argv, int32_t width, int32_t height,
                       bool borderless) {
    sizeWindow(width, height);
    if (borderless) {
        makeWindowBorderless(0);
    }
    resizeWindow(0, s_windowWidth, s_windowHeight);
    centreWindow();

    app->init(int32_t(argc), argv, s_windowWidth, s_windowHeight);
    bgfx::frame(false);
    // update() comes first in the condition, so it runs at least once, and a restart requested
    // during it takes effect as soon as it returns.
    while (app->update() && s_restartRequest[0] == '\0') {
    }
    // Called only when the program is really leaving, not between two runs, and while the
    // application is still set up.
    if (s_restartRequest[0] == '\0') {
        applicationLeaving();
    }
    const int32_t result = app->teardown();
    // The callback may refer to the application object, which ends with this run.
    setVolumesChangedCallback(nullptr);
    return result;
}

void resizeAndCenterWindow(int32_t width, int32_t height) {
    sizeWindow(width, height);
    resizeWindow(0, s_windowWidth, s_windowHeight);
    centreWindow();
}

int32_t frameworkMain(int32_t argc, const char* const* argv) {
    s_fileReader = frameworkNew<FileReader>();
    s_fileWriter = frameworkNew<FileWriter>();

    // The order matters: commands need the registry, and the bindings are added once input exists.
    createCommandRegistry();
    registerFrameworkCommands();

    createInput();
    addKeyBindings("bindings", frameworkBindings());

    // Window title: the program file's base name, without directory and from the first dot on.
    char title[1024] = {};
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
        std::string_view name(argv[0]);
        if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
            name.remove_prefix(slash + 1);
        }
        // With no dot, find returns npos and substr keeps the whole name. "/usr/bin/tool.debug"
        // gives the title "tool".
        name = name.substr(0, name.find('.'));
        bx::strCopy(title, sizeof(title), name);
    }
    setWindowCaption(0, title);
    resizeWindow(0, 800, 600);

    // Construction order depends on linking, so the list is sorted by name to make the default
    // application and the "next" and "prev" order predictable.
    if (s_appCount > 1) {
        std::vector<AppI*, FrameworkAllocator<AppI*>> apps;
        for (AppI* app = s_firstApp; app != nullptr; app = app->m_next) {
            apps.push_back(app);
        }
        std::sort(apps.begin(), apps.end(),
                  [](const AppI* a, const AppI* b) { return std::strcmp(a->appName(), b->appName()) < 0; });
        // Rebuilds the links from the sorted array; the last one must become null or the list
        // would not end.
        for (size_t i = 0; i < apps.size(); ++i) {
            apps[i]->m_next = i + 1 < apps.size() ? apps[i + 1] : nullptr;
        }
        s_firstApp = apps.front();
    }

    // The last argument serves as the first search text, and argc >= 2 keeps the program's own
    // name out of it. Text that matches no application is ignored.
    std::string search = argc >= 2 && argv[argc - 1] != nullptr ? argv[argc - 1] : "";
    int32_t result = 0;
    for (;;) {
        AppI* selected = nullptr;
        if (!search.empty()) {
            for (AppI* app = s_firstApp; app != nullptr; app = app->m_next) {
                // A part of the name is enough, in either case, and the first match in list order
                // wins.
                if (bx::strFindI(app->appName(), search)) {
                    selected = app;
                    break;
                }
            }
        }
        // Cleared before each run: a request left over from the last one would stop the new
        // application after a single update and restart it endlessly. The text is already copied
        // into search.
        s_restartRequest[0] = '\0';

        if (s_appCount == 0) {
            result = AppMain(argc, const_cast<char**>(argv));
        } else {
            // A match wins, then the application already current, then the first in the list.
            if (selected != nullptr) {
                s_currentApp = selected;
            } else if (s_currentApp == nullptr) {
                s_currentApp = s_firstApp;
            }
            result = runApplication(s_currentApp, uint32_t(argc), argv, 0, 0, false);
        }

        if (s_restartRequest[0] == '\0') {
            break;
        }
        search = s_restartRequest;
    }

    setCurrentDirectory("");
    // Cleanup runs against the setup order: bindings go before input, and input before the command
    // registry.
    removeKeyBindings("bindings");
    destroyInput();
    destroyCommandRegistry();
    // The pointer is held as its interface, so it is cast back to the type frameworkNew created
    // before it is destroyed.
    frameworkDelete(static_cast<FileReader*>(s_fileReader));
    s_fileReader = nullptr;
    frameworkDelete(static_cast<FileWriter*>(s_fileWriter));
    s_fileWriter = nullptr;
    return result;
}

} // namespace entry

// Used only when the program supplies no application entry of its own.
__attribute__((weak)) int32_t AppMain(int32_t, char**) {
    BX_TRACE("No application is registered and the program has no application entry.\n");
    return 1;
}
