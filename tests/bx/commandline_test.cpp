/*
 * Checks how an option is found among program arguments and how a line of command text is cut into
 * words. Tables of inputs with their expected results drive most of it. The tokenizer is reached
 * through split(), which lends it a buffer and a word array and returns the outcome as strings. A
 * text may hold several lines: one call handles the first and hands back where the next begins,
 * even when it refuses the first.
 */
#include "bx/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLine, OptionLookup) {
    // A match is exactly two dashes and the word, letter case aside, placed before any lone "--".
    // In the last row "--" ends the options and does not count as an option with an empty name.
    const struct {
        std::vector<const char*> args;
        const char* word;
        bool present;
    } cases[] = {
        {{"veltrim", "--gl"}, "gl", true},
        {{"veltrim", "--GL"}, "gl", true}, // case is ignored
        {{"veltrim", "--gL"}, "Gl", true},
        {{"veltrim", "-gl"}, "gl", false},    // one dash
        {{"veltrim", "gl"}, "gl", false},     // no dash
        {{"veltrim", "--gl=1"}, "gl", false}, // a value is not the option
        {{"veltrim", "--glx"}, "gl", false},
        {{"veltrim", "--", "--gl"}, "gl", false}, // after a lone "--"
        {{"veltrim", "--vk", "--", "--gl"}, "vk", true},
        {{"--gl"}, "gl", true}, // the program path takes part
        {{"veltrim"}, "gl", false},
        {{}, "gl", false},
        {{"veltrim", "---gl"}, "gl", false},
        {{"veltrim", "--"}, "", false},
    };
    for (const auto& c : cases) {
        // No null pointer follows the last entry of args, so the count is what bounds the array.
        const bx::CommandLine cl(int32_t(c.args.size()), c.args.data());
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        EXPECT_EQ(cl.hasArg(c.word), c.present) << joined << "| " << c.word;
    }
}

struct Split {
    bx::TokenizeResult result;
    std::vector<std::string> words;
    std::string rest; // "<null>" when nothing follows
};

// The words lie in buffer, which is gone once this returns, so they are copied out. The array has
// 80 slots, and maxWords must not exceed that.
Split split(const char* text, uint32_t bufferSize = 1024, int32_t maxWords = 64) {
    std::vector<char> buffer(bufferSize);
    const char* words[80];
    int32_t count = -1;
    const char* next = nullptr;
    Split s;
    s.result = bx::tokenizeCommandLine(text, buffer.data(), bufferSize, count, words, maxWords, '\n', next);
    for (int32_t i = 0; i < count; ++i) {
        s.words.emplace_back(words[i]);
    }
    s.rest = next != nullptr ? next : "<null>";
    return s;
}

TEST(TokenizeCommandLine, SplitsOneLine) {
    using R = bx::TokenizeResult;
    // Quotes vanish even inside a word, so a"b c"d is the single word ab cd. An open quote stops
    // at the newline and leaves the next line intact.
    const struct {
        const char* text;
        R result;
        std::vector<std::string> words;
        const char* rest;
    } cases[] = {
        {"graphics stats 0", R::Ok, {"graphics", "stats", "0"}, "<null>"},
        {"graphics stats 0\ngraphics text 0", R::Ok, {"graphics", "stats", "0"}, "graphics text 0"},
        {"  exit  \t now ", R::Ok, {"exit", "now"}, "<null>"},
        {"", R::Ok, {}, "<null>"},
        {"\nexit", R::Ok, {}, "exit"},
        {"exit\n", R::Ok, {"exit"}, "<null>"},
        {"say \"two words\" end", R::Ok, {"say", "two words", "end"}, "<null>"},
        {"say \"\"", R::Ok, {"say", ""}, "<null>"},
        {"a\"b c\"d", R::Ok, {"ab cd"}, "<null>"},
        {"say \"open\nexit", R::UnbalancedQuote, {}, "exit"},
        {"100%s %d", R::Ok, {"100%s", "%d"}, "<null>"},
    };
    for (const auto& c : cases) {
        const Split s = split(c.text);
        EXPECT_EQ(s.result, c.result) << c.text;
        EXPECT_EQ(s.words, c.words) << c.text;
        EXPECT_EQ(s.rest, c.rest) << c.text;
    }
}

TEST(TokenizeCommandLine, RefusesLinesBeyondItsLimitsAndSkipsThemWhole) {
    // With their NULs the 65 words need 10 * 3 + 55 * 4 = 250 bytes, well within 1024, so it is
    // the limit of 64 words that trips.
    std::string many;
    for (int i = 0; i < 65; ++i) {
        many += "w" + std::to_string(i) + " ";
    }
    const Split tooMany = split((many + "\nexit").c_str());
    EXPECT_EQ(tooMany.result, bx::TokenizeResult::TooManyWords);
    EXPECT_TRUE(tooMany.words.empty());
    EXPECT_EQ(tooMany.rest, "exit"); // the cut-off words never become a line of their own

    std::string exactly64;
    for (int i = 0; i < 64; ++i) {
        exactly64 += "w ";
    }
    EXPECT_EQ(split(exactly64.c_str()).words.size(), 64u);

    // Only two words, but 2000 characters cannot fit the 1024-byte buffer.
    const std::string longWord(2000, 'x');
    const Split tooLong = split(("cmd " + longWord + "\nexit").c_str());
    EXPECT_EQ(tooLong.result, bx::TokenizeResult::TooLong);
    EXPECT_TRUE(tooLong.words.empty());
    EXPECT_EQ(tooLong.rest, "exit");

    // Exactly filling the scratch buffer fits: "abc" + NUL + "d" + NUL is 6 bytes.
    EXPECT_EQ(split("abc d", 6).result, bx::TokenizeResult::Ok);
    // One letter more needs 4 + 3 = 7 bytes.
    EXPECT_EQ(split("abc de", 6).result, bx::TokenizeResult::TooLong);
}

} // namespace
