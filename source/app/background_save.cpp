/*
 * The job's result carries the save's own failure, while the job's failure text covers the job
 * itself; outcome reports whichever applies.
 */
#include "app/background_save.h"

#include <utility>

#include "app/assets.h"

std::shared_ptr<BackgroundSave> BackgroundSave::Start(const std::string& path, std::string bytes,
                                                      std::string& reason) {
    auto save = std::make_shared<BackgroundSave>();
    save->m_job = BackgroundJob<std::string>::Start([path, bytes = std::move(bytes)] {
        std::string failure;
        if (SaveFileContents(path, bytes.data(), bytes.size(), &failure)) {
            return std::string();
        }
        // An empty result stands for a saved file, so a failure without words gets some here.
        return failure.empty() ? std::string("unknown error") : failure;
    });
    // A quick save may be done already, so done alone is no failure to start.
    if (save->m_job.done() && !save->m_job.failure().empty()) {
        reason = save->m_job.failure();
        return nullptr;
    }
    return save;
}

std::optional<std::string> BackgroundSave::outcome() const {
    if (!m_job.done()) {
        return std::nullopt;
    }
    if (std::optional<std::string> failure = m_job.result()) {
        return failure;
    }
    return m_job.failure();
}
