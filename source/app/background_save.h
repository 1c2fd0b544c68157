#pragma once
// A whole-file save (SaveFileContents) on a background job (common/background_job.h), for saves to a place
// the user chose: that place may be a slow or stuck USB disk or a file system daemon, and the thread that
// draws frames must not wait on it. The owner polls for the outcome and never waits for the job; a save
// still under way when the program leaves is abandoned with it, and leaves no half-written file (see
// SaveFileContents and RemoveUnfinishedSaves).

#include <memory>
#include <optional>
#include <string>

#include "common/background_job.h"

class BackgroundSave {
public:
    // Starts the save of a copy of `bytes` to `path`; nullptr, with `reason` set, when no thread can be had.
    static std::shared_ptr<BackgroundSave> Start(const std::string& path, std::string bytes,
                                                 std::string& reason);

    // The outcome once the save has ended: an empty text for a saved file, else why it failed in the words
    // shown after "Export failed: ". Nothing while the save is under way. Never waits on the save.
    std::optional<std::string> outcome() const;

private:
    BackgroundJob<std::string> m_job; // its result: the failure's words, empty for a saved file
};
