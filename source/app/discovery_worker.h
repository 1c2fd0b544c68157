#pragma once
// The discovery worker (discovery_worker.cpp): the thread the application object runs its disk
// discoveries on.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs a job on a thread of its own each time it is asked to: the volumes-changed callback asks for a
// discovery here instead of running the disk tool on the main thread, which renders the frames. Requests
// made while the job runs are merged into one more run after it.
class DiskDiscoveryWorker {
public:
    DiskDiscoveryWorker() = default;
    ~DiskDiscoveryWorker() { stop(); }
    DiskDiscoveryWorker(const DiskDiscoveryWorker&) = delete;
    DiskDiscoveryWorker& operator=(const DiskDiscoveryWorker&) = delete;

    void start(std::function<void()> job); // once; a second call while running does nothing
    void request();                        // any thread; ignored unless started
    // Waits for a running job; pending requests are dropped. The discovery it runs waits on no file system
    // (each volume's own is asked on a background job that it abandons after kVolumeAnswerWait), and its
    // tools are ended at leaving before this is called, so the wait is short whatever a disk does.
    void stop();

private:
    void loop();

    std::mutex m_mutex; // guards m_pending and m_stopping
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stopping = false;
    std::function<void()> m_job; // set by start before the thread exists, then only read by it
    std::thread m_thread;        // started and joined by the owner's thread
};
