// The main-thread task queue: a mutex-guarded deque of tasks, run in call order by the main loop.
#include "entry/main_thread.h"

#include "bx/debug.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace entry {

namespace {

enum class QueueState { Closed, Open, Ending };

struct QueuedTask {
    MainThreadTask task;
    bool* done; // a synchronous caller's flag, set under queueMutex after the task ran; null when async
};

// Everything below is guarded by queueMutex; sync callers wait on taskDone.
std::mutex queueMutex;
std::condition_variable taskDone;
std::deque<QueuedTask> tasks;
QueueState state = QueueState::Closed;
std::thread::id mainThreadId;
std::function<void()> wakeLoop;

// Queues one task; false when the queue does not accept it in its current state.
bool push(QueuedTask&& entry, bool synchronous) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (state == QueueState::Closed || (synchronous && state == QueueState::Ending)) {
            return false;
        }
        tasks.push_back(std::move(entry));
        wake = wakeLoop;
    }
    if (wake) {
        wake();
    }
    return true;
}

void runOne(QueuedTask& entry) {
    try {
        entry.task();
    } catch (const std::exception& e) {
        BX_TRACE("main-thread task failed: %s", e.what());
    } catch (...) {
        BX_TRACE("main-thread task failed");
    }
    if (entry.done != nullptr) {
        std::lock_guard<std::mutex> lock(queueMutex);
        *entry.done = true;
        taskDone.notify_all();
    }
}

} // namespace

bool runOnMainThreadAsync(MainThreadTask task) {
    if (!task) {
        return false;
    }
    return push(QueuedTask{std::move(task), nullptr}, false);
}

bool runOnMainThreadSync(const MainThreadTask& task) {
    if (!task) {
        return false;
    }
    if (isMainThread()) {
        task();
        return true;
    }
    bool done = false;
    if (!push(QueuedTask{task, &done}, true)) {
        return false;
    }
    // Every task queued before the end was announced runs: the loop keeps draining until it closes the
    // queue, and closing runs what is left. So this wait always ends.
    std::unique_lock<std::mutex> lock(queueMutex);
    taskDone.wait(lock, [&] { return done; });
    return true;
}

bool isMainThread() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return state != QueueState::Closed && std::this_thread::get_id() == mainThreadId;
}

void openMainThreadTasks(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(queueMutex);
    state = QueueState::Open;
    mainThreadId = std::this_thread::get_id();
    wakeLoop = std::move(wake);
}

int runMainThreadTasks() {
    std::deque<QueuedTask> batch;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        batch.swap(tasks);
    }
    for (QueuedTask& entry : batch) {
        runOne(entry);
    }
    return int(batch.size());
}

void beginMainThreadEnding() {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (state == QueueState::Open) {
        state = QueueState::Ending;
    }
}

bool isMainThreadEnding() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return state == QueueState::Ending;
}

void closeMainThreadTasks() {
    // Tasks may still queue others while the rest runs; run until none is left, then refuse more.
    for (;;) {
        std::deque<QueuedTask> batch;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (tasks.empty()) {
                state = QueueState::Closed;
                wakeLoop = nullptr;
                return;
            }
            batch.swap(tasks);
        }
        for (QueuedTask& entry : batch) {
            runOne(entry);
        }
    }
}

} // namespace entry
