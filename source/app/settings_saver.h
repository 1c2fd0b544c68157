#pragma once
// The settings file's saves, off the thread that draws frames: the user's folder may be on a disk that is
// slow or stalled (a run may be writing to that very volume), and a click must not wait on it. The saves
// run on a background job (common/background_job.h); texts asked for while one is being written keep only
// the newest: the write under way ends, then the newest text is written, once. Leaving never waits for a
// save: one still under way is abandoned, and the whole-file write (SaveFileContents) leaves either the old
// file or the new one, never a half-written one.

#include <cstdint>
#include <memory>
#include <string>

class SettingsSaver {
public:
    SettingsSaver();

    // Queues `text` for the file `path` and returns at once; a text queued earlier and not yet being
    // written is dropped. Any thread.
    void save(const std::string& path, std::string text);
    // Why the last save that ended failed, for the screen ("the folder is read-only"); empty when it was
    // written or none has ended. Any thread; never waits on a save.
    std::string failure() const;
    // Saves ended so far (written or failed), and whether one is under way or queued. Any thread.
    uint64_t ended() const;
    bool busy() const;

private:
    struct Shared;
    // On the job: writes the queued texts, the newest each time, until none is left.
    static void WriteQueued(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> m_shared; // shared with the job that writes
};
