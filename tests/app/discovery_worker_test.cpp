// The discovery worker: requests run the job on its own thread, requests during a run merge into one
// more run, and stop waits for a running job.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/discovery_worker.h"
#include "disks/disk_discovery.h"
#include "disks/linux_disk_tool.h"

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

// The program's own discovery (the Linux disk tool) on the worker, with a volume whose statvfs does not
// return until the test lets it, as a stalled FUSE daemon holds it: the worker's job waits on no file
// system, so stop returns while the statvfs still waits, and the volume was listed without it.
TEST(DiskDiscoveryWorker, StopDoesNotWaitForAFileSystemThatDoesNotAnswer) {
    DiskProbe probe;
    probe.lsblkJson = [] {
        return std::string(R"({"blockdevices": [{"name": "sdw", "kname": "sdw", "maj:min": "8:96",
            "type": "disk", "size": 1000, "tran": "usb", "children": [{"name": "sdw1", "kname": "sdw1",
            "maj:min": "8:97", "type": "part", "size": 900, "fstype": "ntfs", "label": "STUCK"}]}]})");
    };
    probe.mountInfo = [] {
        return std::string("5 1 8:97 / /media/stuck-worker-test rw - fuseblk /dev/sdw1 rw\n");
    };
    probe.writable = [](const std::string&) { return true; };
    auto gate = std::make_shared<std::promise<void>>();
    auto statting = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    probe.fileSystemStats = [open, statting](const std::string&, uint64_t& size, uint64_t& free) {
        statting->set_value();
        open.wait();
        size = 1000;
        free = 400;
        return 0;
    };
    std::atomic<bool> openedByWatchdog{false};
    std::thread watchdog([gate, open, &openedByWatchdog] {
        if (open.wait_for(20s) == std::future_status::timeout) {
            openedByWatchdog = true;
            gate->set_value();
        }
    });

    std::vector<Disk> listed;
    {
        DiskDiscoveryWorker worker;
        worker.start([&] {
            LinuxDiskTool tool(probe);
            listed = GetPhysicalDisks(tool, [] { return 0.0f; });
        });
        worker.request();
        ASSERT_EQ(statting->get_future().wait_for(20s), std::future_status::ready);
        worker.stop();
    }
    EXPECT_FALSE(openedByWatchdog.load()) << "stop waited for the statvfs";
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].volumes.size(), 1u);
    EXPECT_FALSE(listed[0].volumes[0].fileSystemAnswered);
    if (!openedByWatchdog) {
        gate->set_value();
    }
    watchdog.join();
}

} // namespace
