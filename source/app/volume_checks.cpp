#include "app/volume_checks.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "common/background_job.h"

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

    // Starts a check of `folder` at the current size as a background job (never waited for: see
    // common/background_job.h on leaving). Mutex held.
    void start(const std::string& folder, FolderCheck& entry) {
        if (ended) {
            return;
        }
        entry.running = true;
        entry.runningBytes = bytes;
        entry.again = false;
        ++running;
        ++checksRun;
        // Outside the mutex: the check is the call that may wait on the disk. What it ends with is handed
        // in from its own thread, so that a check asked again starts at once after it.
        const BackgroundJob<TestFolderAnswer> job = BackgroundJob<TestFolderAnswer>::Start(
            [run = check, folder, size = bytes] { return run(folder, size); },
            [self = shared_from_this(), folder, size = bytes](const BackgroundJob<TestFolderAnswer>& done) {
                self->finish(folder, size, AnswerOf(folder, done));
            });
        if (!job.started()) {
            // No thread to be had: the answer says so rather than "being checked" for ever.
            entry.running = false;
            --running;
            entry.answered = true;
            entry.answeredBytes = bytes;
            entry.answer = AnswerOf(folder, job);
        }
    }

    // The check's answer, or why there is none (a check that threw, no thread to check on).
    static TestFolderAnswer AnswerOf(const std::string& folder, const BackgroundJob<TestFolderAnswer>& job) {
        if (std::optional<TestFolderAnswer> answer = job.result()) {
            return std::move(*answer);
        }
        return TestFolderAnswer{"The folder " + folder + " could not be checked: " + job.failure(), {}};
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
        const bool answeredNow = entry.answered && entry.answeredBytes == bytes;
        if (entry.running) {
            // A check under way may have begun before what this discovery saw: once more after it, as
            // recheck does (one for another size is asked again when it is read).
            if (answeredNow || entry.runningBytes == bytes) {
                entry.again = true;
            }
        } else if (answeredNow) {
            s.start(folder, entry);
        } // else asked anew when it is read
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

std::string NotAnsweringRefusal(const Volume& volume) {
    return "The file system at " + volume.path + " does not answer: it can be tested once it does";
}

std::optional<TestFolderAnswer> VolumeTestChecks::answer(const Volume& volume) {
    if (!volume.fileSystemAnswered) {
        return TestFolderAnswer{NotAnsweringRefusal(volume), {}};
    }
    return answer(volume.resolvedPath);
}

std::optional<std::string> VolumeTestChecks::refusal(const Volume& volume) {
    std::optional<TestFolderAnswer> found = answer(volume);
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
