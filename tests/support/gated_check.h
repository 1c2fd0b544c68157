// A gate that holds back work on another thread (a volume's check, as a slow disk would hold it) until
// the test lets it through with the answer the work is to give.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace vt_test_support {

struct GatedCheck {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::string refusal; // what the held work answers: empty for "can be tested"

    // Opens the gate for good, with `answer` for every call held now or later.
    void let(const std::string& answer) {
        std::lock_guard<std::mutex> lock(mutex);
        refusal = answer;
        open = true;
        opened.notify_all();
    }
    // Called by the held work: waits until the gate is open, then gives the answer it was let with.
    std::string waitUntilLet() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return open; });
        return refusal;
    }
};

} // namespace vt_test_support
