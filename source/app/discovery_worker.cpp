/*
 * One thread sleeps on m_wake until request sets m_pending or stop sets m_stopping, and runs m_job
 * with the mutex released.
 */
#include "app/discovery_worker.h"

void DiskDiscoveryWorker::start(std::function<void()> work) {
    if (m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = false;
        m_stopping = false;
    }
    m_job = std::move(work);
    m_thread = std::thread([this] { loop(); });
}

void DiskDiscoveryWorker::request() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_pending = true;
    }
    m_wake.notify_one();
}

void DiskDiscoveryWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DiskDiscoveryWorker::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The predicate also catches a request made before this wait began, whose notify woke
        // nobody.
        m_wake.wait(lock, [this] { return m_pending || m_stopping; });
        if (m_stopping) {
            return;
        }
        // Cleared before the job runs: three requests during it set the flag again and cause one
        // more run.
        m_pending = false;
        lock.unlock();
        m_job();
        lock.lock();
    }
}
