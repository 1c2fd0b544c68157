// The SMART report: tidying the tool's JSON, and running the tool on a disk of this machine.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "disks/exec_tools.h"
#include "disks/smart_report.h"
#include "disks_test_support.h"

using nlohmann::json;

// Each row passes raw tool output to MakeSMARTReport and compares the whole text byte for byte, so
// the four-space indent, the key order and the fixed messages are all part of what is checked.
// Changing any of them in the report breaks rows here.
TEST(DisksSmartReport, TidiedToolOutput) {
    struct Case {
        const char* what;
        std::string output;
        std::string expected;
    };
    const Case cases[] = {
        {"no output", noOutputText, "{\n    \"Error\": \"Can not extract SMART info\"\n}"},
        {"only removed members",
         R"({"json_format_version": [1, 0], "smartctl": {"messages": []}, "local_time": {"time_t": 1}})",
         "{\n    \"Info1\": \"Device seems to support SMART\",\n    \"Info2\": \"but features can not be "
         "extracted\"\n}"},
        {"keys in byte order", R"({"b": 1, "a": {"y": [1, 2], "X": "\u00e9"}})",
         "{\n    \"a\": {\n        \"X\": \"\xC3\xA9\",\n        \"y\": [\n            1,\n            2\n   "
         "     ]\n    },\n"
         "    \"b\": 1\n}"},
        // The tool's own words on why it found no device stay in the report (its "smartctl" member goes).
        {"no device",
         R"({"json_format_version": [1, 0], "smartctl": {"version": [7, 3], "messages": [{"string":
            "/dev/sdz: Unable to detect device type", "severity": "error"}], "exit_status": 1},
            "local_time": {"time_t": 1}})",
         "{\n    \"messages\": [\n        {\n            \"severity\": \"error\",\n            \"string\": "
         "\"/dev/sdz: Unable to detect device type\"\n        }\n    ]\n}"},
        {"messages beside the device's values",
         R"({"smartctl": {"messages": [{"string": "Warning: partial log", "severity": "warning"}]},
            "model_name": "Disk"})",
         "{\n    \"messages\": [\n        {\n            \"severity\": \"warning\",\n            \"string\": "
         "\"Warning: partial log\"\n        }\n    ],\n    \"model_name\": \"Disk\"\n}"},
        {"bytes that are not UTF-8", "{\"model\": \"a\xff b\xC3 c\xED\xA0\x80 d\xC3\xA9\xF0\x9F\x92\xBE\"}",
         "{\n    \"model\": \"a\xEF\xBF\xBD b\xEF\xBF\xBD c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
         "d\xC3\xA9\xF0\x9F\x92\xBE\"\n}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeSMARTReport(c.output), c.expected) << c.what;
}

// Output that is not a JSON object comes back as an object with an error and the tool's text.
TEST(DisksSmartReport, OutputThatIsNotAnObject) {
    // Some of these are valid JSON of another type (an array, a string, a number). The others must
    // fail to parse: a comment inside braces, and a complete object with text after it, count as
    // tool text too, not as an object.
    const std::string outputs[] = {
        "smartctl: command not found\n", "[1, 2]", "\"text\"", "{/* note */}", "\xff\xfe not json",
        "{\"a\": 1} trailing",           "42"};
    for (const std::string& out : outputs) {
        SCOPED_TRACE(out);
        std::string report;
        // Strict serialising in nlohmann::json throws on a string that is not UTF-8, so the row
        // with FF FE would end in an exception if the bytes were not replaced first or during
        // output.
        ASSERT_NO_THROW(report = MakeSMARTReport(out));
        // With exceptions turned off, a failed parse gives a discarded value, which is_object()
        // then reports as a plain test failure.
        json back = json::parse(report, nullptr, false);
        ASSERT_TRUE(back.is_object()) << report;
        EXPECT_TRUE(back.contains("Error"));
        ASSERT_TRUE(back.contains("ToolOutput"));
        // Byte FF can't appear in UTF-8, so that text can't come back unchanged; only the presence
        // of the replacement character is checked. The other outputs must return exactly, final
        // newline included.
        if (out.find('\xff') == std::string::npos)
            EXPECT_EQ(back["ToolOutput"], out);
        else
            EXPECT_NE(back["ToolOutput"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_NE(report.find("\n    \""), std::string::npos);
    }
}

namespace {

// The sequence number and name of a whole disk of this machine, from /sys/block.
std::pair<int32_t, std::string> SomeDisk() {
    DIR* dir = opendir("/sys/block");
    std::pair<int32_t, std::string> found{-1, ""};
    // Stops at the first entry with a sequence number of 0 or more. The order of readdir is not
    // fixed, so callers must not rely on which disk they get; -1 with an empty name means none was
    // found or the directory did not open.
    while (dir && found.first < 0) {
        const dirent* e = readdir(dir);
        if (!e)
            break;
        // Copied because the next readdir call may overwrite the entry.
        const std::string name = e->d_name;
        if (name[0] == '.' || name.rfind("loop", 0) == 0 || name.rfind("zram", 0) == 0)
            continue;
        const std::string seq = disks_test::ReadFile("/sys/block/" + name + "/diskseq");
        if (!seq.empty())
            found = {std::atoi(seq.c_str()), name};
    }
    if (dir)
        closedir(dir);
    return found;
}

} // namespace

// What the window says of a run of the tool, made from real runs of stand-ins and the states of a run.
TEST(DisksSmartReport, ToolProblemTexts) {
    // These two states are filled in by hand, so the text for the 30 s limit is checked without
    // waiting that long.
    ProgramRun timedOut;
    timedOut.started = true;
    timedOut.timedOut = true;
    ProgramRun ended;
    ended.started = true;
    ended.ended = true;
    struct Case {
        const char* what;
        ProgramRun run;
        // The seconds quoted in the time-out text. It is separate from the limit given to
        // RunProgram, so a row that really times out must pass the same number twice.
        double limit;
        std::string expected;
    };
    // Status 248 is 8+16+32+64+128, bits 3-7 alone, and gives no note. Status 68 is 64+4, so bit 2
    // is set and the note quotes the full status, not just the low bits. The programs run while
    // this table is being built, before the first check.
    const Case cases[] = {
        {"answered", RunProgram({"sh", "-c", "printf '{}'"}, 5), 30, ""},
        {"error status", RunProgram({"sh", "-c", "printf '{}'; exit 4"}, 5), 30,
         "smartctl ended with status 4"},
        {"status without output", RunProgram({"sh", "-c", "exit 2"}, 5), 30, "smartctl ended with status 2"},
        // Bits 3-7 tell the disk's state under a good report: no note. Bits 0-2 with them still are one.
        {"disk's state only", RunProgram({"sh", "-c", "printf '{}'; exit 64"}, 5), 30, ""},
        {"disk's state bits 3-7", RunProgram({"sh", "-c", "printf '{}'; exit 248"}, 5), 30, ""},
        {"failed with the disk's state", RunProgram({"sh", "-c", "printf '{}'; exit 68"}, 5), 30,
         "smartctl ended with status 68"},
        {"command line not parsed", RunProgram({"sh", "-c", "exit 1"}, 5), 30,
         "smartctl ended with status 1"},
        {"killed", RunProgram({"sh", "-c", "kill -9 $$"}, 5), 30, "smartctl was stopped by a signal"},
        {"not there", RunProgram({"/nonexistent/veltrim-no-such-smartctl"}, 5), 30,
         "smartctl could not be started: No such file or directory"},
        {"time limit", RunProgram({"sleep", "5"}, 0.2), 0.2, "smartctl did not answer within 0.2 s"},
        {"the report's limit", timedOut, kSmartReportTimeoutSeconds, "smartctl did not answer within 30 s"},
        {"ended for leaving", ended, 30, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmartToolProblem(c.run, c.limit), c.expected) << c.what;
}

// The report runs the bundle's tool by its path relative to the resources directory, on the
// disk with that sequence number, with "-json" and "-x".
TEST(DisksSmartReport, RunsTheBundledToolOnTheDisk) {
    const auto [sequence, name] = SomeDisk();
    if (sequence < 0)
        GTEST_SKIP() << "no disk with a sequence number";
    disks_test::ScratchDir dir;
    // The tool is started as ../Resources/assets/tools/smartctl, so the working directory itself
    // has to be named Resources for the path to lead back into it.
    const auto tools = dir.path() / "Resources/assets/tools";
    std::filesystem::create_directories(tools);
    disks_test::WriteFile(
        tools / "smartctl",
        "#!/bin/sh\nprintf '{\"smartctl\": {}, \"local_time\": 1, \"argv\": [\"%s\", \"%s\", \"%s\"], "
        "\"count\": %s}' \"$1\" \"$2\" \"$3\" $#\n");
    chmod((tools / "smartctl").c_str(), 0755);
    // The working directory belongs to the whole process, so it is put back before the checks;
    // otherwise later tests would resolve relative paths from the scratch directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "Resources");
    const std::string report = GetSMARTInfo(sequence);
    const std::string missing = GetSMARTInfo(-12345);
    std::filesystem::current_path(previous);

    // Compared as parsed values, so layout doesn't matter here. The count of 3 rules out further
    // arguments.
    EXPECT_EQ(json::parse(report), json({{"argv", {"-json", "-x", "/dev/" + name}}, {"count", 3}}));
    EXPECT_EQ(missing, "{\n    \"Error\": \"Can not extract SMART info\"\n}");
}

// A read says what went wrong with the tool beside the report it made of what the tool printed.
TEST(DisksSmartReport, ReadSaysWhatWentWrongWithTheTool) {
    const auto [sequence, name] = SomeDisk();
    if (sequence < 0)
        GTEST_SKIP() << "no disk with a sequence number";
    disks_test::ScratchDir dir;
    const auto tools = dir.path() / "Resources/assets/tools";
    std::filesystem::create_directories(tools);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path() / "Resources");
    struct Case {
        const char* script;
        const char* report;
        const char* problem;
    };
    // The text and the problem are independent: status 4 keeps the good report and adds a note,
    // while status 2 without output gives both the error report and a note.
    const Case cases[] = {
        {"printf '{\"model_name\": \"Disk\"}'", "{\n    \"model_name\": \"Disk\"\n}", ""},
        {"printf '{\"model_name\": \"Disk\"}'; exit 64", "{\n    \"model_name\": \"Disk\"\n}", ""},
        {"printf '{\"model_name\": \"Disk\"}'; exit 4", "{\n    \"model_name\": \"Disk\"\n}",
         "smartctl ended with status 4"},
        {"exit 2", "{\n    \"Error\": \"Can not extract SMART info\"\n}", "smartctl ended with status 2"},
    };
    for (const Case& c : cases) {
        // The script changes under the same path and disk, so every read has to run the tool
        // again; an answer kept from an earlier pass would fail the next row.
        disks_test::WriteFile(tools / "smartctl", std::string("#!/bin/sh\n") + c.script + "\n");
        chmod((tools / "smartctl").c_str(), 0755);
        const SMARTReport read = ReadSMARTReport(sequence);
        // EXPECT rather than ASSERT, because an ASSERT would leave the test at once and skip
        // restoring the working directory at the end.
        EXPECT_EQ(read.text, c.report) << c.script;
        EXPECT_EQ(read.toolProblem, c.problem) << c.script;
    }
    std::filesystem::remove(tools / "smartctl");
    EXPECT_EQ(ReadSMARTReport(sequence).toolProblem,
              "smartctl could not be started: No such file or directory");
    // The tool is still missing at this point, yet the text speaks of the disk: an unknown
    // sequence number takes precedence over a failure to start.
    EXPECT_EQ(ReadSMARTReport(-12345).toolProblem, "smartctl was not run: the disk was not found");
    std::filesystem::current_path(previous);
}

// The real tool on this machine's disk: a virtio disk has no SMART, and the tool says so in its
// JSON messages; the report keeps those messages, word for word.
TEST(DisksSmartReport, RealToolOnThisMachine) {
    const auto [sequence, name] = SomeDisk();
    const std::string resources = disks_test::ResourcesDir();
    if (sequence < 0 || resources.empty())
        GTEST_SKIP() << "no disk or no resources directory";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(resources);
    // Runs the tool directly with the arguments the report uses, to have the untidied JSON for
    // comparison. GetSMARTInfo then runs it a second time, so the messages must be the same in
    // both runs.
    const std::string raw =
        ExecAndCapture({"../Resources/assets/tools/smartctl", "-json", "-x", "/dev/" + name}, '\0', 30);
    const std::string report = GetSMARTInfo(sequence);
    // Restored before the ASSERT lines below, which return early on failure.
    std::filesystem::current_path(previous);

    const json out = json::parse(raw, nullptr, false);
    ASSERT_TRUE(out.is_object()) << raw;
    ASSERT_TRUE(out.contains("smartctl"));
    const json back = json::parse(report);
    EXPECT_FALSE(back.contains("smartctl"));
    EXPECT_FALSE(back.contains("local_time"));
    EXPECT_FALSE(back.contains("json_format_version"));
    if (name.rfind("vd", 0) == 0) {
        ASSERT_TRUE(out["smartctl"].contains("messages")) << raw;
        EXPECT_FALSE(out["smartctl"]["messages"].empty());
        // Equality of the whole object shows that the messages moved to the top level and that
        // nothing else is left in the report.
        EXPECT_EQ(back, json({{"messages", out["smartctl"]["messages"]}}));
        EXPECT_NE(report.find("/dev/" + name + ": Unable to detect device type"), std::string::npos)
            << report;
    }
}
