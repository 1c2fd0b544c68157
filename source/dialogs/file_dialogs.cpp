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

std::mutex s_handOverMutex; // guards s_customHandOver
FileDialogHandOver s_customHandOver;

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

enum class SpawnResult { NotInstalled, Ran };

// Runs the dialog program (no shell, no time limit: the user answers it) and waits for it. `output` is
// the printed text without its final newline, and empty unless the program exited with 0.
SpawnResult RunDialogProgram(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    ProgramRun run = RunProgram(argv, 0, /*noInput=*/true);
    if (!run.started) {
        const int err = run.startError;
        // A failed pipe or fork shows nothing: a cancel is the honest answer.
        return (err == ENOENT || err == EACCES || err == ENOTDIR) ? SpawnResult::NotInstalled
                                                                  : SpawnResult::Ran;
    }
    if (run.exitStatus != 0)
        return SpawnResult::Ran;
    if (!run.output.empty() && run.output.back() == '\n')
        run.output.pop_back();
    output = std::move(run.output);
    return SpawnResult::Ran;
}

// Tries each program in turn until one is installed; its answer is the result.
std::string ShowDialog(const std::vector<std::vector<std::string>>& programs) {
    std::string path;
    const bool ran = RunOnMainThread([&] {
        for (const auto& argv : programs) {
            if (RunDialogProgram(argv, path) == SpawnResult::Ran)
                return;
        }
    });
    return ran ? path : std::string();
}

} // namespace

void SetFileDialogHandOver(FileDialogHandOver handOver) {
    std::lock_guard<std::mutex> lock(s_handOverMutex);
    s_customHandOver = std::move(handOver);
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
