#include "disks/exec_tools.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "disks/plist_reader.h"

namespace {

// The command's output, or noOutputText when it could not start, printed nothing, ran too long or was
// ended because the program is leaving.
std::string OutputOrNoOutputText(const Command& command, double timeoutSeconds) {
    ProgramRun run = RunProgram(command, timeoutSeconds);
    if (!ToolAnswered(run))
        return noOutputText;
    return std::move(run.output);
}

} // namespace

bool ToolAnswered(const ProgramRun& run) {
    return run.started && !run.timedOut && !run.ended && !run.output.empty();
}

std::string ExecAndCapture(const Command& command, char dropChar, double timeoutSeconds) {
    std::string text = OutputOrNoOutputText(command, timeoutSeconds);
    if (dropChar != '\0')
        std::erase(text, dropChar);
    return text;
}

nlohmann::json ExecAndParse(const Command& command, double timeoutSeconds) {
    const std::string text = OutputOrNoOutputText(command, timeoutSeconds);
    nlohmann::json dict = ParsePropertyList(text);
    if (dict.is_object() && dict.contains("ErrorMessage"))
        PlatformLog("\n\nExecAndParse failed! ErrorMessage: " + PlistValue(dict)["ErrorMessage"].describe() +
                    "\n\n");
    return dict;
}

// Read on the first call (a function-local static is made once, even when threads race for it).
const std::string& UtcOffset() {
    static const std::string offset = ExecAndCapture({"date", "+%z"}, '\n');
    return offset;
}
