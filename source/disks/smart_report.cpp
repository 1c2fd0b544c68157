#include "disks/smart_report.h"

#include <nlohmann/json.hpp>

#include "disks/exec_tools.h"
#include "disks/linux_disk_probe.h"
#include "common/utf8_text.h"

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

std::string GetSMARTInfo(int32_t diskNumber) {
    const std::string device = FindDiskBySequence(diskNumber);
    if (device.empty())
        return MakeSMARTReport(noOutputText); // no such disk: reads as a tool that printed nothing
    const std::string output =
        ExecAndCapture({kSmartToolPath, "-json", "-x", device}, '\0', kSmartReportTimeoutSeconds);
    return MakeSMARTReport(output);
}
