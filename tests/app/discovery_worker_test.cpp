// The discovery worker: requests run the job on its own thread, requests during a run merge into one
// more run, and stop waits for a running job.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/discovery_worker.h"

namespace {

using namespace std::chrono_literals;

// A job that counts its runs and can be held inside a run until released.
struct HeldJob {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    bool hold = false;
    std::thread::id thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        thread = std::this_thread::get_id();
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        ++finished;
        changed.notify_all();
    }
    bool waitFor(int* counter, int value) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return *counter >= value; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

TEST(DiskDiscoveryWorker, RunsRequestsOnItsOwnThreadAndMergesThoseThatWait) {
    HeldJob job;
    DiskDiscoveryWorker worker;
    worker.request(); // before start: nothing to run it
    worker.start([&] { job.run(); });
    job.hold = true;
    worker.request();
    ASSERT_TRUE(job.waitFor(&job.started, 1));
    EXPECT_NE(job.thread, std::this_thread::get_id());
    // Three requests while the first run is held: one more run after it, not three.
    worker.request();
    worker.request();
    worker.request();
    job.release();
    ASSERT_TRUE(job.waitFor(&job.finished, 2));
    std::this_thread::sleep_for(50ms);
    worker.stop();
    EXPECT_EQ(job.started, 2);
    EXPECT_EQ(job.finished, 2);
}

TEST(DiskDiscoveryWorker, StopWaitsForARunningJobAndLaterRequestsAreIgnored) {
    HeldJob job;
    job.hold = true;
    DiskDiscoveryWorker worker;
    worker.start([&] { job.run(); });
    worker.request();
    ASSERT_TRUE(job.waitFor(&job.started, 1));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        worker.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load()); // the job still runs
    job.release();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(job.finished, 1);
    worker.request();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(job.started, 1);
}

} // namespace
