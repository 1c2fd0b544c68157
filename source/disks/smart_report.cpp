#include "disks/smart_report.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/utf8_text.h"
#include "disks/exec_tools.h"
#include "disks/linux_disk_probe.h"

namespace {

std::string Indented(const nlohmann::json& value) {
    return value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string MakeSMARTReport(std::string_view toolOutput) {
    const std::string text = ReplaceInvalidUtf8(toolOutput);
    nlohmann::json report = nlohmann::json::parse(text, nullptr, false, false);
    if (!report.is_object()) {
        nlohmann::json error = nlohmann::json::object();
        error["Error"] = "The SMART tool did not give a JSON object";
        error["ToolOutput"] = text;
        return Indented(error);
    }
    // The tool's own messages (why it found no device, what it could not read) stand inside the member
    // that is removed: they are kept, under their own name.
    nlohmann::json messages;
    auto tool = report.find("smartctl");
    if (tool != report.end() && tool->is_object()) {
        auto found = tool->find("messages");
        if (found != tool->end() && found->is_array() && !found->empty())
            messages = *found;
    }
    report.erase("smartctl");
    report.erase("json_format_version");
    report.erase("local_time");
    if (!messages.is_null() && !report.contains("messages"))
        report["messages"] = std::move(messages);
    if (report.empty()) {
        report["Info1"] = "Device seems to support SMART";
        report["Info2"] = "but features can not be extracted";
    }
    return Indented(report);
}

// The tool's exit status is a bit mask: bits 0-2 say the tool itself failed (its command line was not
// parsed, the device could not be opened, a SMART command failed or a checksum was wrong); bits 3-7 say
// what the report found on the disk (failing, attributes past their thresholds, entries in the error or
// self-test log), and the report is good.
constexpr int kSmartToolFailedBits = 0x07;

std::string SmartToolProblem(const ProgramRun& run, double timeoutSeconds) {
    char text[160];
    if (!run.started)
        std::snprintf(text, sizeof text, "smartctl could not be started: %s", std::strerror(run.startError));
    else if (run.ended)
        return {};
    else if (run.timedOut)
        std::snprintf(text, sizeof text, "smartctl did not answer within %g s", timeoutSeconds);
    else if (run.exitStatus < 0)
        std::snprintf(text, sizeof text, "smartctl was stopped by a signal");
    else if ((run.exitStatus & kSmartToolFailedBits) != 0)
        std::snprintf(text, sizeof text, "smartctl ended with status %d", run.exitStatus);
    else
        return {};
    return text;
}

SMARTReport ReadSMARTReport(int32_t diskNumber) {
    SMARTReport report;
    const std::string device = FindDiskBySequence(diskNumber);
    if (device.empty()) {
        // No such disk (removed since discovery, or a kernel without disk sequence numbers): reads as a
        // tool that printed nothing.
        report.text = MakeSMARTReport(noOutputText);
        report.toolProblem = "smartctl was not run: the disk was not found";
        return report;
    }
    // Run as ExecAndCapture runs its commands, keeping what the run says of itself for the window.
    const ProgramRun run = RunProgram({kSmartToolPath, "-json", "-x", device}, kSmartReportTimeoutSeconds);
    report.text =
        MakeSMARTReport(ToolAnswered(run) ? std::string_view(run.output) : std::string_view(noOutputText));
    report.toolProblem = SmartToolProblem(run, kSmartReportTimeoutSeconds);
    return report;
}

std::string GetSMARTInfo(int32_t diskNumber) {
    return ReadSMARTReport(diskNumber).text;
}
