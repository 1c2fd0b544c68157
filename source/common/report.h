#pragma once
// The program's output helpers, one for each kind of reader (the rule is in CONTRIBUTING.md):
// - the lines the benchmark, the results upload and the settings print for the user stay plain
//   `printf` on standard output, as their texts are given;
// - `PlatformLog` is the system log the disk tool and the HTTPS post report platform failures to;
// - `UserNotice` is every other line a user reads: something the program could not do or set aside;
// - `BX_TRACE` (bx/debug.h) is what a developer traces: path and line first, on standard error.
// All of them may be called from any thread.

#include <functional>
#include <string_view>

// Platform failures go to the system log; on Linux that is standard error. Tests may catch the
// lines by installing a handler (an empty function restores standard error).
void PlatformLog(std::string_view text);
void SetPlatformLogHandler(std::function<void(std::string_view)> handler);

// One line for the user on standard error (the newline is added): what the program could not do and,
// where it helps, what to install or change. No source path: the user did not write the code. It
// goes out as the framework's own messages to the user do (bx::debugOutput, in one piece).
void UserNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
