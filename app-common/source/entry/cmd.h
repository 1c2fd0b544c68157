// Console-style command registry: commands registered by name, command texts of one or more lines
// run the command named by each line's first word. Application thread only.
#pragma once
#include <cstdint>

namespace entry {

struct CommandRegistry;

// Result 0 success; -1 "no such command"; anything else a failure code.
using CommandFunction = int32_t (*)(CommandRegistry* registry, void* userData, int32_t argc,
                                    const char* const* argv);

void createCommandRegistry();
void destroyCommandRegistry();

// A name already registered keeps its first function.
void registerCommand(const char* name, CommandFunction fn, void* userData = nullptr);
void unregisterCommand(const char* name);

// Formats the text (at most 2047 characters) and runs it. A text whose formatted form is longer is
// refused with a trace, not cut and run.
void executeCommand(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs a plain text as it is ('%' is an ordinary character). Same length limit.
void executeCommandText(const char* text);

constexpr uint32_t kCommandTextMax = 2048; // including the terminating zero
constexpr int32_t kCommandMaxWords = 64;
constexpr uint32_t kCommandScratchSize = 1024;

} // namespace entry
