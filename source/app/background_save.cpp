#include "app/background_save.h"

#include <system_error>
#include <thread>
#include <utility>

#include "app/assets.h"

std::shared_ptr<BackgroundSave> BackgroundSave::Start(const std::string& path, std::string bytes,
                                                      std::string& reason) {
    auto save = std::make_shared<BackgroundSave>();
    try {
        // Detached: the owner reads the outcome when it comes and never joins, so leaving does not wait
        // for a write stuck in the kernel or in a file system daemon.
        std::thread([save, path, bytes = std::move(bytes)] {
            std::string failure;
            const bool saved = SaveFileContents(path, bytes.data(), bytes.size(), &failure);
            std::lock_guard<std::mutex> lock(save->m_mutex);
            save->m_failure = saved ? std::string() : (failure.empty() ? "unknown error" : failure);
            save->m_done = true;
        }).detach();
    } catch (const std::system_error& e) {
        reason = std::string("no thread to write with (") + e.what() + ")";
        return nullptr;
    }
    return save;
}

std::optional<std::string> BackgroundSave::outcome() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_done) {
        return std::nullopt;
    }
    return m_failure;
}
