#include "app/settings_saver.h"

#include <mutex>
#include <optional>
#include <utility>

#include "app/settings.h"
#include "common/background_job.h"

struct SettingsSaver::Shared {
    std::mutex mutex;
    // Guarded by mutex: the text to write next (the newest asked for) and its file; whether a job is
    // writing (it takes `pending` until none is left); the last ended save's failure; saves ended.
    std::optional<std::pair<std::string, std::string>> pending;
    bool writing = false;
    std::string failure;
    uint64_t ended = 0;
};

SettingsSaver::SettingsSaver() : m_shared(std::make_shared<Shared>()) {}

void SettingsSaver::save(const std::string& path, std::string text) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->pending.emplace(path, std::move(text));
        if (m_shared->writing) {
            return; // the job under way takes it once its write has ended
        }
        m_shared->writing = true;
    }
    std::shared_ptr<Shared> shared = m_shared;
    const BackgroundJob<bool> job = BackgroundJob<bool>::Start([shared] {
        WriteQueued(shared);
        return true;
    });
    // The handle is dropped: the job holds what it needs. Where no thread could be had it has ended at
    // once, and the save fails with that reason.
    if (job.done() && !job.failure().empty()) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->writing && m_shared->pending) {
            m_shared->pending.reset();
            m_shared->writing = false;
            m_shared->failure = job.failure();
            ++m_shared->ended;
        }
    }
}

std::string SettingsSaver::failure() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->failure;
}

uint64_t SettingsSaver::ended() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->ended;
}

bool SettingsSaver::busy() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->writing;
}

void SettingsSaver::WriteQueued(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::pair<std::string, std::string> next;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!shared->pending) {
                shared->writing = false;
                return;
            }
            next = std::move(*shared->pending);
            shared->pending.reset();
        }
        std::string reason;
        const bool saved = WriteSettingsFile(next.first, next.second, &reason);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->failure = saved ? std::string() : (reason.empty() ? "unknown error" : reason);
        ++shared->ended;
    }
}
