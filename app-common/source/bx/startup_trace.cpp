#include "bx/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace {

double MonotonicMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// How long the process had run when the trace was first used, from its start time in /proc (clock
// ticks since boot) against the boot clock; 0 when it cannot be read.
double ProcessAgeMs() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) {
        return 0;
    }
    // Field 22 is the start time; the fields after the command's ')' start with field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22) {
            const double startMs =
                std::strtod(field.c_str(), nullptr) * 1000.0 / double(sysconf(_SC_CLK_TCK));
            const double age = MonotonicMs(CLOCK_BOOTTIME) - startMs;
            return age > 0 ? age : 0;
        }
    }
    return 0;
}

struct Trace {
    Trace() {
        const char* value = std::getenv("VELTRIM_TRACE_STARTUP");
        enabled = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
        if (enabled) {
            originMs = MonotonicMs(CLOCK_MONOTONIC) - ProcessAgeMs();
        }
    }
    bool enabled = false;
    double originMs = 0; // the process's start on the monotonic clock
    std::mutex onceMutex;
    std::set<std::string> done; // steps of traceStartupOnce already written; guarded by onceMutex
};

Trace& GetTrace() {
    static Trace trace;
    return trace;
}

} // namespace

namespace bx {

bool startupTraceEnabled() {
    return GetTrace().enabled;
}

void traceStartup(const char* step) {
    const Trace& trace = GetTrace();
    if (!trace.enabled) {
        return;
    }
    // One write per line, so that lines of two threads do not mix.
    std::fprintf(stderr, "startup: %8.1f ms %s\n", MonotonicMs(CLOCK_MONOTONIC) - trace.originMs, step);
}

void traceStartupOnce(const char* step) {
    Trace& trace = GetTrace();
    if (!trace.enabled) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(trace.onceMutex);
        if (!trace.done.insert(step).second) {
            return;
        }
    }
    traceStartup(step);
}

} // namespace bx
