// The main-thread task queue with real threads: the test's own thread plays the main loop.
#include "entry/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Opens the queue on the test thread with a wake-up that a waiting "loop" can block on, and closes it
// again at the end so every test starts from a closed queue.
class LinuxMainThread : public ::testing::Test {
protected:
    void SetUp() override {
        entry::openMainThreadTasks([this] {
            std::lock_guard<std::mutex> lock(wakeMutex);
            ++wakes;
            wakeCv.notify_all();
        });
    }
    void TearDown() override { entry::closeMainThreadTasks(); }

    // Stands in for one turn of the main loop that sleeps until woken (or the time runs out).
    bool waitForWake(int atLeast, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(wakeMutex);
        return wakeCv.wait_for(lock, limit, [&] { return wakes >= atLeast; });
    }

    // Pumps the queue until `done` holds or the time runs out, as the main loop does every turn.
    template <typename Pred> bool pumpUntil(Pred done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            entry::runMainThreadTasks();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    int wakes = 0;
};

TEST_F(LinuxMainThread, AsyncTasksRunOnTheMainThreadInCallOrder) {
    const auto mainId = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    std::thread producer([&] {
        EXPECT_FALSE(entry::isMainThread());
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(entry::runOnMainThreadAsync([&, i] {
                order.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            }));
        }
    });
    producer.join();
    EXPECT_TRUE(order.empty()) << "tasks must wait for the loop's turn";
    EXPECT_EQ(entry::runMainThreadTasks(), 100);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
        EXPECT_EQ(ranOn[size_t(i)], mainId);
    }
}

TEST_F(LinuxMainThread, PostingWakesAWaitingLoop) {
    std::atomic<bool> ran{false};
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        entry::runOnMainThreadAsync([&] { ran = true; });
    });
    // The loop sleeps with no time-out worth speaking of; only the post can end the wait in time.
    ASSERT_TRUE(waitForWake(1));
    entry::runMainThreadTasks();
    EXPECT_TRUE(ran);
    producer.join();
}

TEST_F(LinuxMainThread, SyncCallWaitsForTheMainThreadAndInlineOnIt) {
    // On the main thread: inline, without a turn of the loop.
    bool inlineRan = false;
    EXPECT_TRUE(entry::runOnMainThreadSync([&] { inlineRan = true; }));
    EXPECT_TRUE(inlineRan);
    EXPECT_EQ(entry::runMainThreadTasks(), 0);

    // From another thread: queued behind an earlier async task, and the caller blocks until it ran.
    std::vector<int> order;
    entry::runOnMainThreadAsync([&] { order.push_back(1); });
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::thread caller([&] {
        EXPECT_TRUE(entry::runOnMainThreadSync([&] {
            order.push_back(2);
            ranOn = std::this_thread::get_id();
        }));
        returned = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned) << "a synchronous call must wait for the main thread";
    ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(LinuxMainThread, EndingFailsSyncAtOnceButKeepsAsyncUntilClosed) {
    entry::beginMainThreadEnding();
    EXPECT_TRUE(entry::isMainThreadEnding());

    // Nobody pumps the queue here: a synchronous call that waited would hang the test.
    auto sync = std::async(std::launch::async, [] { return entry::runOnMainThreadSync([] {}); });
    ASSERT_EQ(sync.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(sync.get());

    // The application's last window operations still run, in order, when the queue closes.
    std::vector<int> order;
    auto async = std::async(std::launch::async, [&] {
        return entry::runOnMainThreadAsync([&] { order.push_back(1); }) && entry::runOnMainThreadAsync([&] {
                   order.push_back(2);
                   // A task queued by a task during the close still runs.
                   entry::runOnMainThreadAsync([&] { order.push_back(3); });
               });
    });
    EXPECT_TRUE(async.get());
    entry::closeMainThreadTasks();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // Closed: everything is refused and nothing runs.
    bool ran = false;
    EXPECT_FALSE(entry::runOnMainThreadAsync([&] { ran = true; }));
    EXPECT_FALSE(entry::runOnMainThreadSync([&] { ran = true; }));
    EXPECT_FALSE(entry::isMainThread());
    EXPECT_EQ(entry::runMainThreadTasks(), 0);
    EXPECT_FALSE(ran);
}

TEST_F(LinuxMainThread, ShutdownWhileCallersHammerNeverHangs) {
    // Several threads keep handing over synchronous calls while the loop announces the end, drains and
    // closes, as the real loop does. Every caller must come back, with true or false.
    std::atomic<bool> stop{false};
    std::atomic<int> succeeded{0}, failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                if (entry::runOnMainThreadSync([] {})) {
                    ++succeeded;
                } else {
                    ++failed;
                }
            }
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return succeeded.load() > 50; }));
    entry::beginMainThreadEnding();
    ASSERT_TRUE(pumpUntil([&] { return failed.load() > 50; }));
    entry::closeMainThreadTasks();
    stop = true;
    for (auto& c : callers) {
        c.join();
    }
}

TEST_F(LinuxMainThread, AThrowingTaskDoesNotStopTheQueueOrStrandItsCaller) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        EXPECT_TRUE(entry::runOnMainThreadSync([] { throw std::runtime_error("boom"); }));
        returned = true;
    });
    bool laterRan = false;
    ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
    caller.join();
    entry::runOnMainThreadAsync([&] { laterRan = true; });
    entry::runMainThreadTasks();
    EXPECT_TRUE(laterRan);
}

TEST(LinuxMainThreadClosed, WithoutAMainLoopNothingIsAcceptedAndNothingBlocks) {
    EXPECT_FALSE(entry::isMainThread());
    EXPECT_FALSE(entry::runOnMainThreadAsync([] {}));
    EXPECT_FALSE(entry::runOnMainThreadSync([] {}));
    EXPECT_FALSE(entry::runOnMainThreadAsync({}));
}

} // namespace
