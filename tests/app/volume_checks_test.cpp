// The volume checks' answers: found on threads of their own with a check the test holds back, read by
// the frame without waiting, ready only for the test file size they were found for.
#include "app/volume_checks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A check that answers only when the test lets it: each call waits until its folder is let go (or the
// gate is opened for all), and is recorded with its size.
struct HeldCheck {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, uint64_t>> calls;
    std::vector<std::string> released; // folders let go, once each call
    bool open = false;                 // every call answers at once
    int waiting = 0;

    TestFolderAnswer operator()(const std::string& folder, uint64_t bytes) {
        std::unique_lock<std::mutex> lock(mutex);
        calls.emplace_back(folder, bytes);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] {
            if (open) {
                return true;
            }
            for (auto it = released.begin(); it != released.end(); ++it) {
                if (*it == folder) {
                    released.erase(it);
                    return true;
                }
            }
            return false;
        });
        --waiting;
        changed.notify_all();
        return {folder == "/full/" ? "full at " + std::to_string(bytes) : "", bytes / 2};
    }
    void release(const std::string& folder) {
        std::lock_guard<std::mutex> lock(mutex);
        released.push_back(folder);
        changed.notify_all();
    }
    void openAll() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Waits until `n` calls are under way.
    bool waitForWaiting(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return waiting == n; });
    }
    // Waits until `n` calls have been made.
    bool waitForCalls(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls.size() >= n; });
    }
    std::vector<std::pair<std::string, uint64_t>> callsSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

class VolumeChecks : public ::testing::Test {
protected:
    VolumeChecks() {
        checks.useCheck([this](const std::string& folder, uint64_t bytes) { return (*held)(folder, bytes); });
    }
    ~VolumeChecks() override {
        held->openAll(); // no check thread is left waiting on the test's gate
        checks.waitUntilIdle(10s);
    }
    std::shared_ptr<HeldCheck> held = std::make_shared<HeldCheck>();
    VolumeTestChecks checks;
};

TEST_F(VolumeChecks, AnAnswerIsReadyOnlyForTheSizeItWasFoundFor) {
    checks.keepCurrent(0, 100);
    EXPECT_FALSE(checks.answer("/full/")) << "none yet: being checked";
    ASSERT_TRUE(held->waitForWaiting(1));
    EXPECT_FALSE(checks.answer("/full/")) << "still being checked";
    held->release("/full/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    std::optional<TestFolderAnswer> in = checks.answer("/full/");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->refusal, "full at 100");
    EXPECT_EQ(in->freeBytes, 50u) << "the check's own free space comes with it";

    checks.keepCurrent(0, 200); // a new test file size: the answer for 100 says nothing of it
    EXPECT_FALSE(checks.answer("/full/"));
    EXPECT_FALSE(checks.refusal("/full/"));
    held->release("/full/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    ASSERT_TRUE(checks.refusal("/full/"));
    EXPECT_EQ(*checks.refusal("/full/"), "full at 200");
    checks.keepCurrent(0, 100);
    EXPECT_FALSE(checks.answer("/full/")) << "back to 100: that answer may be old, it is asked again";
    held->openAll();
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    const std::vector<std::pair<std::string, uint64_t>> want = {
        {"/full/", 100}, {"/full/", 200}, {"/full/", 100}};
    EXPECT_EQ(held->callsSoFar(), want);
}

// One check per folder at a time, however often the frames ask; a size changed while it runs is checked
// right after it, and the old size's answer never shows for the new one.
TEST_F(VolumeChecks, ASizeChangedWhileACheckRunsIsCheckedAfterIt) {
    checks.keepCurrent(0, 100);
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_FALSE(checks.answer("/a/"));
    }
    ASSERT_TRUE(held->waitForWaiting(1));
    EXPECT_EQ(checks.checksRun(), 1u);
    checks.keepCurrent(0, 200);
    EXPECT_FALSE(checks.answer("/a/"));
    held->release("/a/"); // the check for 100 ends: its answer is kept, but not ready for 200
    ASSERT_TRUE(held->waitForWaiting(1)) << "the check for 200 follows by itself";
    EXPECT_FALSE(checks.answer("/a/"));
    held->release("/a/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    ASSERT_TRUE(checks.answer("/a/"));
    EXPECT_EQ(checks.answer("/a/")->freeBytes, 100u);
    const std::vector<std::pair<std::string, uint64_t>> want = {{"/a/", 100}, {"/a/", 200}};
    EXPECT_EQ(held->callsSoFar(), want);
}

// A discovery checks every answered folder again (it may have filled or gone); the last answer stays
// ready meanwhile, so that nothing flickers into "being checked" after each mount elsewhere. Opening the
// dialog asks again in the same way.
TEST_F(VolumeChecks, ADiscoveryOrTheDialogChecksAgainAndTheLastAnswerStaysMeanwhile) {
    checks.keepCurrent(0, 100);
    checks.answer("/a/");
    checks.answer("/b/");
    held->openAll();
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    ASSERT_TRUE(checks.answer("/a/") && checks.answer("/b/"));
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->open = false;
    }
    const uint64_t before = checks.checksRun();
    checks.keepCurrent(0, 100);
    EXPECT_EQ(checks.checksRun(), before) << "the same discovery: nothing asked";
    checks.keepCurrent(1, 100);
    EXPECT_EQ(checks.checksRun(), before + 2) << "a new discovery: both folders again";
    EXPECT_TRUE(checks.answer("/a/")) << "the last answer while the new one is found";
    ASSERT_TRUE(held->waitForWaiting(2));
    checks.recheck("/a/"); // asked while its check runs: once more after it
    held->release("/a/");
    held->release("/b/");
    ASSERT_TRUE(held->waitForWaiting(1));
    held->release("/a/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    EXPECT_EQ(checks.checksRun(), before + 3);
}

// A discovery while a folder's first check runs: that check may have begun before what the discovery saw
// (a volume mounted or filled meanwhile), so the folder is checked once more after it.
TEST_F(VolumeChecks, ADiscoveryDuringAFirstCheckChecksAgainAfterIt) {
    checks.keepCurrent(0, 100);
    EXPECT_FALSE(checks.answer("/a/"));
    ASSERT_TRUE(held->waitForWaiting(1));
    checks.keepCurrent(1, 100);
    EXPECT_EQ(checks.checksRun(), 1u) << "one check at a time";
    held->release("/a/");
    ASSERT_TRUE(held->waitForCalls(2)) << "no second check followed the first";
    EXPECT_TRUE(checks.answer("/a/")) << "the first answer stays ready meanwhile";
    held->release("/a/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    EXPECT_EQ(checks.checksRun(), 2u);
}

// A volume whose file system did not answer discovery is refused at once, and no check is put to that file
// system (it would wait as discovery did); once discovery fills it in, it is checked as any other.
TEST_F(VolumeChecks, AVolumeThatDidNotAnswerDiscoveryIsRefusedWithoutACheck) {
    Volume silent;
    silent.name = "SLOW";
    silent.path = "/media/SLOW";
    silent.resolvedPath = "/media/SLOW/";
    silent.fileSystemAnswered = false;
    checks.keepCurrent(0, 100);
    const std::optional<TestFolderAnswer> refused = checks.answer(silent);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->refusal, NotAnsweringRefusal(silent));
    EXPECT_NE(refused->refusal.find("/media/SLOW does not answer"), std::string::npos) << refused->refusal;
    EXPECT_FALSE(refused->freeBytes);
    EXPECT_EQ(checks.refusal(silent), NotAnsweringRefusal(silent));
    EXPECT_EQ(checks.checksRun(), 0u);
    silent.fileSystemAnswered = true;
    EXPECT_FALSE(checks.answer(silent)) << "answered at last: now it is checked";
    EXPECT_EQ(checks.checksRun(), 1u);
}

// A check that never returns (a daemon that does not answer) holds up no other folder's answer, and the
// owner ends without waiting for it; the thread ends later by itself, touching nothing of the owner's.
TEST(VolumeChecksStuck, AStuckCheckHoldsUpNoOtherFolderAndNoLeaving) {
    auto held = std::make_shared<HeldCheck>();
    auto checks = std::make_unique<VolumeTestChecks>(
        [held](const std::string& folder, uint64_t bytes) { return (*held)(folder, bytes); });
    checks->keepCurrent(0, 100);
    checks->answer("/stuck/");
    checks->answer("/quick/");
    ASSERT_TRUE(held->waitForWaiting(2));
    held->release("/quick/");
    ASSERT_TRUE(held->waitForWaiting(1));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!checks->answer("/quick/") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(checks->answer("/quick/")) << "answered while /stuck/ still waits";
    EXPECT_FALSE(checks->answer("/stuck/"));
    const auto leaving = std::chrono::steady_clock::now();
    checks.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - leaving, 100ms) << "the owner did not wait for /stuck/";
    held->release("/stuck/"); // the disk answers at last: the thread hands its answer to no one and ends
    ASSERT_TRUE(held->waitForWaiting(0));
}

// With the run's own check: a folder that is there can be tested, and its free space is the one the
// running user may fill.
TEST(VolumeChecksReal, TheRunsCheckAnswersWithItsFreeSpace) {
    VolumeTestChecks checks;
    checks.keepCurrent(0, 4096);
    checks.answer("/tmp/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    const std::optional<TestFolderAnswer> in = checks.answer("/tmp/");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->refusal, CheckTestFolder("/tmp/", 4096));
    EXPECT_TRUE(in->freeBytes.has_value());
    checks.answer("/no/such/folder/");
    ASSERT_TRUE(checks.waitUntilIdle(10s));
    const std::optional<TestFolderAnswer> missing = checks.answer("/no/such/folder/");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->refusal, "The folder /no/such/folder/ does not exist");
    EXPECT_FALSE(missing->freeBytes.has_value()) << "nothing measured where the folder cannot be opened";
}

} // namespace
