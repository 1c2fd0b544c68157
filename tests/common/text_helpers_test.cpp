/*
 * Checks percent-encoding, trimming, whole-file reading and the lookup of the home folder. The
 * file test writes real files under the test build folder, and the last test changes HOME for the
 * process and puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/text_helpers.h"

namespace {

TEST(TextHelpers, PercentEncodeKeepsOnlyTheGivenBytes) {
    struct Case {
        std::string text;
        std::string unreserved;
        bool spaceAsPlus;
        std::string expected;
    };
    // Letters and digits pass without being listed, other bytes only if listed. The flag turns a
    // space into "+" instead of "%20". The explicit length 4 keeps the leading zero byte, which
    // would otherwise end the text at once.
    const Case cases[] = {
        {"abc-XYZ_09.~", "-._~", false, "abc-XYZ_09.~"},
        {"a b", "-._~", false, "a%20b"},
        {"a b", "*-._", true, "a+b"},
        {"a*b~", "*-._", true, "a*b%7E"},
        {"id/../x?y=1&z", "-._~", false, "id%2F..%2Fx%3Fy%3D1%26z"},
        {std::string("\0\xff\xc3\xa9", 4), "-._~", false, "%00%FF%C3%A9"},
        {"", "-._~", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentEncode(c.text, c.unreserved, c.spaceAsPlus), c.expected) << c.text;
}

TEST(TextHelpers, TrimRemovesSpacesTabsAndLineEnds) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(Trim("\n\n"), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("x"), "x");
}

TEST(TextHelpers, ReadTextFileReadsLargeAndMissingFiles) {
    const std::filesystem::path dir =
        std::filesystem::path(VELTRIM_TEST_BINARY_DIR) / "test-tmp" / "text-helpers";
    std::filesystem::create_directories(dir);
    std::string big(100000, 'x');
    // A line end in the middle shows that reading goes on past it.
    big[54321] = '\n';
    std::ofstream(dir / "big.txt", std::ios::binary) << big;
    EXPECT_EQ(ReadTextFile((dir / "big.txt").string()), big); // more than one read's buffer
    EXPECT_EQ(ReadTextFile((dir / "missing.txt").string()), "");
    EXPECT_EQ(ReadTextFile(dir.string()), ""); // a folder reads as nothing
}

TEST(TextHelpers, HomeFolderFromEnvironmentWithoutTrailingSlashes) {
    const char* saved = std::getenv("HOME");
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    setenv("HOME", "/home/someone//", 1);
    EXPECT_EQ(HomeFolder(), "/home/someone");
    // Stripping trailing slashes leaves nothing of "/", so the root as home reads as empty.
    setenv("HOME", "/", 1);
    EXPECT_EQ(HomeFolder(), "");
    setenv("HOME", "", 1); // empty: the password database answers
    const std::string fromDatabase = HomeFolder();
    // The database's answer depends on the machine, so only its form is checked; the empty test
    // comes first because back() needs a character.
    EXPECT_TRUE(fromDatabase.empty() || fromDatabase.back() != '/') << fromDatabase;
    if (saved)
        setenv("HOME", keep.c_str(), 1);
    else
        unsetenv("HOME");
}

} // namespace
