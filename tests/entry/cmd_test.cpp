/*
 * Checks how command text is split into lines and words, dispatched to registered commands and
 * reported when something goes wrong. Most tests send text to the registry and compare two
 * results: the words that reached retCommand, kept in g_calls, and the trace messages, stripped of
 * their source prefix by messages(). Both pile up within a test, so they are cleared between
 * cases.
 */
#include "framework_fixture.h"

#include <string>
#include <vector>

namespace {

using vt_test::FrameworkTest;

// Every call of the test command "ret": its words; it returns the number in its first argument.
std::vector<std::vector<std::string>> g_calls;

// User data, when present, is put in front of the words, so a test can see which registration was
// called.
int32_t retCommand(entry::CommandRegistry*, void* userData, int32_t argc, const char* const* argv) {
    std::vector<std::string> words(argv, argv + argc);
    if (userData != nullptr) {
        words.insert(words.begin(), static_cast<const char*>(userData));
    }
    g_calls.push_back(words);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}

class CommandTest : public FrameworkTest {
protected:
    // The command goes into the registry, so the base fixture has to be set up first.
    void SetUp() override {
        FrameworkTest::SetUp();
        g_calls.clear();
        entry::registerCommand("ret", retCommand);
    }
};

// The trace messages of the registry, with their "path(line): " prefix removed.
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(pos, end - pos);
        const size_t prefixEnd = line.find("): ");
        EXPECT_EQ(line.rfind("app-common/source/entry/cmd.cpp(", 0), 0u) << line;
        out.push_back(prefixEnd == std::string::npos ? line : line.substr(prefixEnd + 3));
        pos = end + 1;
    }
    return out;
}

TEST_F(CommandTest, RunsLinesAndTracesUnknownAndFailedCommands) {
    // The return value picks the trace: 0 is silent, -1 reads the same as an unknown command, and
    // 1, 2 or 3 is reported as a failure with its number. A bad line does not stop the lines after
    // it.
    const struct {
        const char* text;
        std::vector<std::vector<std::string>> calls;
        std::vector<std::string> traces;
    } cases[] = {
        {"ret 0", {{"ret", "0"}}, {}},
        {"nosuch a b", {}, {"Command 'nosuch a b' doesn't exist."}},
        {"Ret 0", {}, {"Command 'Ret 0' doesn't exist."}}, // names are case-sensitive
        {"ret 1", {{"ret", "1"}}, {"Failed 'ret 1' err: 1."}},
        {"ret -1 x", {{"ret", "-1", "x"}}, {"Command 'ret -1 x' doesn't exist."}},
        {"ret 1\nret 0", {{"ret", "1"}, {"ret", "0"}}, {"Failed 'ret 1' err: 1."}},
        {"", {}, {}},
        {"\n\n  \n", {}, {}},
        {"\nret 0\n\nret 2\n", {{"ret", "0"}, {"ret", "2"}}, {"Failed 'ret 2' err: 2."}},
        {"ret 0 \"two words\" x", {{"ret", "0", "two words", "x"}}, {}},
        {"ret 0 \"open\nret 3",
         {{"ret", "3"}},
         {"Command 'ret 0 \"open' has an unclosed quote; not run.", "Failed 'ret 3' err: 3."}},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        traces.clear();
        entry::executeCommandText(c.text);
        EXPECT_EQ(g_calls, c.calls) << c.text;
        EXPECT_EQ(messages(traces.text()), c.traces) << c.text;
    }
}

TEST_F(CommandTest, LinesBeyondTheTokenizerLimitsAreRefusedNotCut) {
    std::string many = "ret 0";
    // Two words plus 64 make 66, over the limit of 64.
    for (int i = 0; i < 64; ++i) {
        many += " w";
    }
    entry::executeCommandText((many + "\nret 0 after").c_str());
    ASSERT_EQ(g_calls.size(), 1u); // only the following line ran
    EXPECT_EQ(g_calls[0], (std::vector<std::string>{"ret", "0", "after"}));
    EXPECT_TRUE(traces.contains("has more than 64 words; not run."));

    g_calls.clear();
    traces.clear();
    entry::executeCommandText(("ret 0 " + std::string(1100, 'x')).c_str());
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(traces.contains("is too long (its words need more than 1024 bytes); not run."));
}

TEST_F(CommandTest, TextsOf2048CharactersOrMoreAreRefusedWhole) {
    // 2047 characters of short lines all run.
    std::string text;
    // Each line takes 6 characters, so 341 lines fill 2046 and one space pads the text to exactly
    // 2047, the longest accepted.
    while (text.size() + 6 <= 2047) {
        text += "ret 0\n";
    }
    const size_t lines = text.size() / 6;
    text.resize(2047, ' ');
    entry::executeCommandText(text.c_str());
    EXPECT_EQ(g_calls.size(), lines);
    EXPECT_TRUE(traces.text().empty()) << traces.text();

    g_calls.clear();
    entry::executeCommandText((text + " ").c_str()); // 2048: would be cut in the middle
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(traces.contains("Command text of 2048 characters is too long (at most 2047); not run"));

    g_calls.clear();
    traces.clear();
    // The limit applies to the formatted result: 2047 characters plus the 5 of "ret 0" make 2052,
    // though the format itself is short.
    entry::executeCommand("%s%s", text.c_str(), "ret 0");
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(traces.contains("too long"));
}

TEST_F(CommandTest, FormatsOnlyThroughExecuteCommand) {
    // Percent signs in an argument or in plain command text arrive unchanged; only the format
    // string of executeCommand is interpreted.
    entry::executeCommand("ret %d %s", 0, "x%y");
    entry::executeCommandText("ret 0 100%s%n%d");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], (std::vector<std::string>{"ret", "0", "x%y"}));
    EXPECT_EQ(g_calls[1], (std::vector<std::string>{"ret", "0", "100%s%n%d"}));
}

TEST_F(CommandTest, FirstRegistrationWinsAndUserDataIsPassed) {
    // Writable arrays, because user data is a void* to which a string literal does not convert;
    // static, so they outlast the registration.
    static char first[] = "first";
    static char second[] = "second";
    entry::registerCommand("both", retCommand, first);
    entry::registerCommand("both", retCommand, second);
    entry::executeCommandText("both 0");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].front(), "first");

    entry::unregisterCommand("both");
    entry::executeCommandText("both 0");
    EXPECT_TRUE(traces.contains("Command 'both 0' doesn't exist."));
}

// A plain TEST without the fixture, so no registry is created. The exit command has nowhere to run
// and the exit flag must stay unset.
TEST(CommandRegistryLifetime, ExecuteWithoutRegistryDoesNothing) {
    vt_test::TraceCapture traces;
    entry::executeCommandText("exit");
    entry::executeCommand("exit %d", 1);
    EXPECT_FALSE(entry::exitRequested());
}

} // namespace
