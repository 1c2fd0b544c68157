// Start-up trace: with VELTRIM_TRACE_STARTUP=1 in the environment, each step of the program's start
// writes one line to standard error, "startup: <ms> ms <step>", the time counted from the start of the
// process (the kernel's start time, to 10 ms, and from main on to the microsecond). Without it nothing
// is written and a step costs one load of a flag.
#pragma once

namespace bx {

// True when VELTRIM_TRACE_STARTUP is set to anything but "" or "0"; read once.
bool startupTraceEnabled();

// Writes the step's line when the trace is on. Any thread.
void traceStartup(const char* step);

// Writes the step's line once, at its first call, when the trace is on. Any thread.
void traceStartupOnce(const char* step);

} // namespace bx
