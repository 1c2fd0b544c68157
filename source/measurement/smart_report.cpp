/*
 * Turns the SMART tool's JSON output for a disk into an indented report. A missing disk or
 * unusable output still yields a JSON object, with an error entry and the raw text.
 */
#include "measurement/smart_report.h"

#include <nlohmann/json.hpp>

#include "measurement/exec_tools.h"
#include "measurement/linux_disk_tool.h"

namespace {

std::string Indented(const nlohmann::json& value) {
    // The replace handler writes invalid UTF-8 as U+FFFD; the default one would throw, and
    // ToolOutput can hold any bytes.
    return value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string MakeSMARTReport(std::string_view toolOutput) {
    // With exceptions off, a syntax error gives a discarded value, which is_object() rejects just
    // like an array or a number.
    nlohmann::json report = nlohmann::json::parse(toolOutput, nullptr, false, false);
    if (!report.is_object()) {
        nlohmann::json error = nlohmann::json::object();
        error["Error"] = "The SMART tool did not give a JSON object";
        error["ToolOutput"] = std::string(toolOutput);
        return Indented(error);
    }
    report.erase("smartctl");
    report.erase("json_format_version");
    report.erase("local_time");
    if (report.empty()) {
        report["Info1"] = "Device seems to support SMART";
        report["Info2"] = "but features can not be extracted";
    }
    return Indented(report);
}

std::string GetSMARTInfo(int32_t diskNumber) {
    const std::string device = FindDiskBySequence(diskNumber);
    if (device.empty())
        return MakeSMARTReport(noOutputText); // no such disk: reads as a tool that printed nothing
    const std::string output =
        ExecAndCapture({kSmartToolPath, "-json", "-x", device}, '\0', kSmartReportTimeoutSeconds);
    return MakeSMARTReport(output);
}
