// Command-line option lookup and splitting of command texts into words.
#pragma once
#include <cstdint>
#include <string_view>

namespace bx {

// Looks options up in (argc, argv). An option `word` is present when some argument equals "--"
// followed by the word, compared without regard to ASCII case. The search stops at the first
// argument that is exactly "--". argv[0] takes part like any other argument.
class CommandLine {
public:
    CommandLine(int32_t argc, const char* const* argv) : m_argc(argc), m_argv(argv) {}

    bool hasArg(std::string_view word) const;

private:
    int32_t m_argc;
    const char* const* m_argv;
};

// Result of splitting one line of a command text.
enum class TokenizeResult {
    Ok,
    TooManyWords,    // more than maxWords words on the line
    TooLong,         // the words do not fit the scratch buffer
    UnbalancedQuote, // a double quote that is never closed on the line
};

// Splits the next line of `text` (ended by `terminator` or the end of the text) into words separated
// by spaces and tabs; a word in double quotes may hold spaces (the quotes are removed). The words are
// written NUL-terminated into `buffer` (bufferSize bytes) and pointed to by words[0..wordCount).
// `next` receives the text after the terminator, or null when the text has ended. On any result other
// than Ok the line's words must not be used, and `next` still skips the whole line.
TokenizeResult tokenizeCommandLine(const char* text, char* buffer, uint32_t bufferSize, int32_t& wordCount,
                                   const char** words, int32_t maxWords, char terminator, const char*& next);

} // namespace bx
