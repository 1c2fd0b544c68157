#include "bx/debug.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace bx {

namespace {

// The sink is replaced by tests and read by any thread that traces: guarded by sinkMutex.
std::mutex sinkMutex;
DebugSink& sink() {
    static DebugSink s;
    return s;
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
    return text;
}

} // namespace

void debugOutput(std::string_view text) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sink()) {
        sink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void debugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    debugOutput(text);
}

const char* debugSourcePath(const char* file) {
    // A name relative to the build folder (a compiler cache hands the compiler relative paths): the
    // path inside the repository follows its leading "../" and "./" steps.
    while (std::strncmp(file, "../", 3) == 0 || std::strncmp(file, "./", 2) == 0) {
        file += file[1] == '.' ? 3 : 2;
    }
#ifdef VELTRIM_SOURCE_ROOT
    // The build passes the checkout's root: strip it, leaving the path inside the repository.
    const size_t rootLength = std::strlen(VELTRIM_SOURCE_ROOT);
    if (std::strncmp(file, VELTRIM_SOURCE_ROOT, rootLength) == 0) {
        return file + rootLength;
    }
#endif
    // Otherwise the last "app-common/" or "source/" component start.
    if (const char* p = std::strstr(file, "app-common/")) {
        return p;
    }
    const char* best = nullptr;
    for (const char* p = std::strstr(file, "source/"); p != nullptr; p = std::strstr(p + 1, "source/")) {
        if (p == file || p[-1] == '/') {
            best = p;
        }
    }
    return best != nullptr ? best : file;
}

void debugTrace(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = std::string(debugSourcePath(file)) + "(" + std::to_string(line) + "): ";
    text += vformat(format, args);
    va_end(args);
    debugOutput(text);
}

DebugSink setDebugSink(DebugSink replacement) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    DebugSink previous = std::move(sink());
    sink() = std::move(replacement);
    return previous;
}

} // namespace bx
