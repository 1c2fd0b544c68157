/*
 * Keeps a table from hashed command names to functions and runs texts against it. Both public
 * entry points check the length first, then hand the whole text to execute, which splits it line
 * by line, looks up the first word and calls its function. A line that is refused or fails is
 * traced and the following lines still run. The registry must be created before anything is
 * registered; without it, registering and running do nothing.
 */
#include "entry/cmd.h"

#include "bx/commandline.h"
#include "bx/debug.h"
#include "bx/hash.h"
#include "entry/entry_p.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace entry {

namespace {

struct CommandEntry {
    CommandFunction fn;
    void* userData;
};

using CommandMap = std::unordered_map<uint32_t, CommandEntry, std::hash<uint32_t>, std::equal_to<uint32_t>,
                                      FrameworkAllocator<std::pair<const uint32_t, CommandEntry>>>;

// The table stores this 32-bit key and not the name, so registering, removing and running must all
// hash the same bytes with the same seed. The comparison is case-sensitive.
uint32_t commandKey(const char* name, size_t length) {
    return bx::hashMurmur2A(name, length, 0);
}

} // namespace

// One instance; application thread only.
struct CommandRegistry {
    CommandMap commands;

    void execute(const char* text);
};

namespace {
CommandRegistry* s_registry = nullptr;
} // namespace

void CommandRegistry::execute(const char* text) {
    if (text == nullptr || *text == '\0') {
        return;
    }
    const char* next = text;
    while (next != nullptr) {
        const char* line = next;
        const char* terminator = std::strchr(line, '\n');
        // Length of this line alone, for the traces: the text goes on after '\n', so printing it
        // with a plain %s would show the later lines too.
        const int lineLength = int(terminator != nullptr ? terminator - line : std::strlen(line));

        char scratch[kCommandScratchSize];
        const char* words[kCommandMaxWords];
        int32_t wordCount = 0;
        // Sets next to the start of the following line, or to null after the last. The continue
        // statements below rely on this, as nothing else advances the loop.
        const bx::TokenizeResult split = bx::tokenizeCommandLine(line, scratch, sizeof(scratch), wordCount,
                                                                 words, kCommandMaxWords, '\n', next);

        // A line that cannot be split whole is not run at all: a cut line could do something else.
        switch (split) {
        case bx::TokenizeResult::Ok:
            break;
        case bx::TokenizeResult::TooManyWords:
            BX_TRACE("Command '%.*s' has more than %d words; not run.\n", lineLength, line, kCommandMaxWords);
            continue;
        case bx::TokenizeResult::TooLong:
            BX_TRACE("Command '%.*s' is too long (its words need more than %u bytes); not run.\n", lineLength,
                     line, kCommandScratchSize);
            continue;
        case bx::TokenizeResult::UnbalancedQuote:
            BX_TRACE("Command '%.*s' has an unclosed quote; not run.\n", lineLength, line);
            continue;
        }
        if (wordCount == 0) {
            continue; // an empty line
        }

        // -1 stands for "not found", so a function that itself returns -1 is traced as a command
        // that doesn't exist.
        int32_t result = -1;
        const auto found = commands.find(commandKey(words[0], std::strlen(words[0])));
        if (found != commands.end()) {
            // words[0] is the command's own name, so its arguments start at argv[1]. The argv
            // array lives on this stack frame and must not be kept after the call.
            result = found->second.fn(this, found->second.userData, wordCount, words);
        }
        if (result == -1) {
            BX_TRACE("Command '%.*s' doesn't exist.\n", lineLength, line);
        } else if (result != 0) {
            BX_TRACE("Failed '%.*s' err: %d.\n", lineLength, line, result);
        }
    }
}

void createCommandRegistry() {
    if (s_registry == nullptr) {
        s_registry = frameworkNew<CommandRegistry>();
    }
}

void destroyCommandRegistry() {
    frameworkDelete(s_registry);
    // Clearing the pointer turns later calls into no-ops and lets createCommandRegistry build a
    // new registry.
    s_registry = nullptr;
}

void registerCommand(const char* name, CommandFunction fn, void* userData) {
    if (s_registry == nullptr || name == nullptr || fn == nullptr) {
        return;
    }
    // emplace leaves an existing key alone; replacing a function takes unregisterCommand first.
    s_registry->commands.emplace(commandKey(name, std::strlen(name)), CommandEntry{fn, userData});
}

void unregisterCommand(const char* name) {
    if (s_registry != nullptr && name != nullptr) {
        s_registry->commands.erase(commandKey(name, std::strlen(name)));
    }
}

void executeCommandText(const char* text) {
    if (s_registry == nullptr || text == nullptr) {
        return;
    }
    const size_t length = std::strlen(text);
    if (length >= kCommandTextMax) {
        BX_TRACE("Command text of %zu characters is too long (at most %u); not run: '%.60s...'\n", length,
                 kCommandTextMax - 1, text);
        return;
    }
    s_registry->execute(text);
}

void executeCommand(const char* format, ...) {
    if (s_registry == nullptr || format == nullptr) {
        return;
    }
    char text[kCommandTextMax];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) {
        BX_TRACE("Command text could not be formatted; not run.\n");
        return;
    }
    // vsnprintf returns the full length without the terminator: 2047 still fits the 2048 bytes,
    // while 2048 means the text was cut.
    if (size_t(length) >= sizeof(text)) {
        BX_TRACE("Command text of %d characters is too long (at most %u); not run: '%.60s...'\n", length,
                 kCommandTextMax - 1, text);
        return;
    }
    s_registry->execute(text);
}

} // namespace entry
