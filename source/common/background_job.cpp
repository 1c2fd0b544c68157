#include "common/background_job.h"

#include <system_error>
#include <thread>

namespace background_job_detail {

bool StartDetached(std::function<void()> body, std::string& failure) {
    try {
        // Detached, never joined: see the header on leaving.
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        failure = std::string("no thread to run the job on (") + e.what() + ")";
        return false;
    }
    return true;
}

} // namespace background_job_detail
