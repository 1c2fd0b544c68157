#include "common/report.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "bx/debug.h"

namespace {

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::string_view)>& LogHandler() {
    static std::function<void(std::string_view)> handler;
    return handler;
}

} // namespace

void PlatformLog(std::string_view text) {
    std::lock_guard<std::mutex> lock(LogMutex());
    if (LogHandler()) {
        LogHandler()(text);
        return;
    }
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void SetPlatformLogHandler(std::function<void(std::string_view)> handler) {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogHandler() = std::move(handler);
}

void UserNotice(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0u, '\0');
    if (length > 0) {
        std::vsnprintf(line.data(), line.size() + 1, format, args);
    }
    va_end(args);
    line += '\n';
    // The framework's own output, where its start-up and display messages go too: standard error
    // in one write, or the sink a test installed.
    bx::debugOutput(line);
}
