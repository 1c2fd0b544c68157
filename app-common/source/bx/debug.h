// Debug output of the framework. Every trace starts with "<source path>(<line>): ", the source path
// relative to the repository root. Output goes to standard error unless a sink is installed.
#pragma once
#include <cstdarg>
#include <functional>
#include <string_view>

namespace bx {

// Writes the text as it is (no prefix is added).
void debugOutput(std::string_view text);

// Formats and writes the text (no prefix is added).
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the text behind the "path(line): " prefix of `file` and writes it in one piece.
void debugTrace(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The source path of `file` relative to the repository root (the part from "app-common/" or "source/").
const char* debugSourcePath(const char* file);

// Replaces the output sink; an empty function restores standard error. Returns the previous sink.
using DebugSink = std::function<void(std::string_view)>;
DebugSink setDebugSink(DebugSink sink);

} // namespace bx

#define BX_TRACE(...) ::bx::debugTrace(__FILE__, __LINE__, __VA_ARGS__)
