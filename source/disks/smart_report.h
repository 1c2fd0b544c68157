// The full SMART report of one disk, as readable JSON text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/program_runner.h"

// One read of the full report: the tidied report, and what went wrong with the tool, in the user's words
// (empty when it answered and exited with status 0).
struct SMARTReport {
    std::string text;
    std::string toolProblem;
};

// Runs the SMART tool ("-json", "-x") on the disk with this number (its id32; on Linux the disk
// sequence number, found again through /sys/block/*/diskseq) and returns its tidied report. Blocks
// while the tool runs (30 s at most). Never throws.
SMARTReport ReadSMARTReport(int32_t diskNumber);
std::string GetSMARTInfo(int32_t diskNumber); // ReadSMARTReport's text

// What went wrong with one run of the SMART tool under that time limit: "smartctl did not answer within
// 30 s", "smartctl ended with status 2", "smartctl could not be started: ..."; empty when it exited with
// a status whose bits 0-2 are clear (0, or only bits 3-7, which tell the disk's state in a good report) or
// was ended because the program is leaving.
std::string SmartToolProblem(const ProgramRun& run, double timeoutSeconds);

// The report made of the tool's output: its JSON object without "smartctl", "json_format_version"
// and "local_time", the messages of its "smartctl" member (why it found no device, for one) kept as
// "messages" ("Info1"/"Info2" when nothing else is left), indented by four spaces, keys in
// byte order. Bytes that are not UTF-8 are replaced by U+FFFD first. Output that is not a JSON object
// gives an object with "Error" and the tool's text as "ToolOutput".
std::string MakeSMARTReport(std::string_view toolOutput);
