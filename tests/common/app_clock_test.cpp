/*
 * Checks the clock that counts seconds from an application's start mark, and the version and
 * edition texts. The clock reads zero unless an application is active and a mark is set. That
 * state is shared by the whole process, so each clock test ends by clearing the active
 * application.
 */
#include "common/app_clock.h"

#include "bx/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(AppClock, ReadsZeroUntilAppActiveAndMarked) {
    EXPECT_EQ(SecondsSinceStart(), 0.0f);

    int app = 0;
    SetActiveApplication(&app);
    // Active but not yet marked (between the application entry and the end of its init).
    EXPECT_EQ(SecondsSinceStart(), 0.0f);

    // Putting the mark two seconds' worth of counts in the past gives a reading of at least 2
    // without sleeping.
    SetApplicationStartMark(bx::getHPCounter() - 2 * bx::getHPFrequency());
    const float s = SecondsSinceStart();
    EXPECT_GE(s, 2.0f);
    EXPECT_LT(s, 3.0f);

    SetActiveApplication(nullptr);
    EXPECT_EQ(SecondsSinceStart(), 0.0f);
}

TEST(AppClock, AdvancesWithTheCounterAndReadsOnAnyThread) {
    int app = 0;
    SetActiveApplication(&app);
    SetApplicationStartMark(bx::getHPCounter());
    const float before = SecondsSinceStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    float onOtherThread = 0.0f;
    // join comes before the value is read, so the two threads never touch onOtherThread at once.
    std::thread([&] { onOtherThread = SecondsSinceStart(); }).join();
    EXPECT_GE(onOtherThread - before, 0.025f);
    EXPECT_LT(onOtherThread, 5.0f);
    SetActiveApplication(nullptr);
}

TEST(AppClock, IdentityTexts) {
    EXPECT_EQ(std::string(GetVersionText()), "Brennova Veltrim v" VELTRIM_TEST_PROJECT_VERSION);
    EXPECT_EQ(std::string(GetEditionText()), "Linux Edition");
}

} // namespace
