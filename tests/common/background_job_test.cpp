#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/background_job.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHungTest = 20s; // only ends a test that hangs

TEST(BackgroundJob, PollsWithoutWaitingAndGivesTheResultOnceItHasEnded) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    const BackgroundJob<std::string> job = BackgroundJob<std::string>::Start([open] {
        open.wait();
        return std::string("answered");
    });
    EXPECT_TRUE(job.holdsJob());
    EXPECT_TRUE(job.started());
    EXPECT_FALSE(job.done());
    EXPECT_FALSE(job.result().has_value());
    EXPECT_EQ(job.failure(), "");
    EXPECT_FALSE(job.waitFor(20ms)); // the bound ends the wait, not the job
    gate.set_value();
    ASSERT_TRUE(job.waitFor(kHungTest));
    EXPECT_TRUE(job.done());
    EXPECT_EQ(job.result(), "answered");
    EXPECT_EQ(job.result(), "answered"); // a copy each time: polling again gives it again
    EXPECT_EQ(job.failure(), "");
}

TEST(BackgroundJob, AJobThatThrowsEndsWithWhyAndNoResult) {
    struct Case {
        const char* name;
        std::function<int()> work;
        const char* failure;
    };
    const Case cases[] = {
        {"standard exception", []() -> int { throw std::runtime_error("the disk went away"); },
         "the disk went away"},
        {"exception without text", []() -> int { throw std::runtime_error(""); }, "unknown error"},
        {"something else", []() -> int { throw 7; }, "unknown error"},
    };
    for (const Case& c : cases) {
        const BackgroundJob<int> job = BackgroundJob<int>::Start(c.work);
        ASSERT_TRUE(job.waitFor(kHungTest)) << c.name;
        EXPECT_FALSE(job.result().has_value()) << c.name;
        EXPECT_EQ(job.failure(), c.failure) << c.name;
    }
}

TEST(BackgroundJob, AnEmptyHandleHoldsNoJob) {
    const BackgroundJob<int> none;
    EXPECT_FALSE(none.holdsJob());
    EXPECT_FALSE(none.started());
    EXPECT_TRUE(none.done());
    EXPECT_TRUE(none.waitFor(0ms));
    EXPECT_FALSE(none.result().has_value());
    EXPECT_EQ(none.failure(), "");
}

// The owner is told on the job's thread, with a handle of the job that reads the result, and by then every
// handle reads it.
TEST(BackgroundJob, WhenDoneRunsAfterTheResultCanBeRead) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    auto seen = std::make_shared<std::promise<std::optional<int>>>();
    const BackgroundJob<int> job = BackgroundJob<int>::Start(
        [open] {
            open.wait();
            return 5;
        },
        [seen](const BackgroundJob<int>& done) { seen->set_value(done.result()); });
    gate.set_value();
    std::future<std::optional<int>> told = seen->get_future();
    ASSERT_EQ(told.wait_for(kHungTest), std::future_status::ready);
    EXPECT_EQ(told.get(), 5);
    EXPECT_TRUE(job.done());
    EXPECT_EQ(job.result(), 5);
}

// The owner goes while its job runs: the job ends later into the record it shares, not into freed state
// (AddressSanitizer and ThreadSanitizer watch this case).
TEST(BackgroundJob, AJobOutlivesItsOwnerAndEndsIntoItsOwnRecord) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> ended = finished->get_future();
    {
        const BackgroundJob<std::string> job = BackgroundJob<std::string>::Start(
            [open] {
                open.wait();
                return std::string(4096, 'x');
            },
            [finished](const BackgroundJob<std::string>&) { finished->set_value(); });
        EXPECT_FALSE(job.done());
    } // the owner's handle is gone
    gate.set_value();
    EXPECT_EQ(ended.wait_for(kHungTest), std::future_status::ready);
}

// The child of LeavingDoesNotWaitForARunningJob, in the test program run again with the variable set: it
// starts a job that never ends (a read of a pipe nobody writes) and leaves through exit, as the program
// does. Skipped in any other run.
TEST(BackgroundJob, LeavingChild) {
    if (std::getenv("VT_BACKGROUND_JOB_LEAVING_CHILD") == nullptr) {
        GTEST_SKIP() << "run by LeavingDoesNotWaitForARunningJob";
    }
    int fds[2];
    if (pipe(fds) != 0) {
        std::_Exit(3);
    }
    const BackgroundJob<int> job = BackgroundJob<int>::Start([fd = fds[0]] {
        char byte = 0;
        return static_cast<int>(read(fd, &byte, 1));
    });
    std::this_thread::sleep_for(100ms); // the job is inside its read
    std::exit(job.done() ? 4 : 0);
}

// The process leaves through exit while a job is stuck in a call that never returns: nothing waits for
// it, and the process ends at once.
TEST(BackgroundJob, LeavingDoesNotWaitForARunningJob) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VT_BACKGROUND_JOB_LEAVING_CHILD", "1", 1);
        execl("/proc/self/exe", "background_job_child", "--gtest_filter=BackgroundJob.LeavingChild",
              static_cast<char*>(nullptr));
        _exit(5);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHungTest;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the process waited for its job at exit";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no pipe, 4: the job was not running, 5: no exec";
}

} // namespace
