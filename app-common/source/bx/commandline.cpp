/*
 * Answers whether an option is present and splits command text into words, two jobs that share no
 * state. The splitter handles one line per call and hands back where the next begins, so a caller
 * loops until that pointer is null.
 */
#include "bx/commandline.h"

#include "bx/string.h"

#include <cstring>

namespace bx {

bool CommandLine::hasArg(std::string_view word) const {
    for (int32_t i = 0; i < m_argc; ++i) {
        const char* arg = m_argv[i];
        if (arg == nullptr) {
            continue;
        }
        const std::string_view a(arg);
        if (a == "--") {
            return false;
        }
        // Comparing lengths first rules out prefixes: "--foobar" does not match "foo".
        if (a.size() == word.size() + 2 && a.substr(0, 2) == "--" && strCmpI(a.substr(2), word) == 0) {
            return true;
        }
    }
    return false;
}

TokenizeResult tokenizeCommandLine(const char* text, char* buffer, uint32_t bufferSize, int32_t& wordCount,
                                   const char** words, int32_t maxWords, char terminator, const char*& next) {
    wordCount = 0;
    // The line is cut before quotes are looked at, so a terminator inside quotes still ends it.
    const char* end = std::strchr(text, terminator);
    const char* lineEnd = end != nullptr ? end : text + std::strlen(text);
    next = (end != nullptr && end[1] != '\0') ? end + 1 : nullptr;

    TokenizeResult result = TokenizeResult::Ok;
    uint32_t used = 0;
    const char* p = text;
    while (p < lineEnd) {
        while (p < lineEnd && (*p == ' ' || *p == '\t' || *p == '\r')) {
            ++p;
        }
        if (p >= lineEnd) {
            break;
        }
        if (wordCount == maxWords) {
            result = TokenizeResult::TooManyWords;
            break;
        }
        const uint32_t start = used;
        bool quoted = false;
        // Quotes toggle anywhere in a word: a"b c"d becomes "ab cd", and "" alone gives an empty
        // word.
        while (p < lineEnd && (quoted || (*p != ' ' && *p != '\t' && *p != '\r'))) {
            if (*p == '"') {
                quoted = !quoted;
                ++p;
                continue;
            }
            if (used + 1 >= bufferSize) {
                result = TokenizeResult::TooLong;
                break;
            }
            buffer[used++] = *p++;
        }
        if (result != TokenizeResult::Ok) {
            break;
        }
        if (quoted) {
            result = TokenizeResult::UnbalancedQuote;
            break;
        }
        // Catches an empty quoted word when the buffer is already full, as it never reaches the
        // check above.
        if (used + 1 > bufferSize) {
            result = TokenizeResult::TooLong;
            break;
        }
        buffer[used++] = '\0';
        words[wordCount++] = buffer + start;
    }
    if (result != TokenizeResult::Ok) {
        wordCount = 0;
    }
    return result;
}

} // namespace bx
