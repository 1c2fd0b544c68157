#pragma once
// The one way the program runs a job off the thread that draws frames (a file saved, a report read, a
// volume asked how full it is): the job runs on a thread of its own, and its owner polls for the result
// without ever waiting on it.
//
// Leaving: the program never waits for a job. A job may be inside a file system whose daemon or disk does
// not answer, and the kernel gives such a thread back only when the request is answered; so a job still
// running when its owner or the program goes is abandoned, not joined. Its thread is detached and holds only
// the job's function (with what that captured) and the record the result goes into, which it shares with
// every handle: the result is kept there and dropped with the last holder. A job must therefore capture by
// value (or by shared_ptr) all it uses; a job that captures a reference to an object that may end first
// touches freed state when it returns. When the program leaves, an abandoned job ends with the process.
//
// Threads: every member of a handle may be called on any thread; the record is guarded by its own mutex,
// which nothing else takes and which is never held while the job or `whenDone` runs.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace background_job_detail {
// Runs `body` on a new detached thread; false, with `failure` set, when no thread can be had.
bool StartDetached(std::function<void()> body, std::string& failure);
} // namespace background_job_detail

template <typename Result> class BackgroundJob {
public:
    BackgroundJob() = default; // holds no job: done, no result, no failure

    // Called on the job's thread once its result (or failure) can be read, with a handle of the job.
    using WhenDone = std::function<void(const BackgroundJob& job)>;

    // Starts `work` on a thread of its own. `whenDone`, when given, is called on that thread after the
    // result (or the failure) can be read, for an owner that wants to hear of it rather than poll; it
    // obeys the same rule as the job (it may run after its owner has gone). When no thread can be had the
    // job is done at once, with that failure, and `whenDone` is not called.
    static BackgroundJob Start(std::function<Result()> work, WhenDone whenDone = {}) {
        BackgroundJob job;
        job.m_record = std::make_shared<Record>();
        std::string failure;
        const bool started = background_job_detail::StartDetached(
            [record = job.m_record, work = std::move(work), whenDone = std::move(whenDone)] {
                std::optional<Result> result;
                std::string why;
                try {
                    result.emplace(work());
                } catch (const std::exception& e) {
                    why = e.what()[0] != '\0' ? e.what() : "unknown error";
                } catch (...) {
                    why = "unknown error";
                }
                {
                    std::lock_guard<std::mutex> lock(record->mutex);
                    record->result = std::move(result);
                    record->failure = std::move(why);
                    record->done = true;
                }
                record->ended.notify_all();
                if (whenDone) {
                    BackgroundJob self;
                    self.m_record = record;
                    whenDone(self);
                }
            },
            failure);
        if (!started) {
            std::lock_guard<std::mutex> lock(job.m_record->mutex);
            job.m_record->threadless = true;
            job.m_record->failure = std::move(failure);
            job.m_record->done = true;
        }
        return job;
    }

    bool holdsJob() const { return m_record != nullptr; }

    // A thread took the job. False for a job that no thread could be had for (failure() says so, and its
    // `whenDone` is never called), and for a handle that holds none.
    bool started() const {
        if (!m_record) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_record->mutex);
        return !m_record->threadless;
    }

    // The job has ended (or holds none). Never waits.
    bool done() const {
        if (!m_record) {
            return true;
        }
        std::lock_guard<std::mutex> lock(m_record->mutex);
        return m_record->done;
    }

    // A copy of the result once the job has ended with one; none while it runs, and none when it failed.
    // Never waits.
    std::optional<Result> result() const {
        if (!m_record) {
            return std::nullopt;
        }
        std::lock_guard<std::mutex> lock(m_record->mutex);
        return m_record->done ? m_record->result : std::nullopt;
    }

    // Why the job gave no result once it has ended without one: no thread could be had ("no thread
    // to run the job on (...)"), or what it threw. Empty while it runs and when it gave a result.
    std::string failure() const {
        if (!m_record) {
            return {};
        }
        std::lock_guard<std::mutex> lock(m_record->mutex);
        return m_record->done ? m_record->failure : std::string();
    }

    // Waits until the job has ended, at most `limit`; true when it has. Only for a thread that may wait
    // (a worker, a test), never the one that draws frames.
    bool waitFor(std::chrono::milliseconds limit) const {
        if (!m_record) {
            return true;
        }
        std::unique_lock<std::mutex> lock(m_record->mutex);
        return m_record->ended.wait_for(lock, limit, [this] { return m_record->done; });
    }

    // Two handles of one job, for owners that keep one job in several places.
    bool sameJob(const BackgroundJob& other) const { return m_record == other.m_record; }

private:
    struct Record {
        std::mutex mutex;
        std::condition_variable ended; // signalled once, when done is set
        bool done = false;             // guarded by mutex
        std::optional<Result> result;  // guarded by mutex; set once, with done
        std::string failure;           // guarded by mutex; set once, with done
        bool threadless = false;       // guarded by mutex; no thread could be had (set before Start returns)
    };
    std::shared_ptr<Record> m_record; // shared with the job's thread while it runs
};
