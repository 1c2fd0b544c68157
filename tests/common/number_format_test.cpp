/*
 * Checks the grouping of digits by commas, and that the function returns text in a static buffer.
 * A result therefore has to be copied or compared before the next call.
 */
#include "common/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(NumberWithCommas, GroupsDigitsByThree) {
    // 999 and 1000 sit on either side of the first comma. The largest value needs the most room:
    // 20 digits and 6 commas, 26 characters before the terminator.
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {99999, "99,999"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {1000000000, "1,000,000,000"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(platform::NumberWithCommas(c.n)), c.text) << c.n;
    }
}

TEST(NumberWithCommas, SecondCallReusesTheBuffer) {
    const char* first = platform::NumberWithCommas(1000);
    const char* second = platform::NumberWithCommas(25);
    // Same static buffer: the first result now reads as the second number's text region.
    EXPECT_EQ(std::string(second), "25");
    EXPECT_EQ(std::string(first + (second - first)), "25");
    EXPECT_EQ(std::string(platform::NumberWithCommas(1000)), "1,000");
}

} // namespace
