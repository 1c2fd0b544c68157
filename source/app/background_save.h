#pragma once
// A whole-file save (SaveFileContents) on a thread of its own, for saves to a place the user chose: that
// place may be a slow or stuck USB disk or a file system daemon, and the thread that draws frames must not
// wait on it. The owner polls for the outcome and never waits for the thread; a save stuck when the program
// leaves is given up with it (the thread holds the only copy of what it needs).

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BackgroundSave {
public:
    // Starts the save of a copy of `bytes` to `path`; nullptr, with `reason` set, when no thread can be had.
    static std::shared_ptr<BackgroundSave> Start(const std::string& path, std::string bytes,
                                                 std::string& reason);

    // The outcome once the save has ended: an empty text for a saved file, else why it failed in the words
    // shown after "Export failed: ". Nothing while the save is under way. Never waits on the save.
    std::optional<std::string> outcome();

private:
    std::mutex m_mutex;
    bool m_done = false;   // guarded by m_mutex
    std::string m_failure; // guarded by m_mutex; set once, with m_done
};
