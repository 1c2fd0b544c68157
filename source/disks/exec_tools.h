// Runners for command-line tools: a program and its argument list, started without a shell, its
// standard output read to the end as a property list or as text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/program_runner.h"
#include "common/report.h" // PlatformLog, where the tools' error messages go

// Stands in for the output of a command that printed nothing (or could not run, or ran too long).
inline constexpr char noOutputText[] = "{ \"Error\" : \"Can not extract SMART info\"}";

// Whether the run gave an answer to read: it started, printed something, and was neither killed at its
// time limit nor ended because the program is leaving. Otherwise its output reads as noOutputText.
bool ToolAnswered(const ProgramRun& run);

// The local UTC offset ("+0200") as `date +%z` prints it; the tool runs on the first call only.
const std::string& UtcOffset();

// Time limits: the short tools discovery runs on the window's thread, and the full SMART report.
inline constexpr double kToolTimeoutSeconds = 5.0;
inline constexpr double kSmartReportTimeoutSeconds = 30.0;

// Runs the command and returns everything it wrote on standard output, with every dropChar byte
// removed (NUL removes nothing). Standard input and error are inherited. noOutputText when the
// program could not be started, printed nothing, or ran past timeoutSeconds (it is then killed).
std::string ExecAndCapture(const Command& command, char dropChar,
                           double timeoutSeconds = kToolTimeoutSeconds);

// Runs the command and reads its output as an XML or binary property list. Returns the dictionary
// as a JSON object, or null when the output is not a property list with a dictionary at its root.
// A dictionary carrying "ErrorMessage" is logged once and still returned.
nlohmann::json ExecAndParse(const Command& command, double timeoutSeconds = kToolTimeoutSeconds);
