/*
 * Checks where two kinds of message go: user notices to the debug sink, platform log lines to an
 * installed handler or else to standard error. Both tests collect the text in local vectors by
 * reference, so the sink or handler is replaced before those vectors go away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bx/debug.h"
#include "common/report.h"

namespace {

// Each notice reaches the framework's output as one piece ending in one newline, whatever its length.
TEST(Report, UserNoticeIsOneWholeLineOnTheFrameworkOutput) {
    std::vector<std::string> pieces;
    const bx::DebugSink previous = bx::setDebugSink([&](std::string_view t) { pieces.emplace_back(t); });
    // Long enough to show that a notice is neither cut nor delivered in several pieces.
    const std::string longName(5000, 'n');
    UserNotice("Cannot open %s: %s was not found", "https://example.invalid/", "xdg-open");
    UserNotice("%s", longName.c_str());
    UserNotice("%s", "");
    bx::setDebugSink(previous);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "Cannot open https://example.invalid/: xdg-open was not found\n");
    EXPECT_EQ(pieces[1], longName + "\n");
    EXPECT_EQ(pieces[2], "\n");
}

TEST(Report, PlatformLogGoesToTheInstalledHandlerAsGiven) {
    std::vector<std::string> lines;
    SetPlatformLogHandler([&](std::string_view t) { lines.emplace_back(t); });
    PlatformLog("SendPOSTData failed\n");
    SetPlatformLogHandler(nullptr);
    ::testing::internal::CaptureStderr();
    // With the handler removed the text goes to standard error, and lines keeps just the first
    // message. No newline is added in either case.
    PlatformLog("to standard error\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to standard error\n");
    EXPECT_EQ(lines, std::vector<std::string>{"SendPOSTData failed\n"});
}

} // namespace
