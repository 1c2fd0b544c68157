#include "dialogs/file_dialogs.h"

#include "common/program_runner.h"
#include "common/text_helpers.h"
#include "entry/main_thread.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex s_handOverMutex; // guards s_customHandOver and s_waitCheck
FileDialogHandOver s_customHandOver;
FileDialogWaitCheck s_waitCheck;

bool RunOnMainThread(const std::function<void()>& task) {
    FileDialogHandOver handOver;
    {
        std::lock_guard<std::mutex> lock(s_handOverMutex);
        handOver = s_customHandOver;
    }
    if (handOver)
        return handOver(task);
    return entry::runOnMainThreadSync(task);
}

// Whether the program that shows the panel is still wanted: not once the program is ending (the main
// loop has ended: the window or display is gone, or a signal asked it to end), nor once the waiting
// thread's own check says the user asked to leave.
bool PanelStillWanted() {
    if (entry::isMainThreadEnding())
        return false;
    FileDialogWaitCheck check;
    {
        std::lock_guard<std::mutex> lock(s_handOverMutex);
        check = s_waitCheck;
    }
    return !check || check();
}

bool NotInstalled(int startError) {
    return startError == ENOENT || startError == EACCES || startError == ENOTDIR;
}

// Starts the first installed dialog program on the main thread and waits for its answer on the calling
// thread, so the main loop keeps serving the window, its signals and its display meanwhile. Leaving ends
// the panel at once (its whole process group) and gives the empty text, also when it had just answered:
// nothing is saved once the user asked to leave. The answer is the printed text without its final
// newline, and empty unless the program exited with 0. A failed pipe or fork shows nothing: a cancel is
// the honest answer.
std::string ShowDialog(const std::vector<std::vector<std::string>>& programs) {
    StartedProgram started;
    const bool handedOver = RunOnMainThread([&] {
        for (const auto& argv : programs) {
            // No shell, no time limit (the user answers it); a group of its own, ended whole on leaving.
            started = StartProgram(argv, /*ownGroup=*/true, /*noInput=*/true);
            if (started.pid > 0 || !NotInstalled(started.startError))
                return;
        }
    });
    if (!handedOver || started.pid <= 0) {
        // Closes what a refused hand-over may have left; a panel it did start is not waited for (its answer
        // would be dropped): it is killed with its process group at once and reaped.
        FinishProgram(started, 0, [] { return false; });
        return {};
    }
    ProgramRun run = FinishProgram(started, 0, PanelStillWanted);
    if (run.cancelled || run.exitStatus != 0 || !PanelStillWanted())
        return {};
    if (!run.output.empty() && run.output.back() == '\n')
        run.output.pop_back();
    return std::move(run.output);
}

} // namespace

void SetFileDialogHandOver(FileDialogHandOver handOver) {
    std::lock_guard<std::mutex> lock(s_handOverMutex);
    s_customHandOver = std::move(handOver);
}

void SetFileDialogWaitCheck(FileDialogWaitCheck check) {
    std::lock_guard<std::mutex> lock(s_handOverMutex);
    s_waitCheck = std::move(check);
}

std::string CleanSuggestedFileName(const std::string& name) {
    std::string clean = name;
    for (char& c : clean) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f)
            c = '_';
    }
    return clean;
}

std::string ShowSaveFileDialog(const std::string& suggestedName) {
    // The working directory is the resources folder, so the suggestion is made absolute in the home folder.
    const std::string suggested = HomeFolder() + "/" + CleanSuggestedFileName(suggestedName);
    return ShowDialog(
        {{"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=" + suggested},
         {"kdialog", "--getsavefilename", suggested}});
}

std::string ShowOpenFileDialog() {
    const std::string start = HomeFolder() + "/";
    return ShowDialog(
        {{"zenity", "--file-selection", "--filename=" + start}, {"kdialog", "--getopenfilename", start}});
}
