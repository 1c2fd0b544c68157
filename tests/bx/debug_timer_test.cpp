/*
 * Checks the trace macro, the path shortening it relies on, and the high-resolution counter. Trace
 * text is caught by a sink that appends to a local string, so the whole prefixed message can be
 * compared. The counter is measured against a real sleep, with loose limits on both sides.
 */
#include "bx/debug.h"
#include "bx/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(DebugTrace, PrefixesTheSourcePathAndLine) {
    std::string out;
    bx::setDebugSink([&](std::string_view t) { out += t; });
    // Must stay directly above the BX_TRACE line: the + 1 stands for exactly that next line.
    const int line = __LINE__ + 1;
    BX_TRACE("Failed to open: %s.\n", "x.txt");
    bx::setDebugSink(nullptr);
    EXPECT_EQ(out, "tests/bx/debug_timer_test.cpp(" + std::to_string(line) + "): Failed to open: x.txt.\n");
}

TEST(DebugTrace, SourcePathFromAbsoluteAndRelativeFileNames) {
    EXPECT_STREQ(bx::debugSourcePath("/work/main/app-common/source/entry/cmd.cpp"),
                 "app-common/source/entry/cmd.cpp");
    EXPECT_STREQ(bx::debugSourcePath("/home/u/veltrim/source/common/app_clock.cpp"),
                 "source/common/app_clock.cpp");
    EXPECT_STREQ(bx::debugSourcePath("plain.cpp"), "plain.cpp");
    // Relative to the build folder, as the compiler sees them through a compiler cache.
    EXPECT_STREQ(bx::debugSourcePath("../tests/bx/debug_timer_test.cpp"), "tests/bx/debug_timer_test.cpp");
    EXPECT_STREQ(bx::debugSourcePath("../../app-common/source/entry/cmd.cpp"),
                 "app-common/source/entry/cmd.cpp");
    EXPECT_STREQ(bx::debugSourcePath("./source/main.cpp"), "source/main.cpp");
}

TEST(HPCounter, CountsMicroseconds) {
    EXPECT_EQ(bx::getHPFrequency(), 1000000);
    const int64_t a = bx::getHPCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t b = bx::getHPCounter();
    // The sleep lasts at least 20 ms, or 20000 counts; 19000 leaves 1 ms of slack, and the 2 s
    // ceiling tolerates a busy machine.
    EXPECT_GE(b - a, 19000);
    EXPECT_LT(b - a, 2000000);
}

} // namespace
