#include "app/volume_checks.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// One folder's last answer and its check.
struct FolderCheck {
    bool answered = false;      // `answer` holds the result of a check
    uint64_t answeredBytes = 0; // the size that check was for
    TestFolderAnswer answer;
    bool running = false;      // a check of this folder is under way
    uint64_t runningBytes = 0; // for this size
    bool again = false;        // asked again while it ran: one more check after it
};

} // namespace

// The record the owner and the checks' threads share. Every field is guarded by `mutex`.
struct VolumeTestChecks::Shared : std::enable_shared_from_this<VolumeTestChecks::Shared> {
    std::mutex mutex;
    std::condition_variable settled; // signalled whenever a check ends
    CheckFunction check;             // copied by each check as it starts
    uint64_t bytes = 0;
    uint64_t discoveries = UINT64_MAX; // none seen yet
    std::map<std::string, FolderCheck> folders;
    bool ended = false; // the owner is gone: no check starts, answers are dropped
    uint64_t checksRun = 0;
    int running = 0;

    // Starts a check of `folder` at the current size on a thread of its own. Mutex held.
    void start(const std::string& folder, FolderCheck& entry) {
        if (ended) {
            return;
        }
        entry.running = true;
        entry.runningBytes = bytes;
        entry.again = false;
        ++running;
        ++checksRun;
        try {
            std::thread([self = shared_from_this(), run = check, folder, size = bytes] {
                // Outside the mutex: this is the call that may wait on the disk.
                TestFolderAnswer answer = run(folder, size);
                self->finish(folder, size, std::move(answer));
            }).detach();
        } catch (const std::system_error& e) {
            // No thread to be had: the answer says so rather than "being checked" for ever.
            entry.running = false;
            --running;
            entry.answered = true;
            entry.answeredBytes = bytes;
            entry.answer =
                TestFolderAnswer{"The folder " + folder + " could not be checked: " + e.what(), {}};
        }
    }

    // A check's thread hands its answer in.
    void finish(const std::string& folder, uint64_t size, TestFolderAnswer answer) {
        std::lock_guard<std::mutex> lock(mutex);
        FolderCheck& entry = folders[folder];
        entry.running = false;
        --running;
        entry.answered = true;
        entry.answeredBytes = size;
        entry.answer = std::move(answer);
        if (entry.again) {
            start(folder, entry);
        }
        settled.notify_all();
    }
};

VolumeTestChecks::VolumeTestChecks()
    : VolumeTestChecks([](const std::string& folder, uint64_t bytes) {
          return CheckTestFolderSpace(folder, bytes, SuperblockReads::Skipped);
      }) {}

VolumeTestChecks::VolumeTestChecks(CheckFunction check) : m_shared(std::make_shared<Shared>()) {
    m_shared->check = std::move(check);
}

VolumeTestChecks::~VolumeTestChecks() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->ended = true;
}

void VolumeTestChecks::keepCurrent(uint64_t discoveries, uint64_t bytes) {
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.bytes = bytes;
    if (s.discoveries == discoveries) {
        return;
    }
    const bool first = s.discoveries == UINT64_MAX;
    s.discoveries = discoveries;
    if (first) {
        return;
    }
    for (auto& [folder, entry] : s.folders) {
        if (!entry.answered || entry.answeredBytes != bytes) {
            continue; // asked anew when it is read
        }
        if (entry.running) {
            entry.again = true;
        } else {
            s.start(folder, entry);
        }
    }
}

std::optional<TestFolderAnswer> VolumeTestChecks::answer(const std::string& folder) {
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    FolderCheck& entry = s.folders[folder];
    if (entry.answered && entry.answeredBytes == s.bytes) {
        return entry.answer;
    }
    if (!entry.running) {
        s.start(folder, entry);
    } else if (entry.runningBytes != s.bytes) {
        entry.again = true; // the check under way is for another size
    }
    return std::nullopt;
}

std::optional<std::string> VolumeTestChecks::refusal(const std::string& folder) {
    std::optional<TestFolderAnswer> found = answer(folder);
    if (!found) {
        return std::nullopt;
    }
    return std::move(found->refusal);
}

void VolumeTestChecks::recheck(const std::string& folder) {
    Shared& s = *m_shared;
    std::lock_guard<std::mutex> lock(s.mutex);
    FolderCheck& entry = s.folders[folder];
    if (entry.running) {
        entry.again = true; // it may have begun before what made the caller ask
    } else {
        s.start(folder, entry);
    }
}

void VolumeTestChecks::useCheck(CheckFunction check) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->check = std::move(check);
}

uint64_t VolumeTestChecks::bytes() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->bytes;
}

uint64_t VolumeTestChecks::checksRun() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->checksRun;
}

bool VolumeTestChecks::waitUntilIdle(std::chrono::milliseconds limit) const {
    Shared& s = *m_shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.settled.wait_for(lock, limit, [&s] { return s.running == 0; });
}
