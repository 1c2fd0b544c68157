// UTF-8 sequence lengths, character boundaries and repair.
#include "common/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SequenceCase {
    std::string text;
    size_t pos;
    size_t length;
};

TEST(Utf8Text, SequenceLengthAcceptsWellFormedAndRejectsTheRest) {
    const std::vector<SequenceCase> cases = {
        {"a", 0, 1},
        {"\xC3\xA9", 0, 2},         // e acute
        {"\xE2\x82\xAC", 0, 3},     // euro sign
        {"\xF0\x9F\x94\x8D", 0, 4}, // U+1F50D
        {"\xC3\xA9", 1, 0},         // stray continuation byte
        {"\xC0\x80", 0, 0},         // overlong NUL
        {"\xE0\x80\x80", 0, 0},     // overlong
        {"\xED\xA0\x80", 0, 0},     // surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // beyond U+10FFFF
        {"\xE2\x82", 0, 0},         // cut short at the end
        {"\xE2"
         "a"
         "\xAC",
         0, 0}, // continuation missing
        {"\xFF", 0, 0},
        {"a", 5, 0}, // past the end
    };
    for (const SequenceCase& c : cases)
        EXPECT_EQ(Utf8SequenceLength(c.text, c.pos), c.length)
            << "text of " << c.text.size() << " bytes at " << c.pos;
}

struct BoundaryCase {
    std::string text;
    size_t pos;
    size_t previous;
    size_t next;
};

TEST(Utf8Text, CharBoundariesStepOverWholeCharactersAndSingleBadBytes) {
    const std::vector<BoundaryCase> cases = {
        {"ab", 1, 0, 2},
        {"a\xC3\xA9z", 3, 1, 4}, // after the e acute: back over both bytes
        {"a\xC3\xA9z", 1, 0, 3}, // before it: forward over both bytes
        {"\xE2\x82\xAC", 3, 0, 3},
        {"a\xA9", 2, 1, 2},     // stray continuation byte: one byte back
        {"a\xE2\x82", 3, 2, 3}, // cut-short sequence: one byte at a time
        {"abc", 0, 0, 1},
        {"abc", 9, 2, 3}, // past the end is clamped
        {"", 0, 0, 0},
    };
    for (const BoundaryCase& c : cases) {
        EXPECT_EQ(PreviousCharBoundary(c.text, c.pos), c.previous) << c.text << " at " << c.pos;
        EXPECT_EQ(NextCharBoundary(c.text, c.pos), c.next) << c.text << " at " << c.pos;
    }
}

TEST(Utf8Text, CheckAndRepairAgreeOnEveryText) {
    struct Case {
        std::string text;
        std::string repaired;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x8D", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x8D"},
        {"Caf\xE9", "Caf\xEF\xBF\xBD"},                             // Latin-1 label
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong: each byte replaced
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"}, // surrogate
        {"ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},               // cut short at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceInvalidUtf8(c.text), c.repaired) << c.text;
        EXPECT_EQ(IsValidUtf8(c.text), c.text == c.repaired) << c.text;
        EXPECT_TRUE(IsValidUtf8(ReplaceInvalidUtf8(c.text))) << c.text;
    }
}

} // namespace
