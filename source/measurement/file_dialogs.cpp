#include "measurement/file_dialogs.h"

#ifdef VELTRIM_HAVE_MAIN_THREAD_QUEUE
#include "entry/main_thread.h"
#endif

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

extern char** environ;

namespace {

std::mutex handOverMutex; // guards customHandOver
FileDialogHandOver customHandOver;

bool RunOnMainThread(const std::function<void()>& task) {
    FileDialogHandOver handOver;
    {
        std::lock_guard<std::mutex> lock(handOverMutex);
        handOver = customHandOver;
    }
    if (handOver)
        return handOver(task);
#ifdef VELTRIM_HAVE_MAIN_THREAD_QUEUE
    return entry::runOnMainThreadSync(task);
#else
    task(); // no window layer in this build: the dialog is a process of its own and runs from here
    return true;
#endif
}

enum class SpawnResult { NotInstalled, Ran };

// Starts the program with the arguments (no shell), reads its standard output to the end and waits for
// it. `output` is the printed text without its final newline, and empty unless the program exited with 0.
SpawnResult RunDialogProgram(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return SpawnResult::Ran; // nothing can be shown; a cancel is the honest answer

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return (err == ENOENT || err == EACCES || err == ENOTDIR) ? SpawnResult::NotInstalled
                                                                  : SpawnResult::Ran;
    }

    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return SpawnResult::Ran;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    output = text;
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
    std::lock_guard<std::mutex> lock(handOverMutex);
    customHandOver = std::move(handOver);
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

std::string HomeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home == "/" ? std::string() : home;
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
