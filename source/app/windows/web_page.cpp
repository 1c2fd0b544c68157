// Opening a page of the results site in the desktop's browser. Application thread; the opener runs as a
// background job.
#include "app/windows/windows.h"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "common/background_job.h"
#include "common/program_runner.h"
#include "common/report.h"

namespace {

constexpr const char* kUrlOpener = "xdg-open";

// True when the program is an executable file in one of PATH's folders (an empty entry is the
// current folder, as the shell has it).
bool FoundOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        const std::string candidate =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

} // namespace

std::vector<std::string> WebPageCommand(const std::string& url) {
    return {kUrlOpener, url};
}

bool OpenWebPage(const std::string& url) {
    // Only the site's own HTTPS addresses are opened; anything else could reach the opener as an option.
    if (url.rfind("https://", 0) != 0) {
        UserNotice("Not opening \"%s\": only https:// addresses are opened", url.c_str());
        return false;
    }
    if (!FoundOnPath(kUrlOpener)) {
        UserNotice("Cannot open %s: %s was not found (it comes with the xdg-utils package)", url.c_str(),
                   kUrlOpener);
        return false;
    }
    // The opener may wait for the browser: it runs as a background job that reaps it, with no terminal
    // input or output, so the interface never waits for it (nor does leaving: see the job's header).
    const BackgroundJob<bool> opening = BackgroundJob<bool>::Start([command = WebPageCommand(url)] {
        const ProgramRun run = RunProgram(command, 0, /*noInput=*/true, /*noErrorOutput=*/true);
        if (!run.started) {
            UserNotice("Cannot start %s for %s (error %d)", command[0].c_str(), command[1].c_str(),
                       run.startError);
        }
        return run.started;
    });
    if (!opening.started()) {
        UserNotice("Cannot open %s: %s", url.c_str(), opening.failure().c_str());
        return false;
    }
    return true;
}
