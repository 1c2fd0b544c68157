// The tool runners on real programs, and property-list reading.
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>

#include "disks/disk_records.h"
#include "disks/exec_tools.h"
#include "disks/plist_reader.h"
#include "disks_test_support.h"

using disks_test::Fixture;
using disks_test::FixtureDir;
using disks_test::ScratchDir;

namespace {

// Times a call on the steady clock, so a change of the system's wall clock during a run cannot
// bend the result.
double SecondsOf(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Collects the platform log lines while alive.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The handler keeps a pointer to this object, so a capture has to stay where it was built;
        // each text is copied because a string_view does not own its bytes.
        SetPlatformLogHandler([this](std::string_view t) { lines.emplace_back(t); });
    }
    // Runs before the lines member is destroyed, so no later log call reaches a dead vector. It
    // clears the handler instead of putting an earlier one back, so captures must not be nested.
    ~LogCapture() { SetPlatformLogHandler(nullptr); }
};

} // namespace

TEST(DisksExecCapture, OutputAndDroppedCharacter) {
    struct Case {
        Command command;
        // Every occurrence of this character is removed, not just a trailing one: with '\n',
        // "a\nb\n" becomes "ab". '\0' stands for dropping nothing.
        char drop;
        std::string expected;
    };
    // Quotes, a semicolon, substitutions, a variable, a newline and a backslash: a shell would
    // split or expand this text, so getting it back unchanged proves the arguments went straight
    // to the program.
    const std::string tricky = "/Volumes/My \"Disk\"; rm -rf ~ $(id) `id` $HOME\n\\ second";
    // A silent program, one that cannot be started and an empty command all give noOutputText, so
    // a caller cannot tell these apart by the text.
    const Case cases[] = {
        {{"printf", "+0100\n"}, '\n', "+0100"},
        {{"printf", "a\nb\n"}, '\n', "ab"},
        {{"printf", "a\nb\n"}, '\0', "a\nb\n"},
        {{"true"}, '\0', noOutputText},
        {{"true"}, '\n', noOutputText},
        {{"/nonexistent/veltrim-no-such-tool"}, '\0', noOutputText},
        {{"veltrim-no-such-tool-on-path"}, '\0', noOutputText},
        {{}, '\0', noOutputText},
        // Each argument arrives as one word, exactly as given; no shell sees it.
        {{"printf", "%s|%s|", tricky, "\xff\xfe"}, '\0', tricky + "|\xff\xfe|"},
    };
    for (const Case& c : cases) {
        // An empty command has no first word to index, hence the separate label.
        SCOPED_TRACE(c.command.empty() ? std::string("(empty)") : c.command[0]);
        EXPECT_EQ(ExecAndCapture(c.command, c.drop), c.expected);
    }
    EXPECT_EQ(std::string(noOutputText).size(), 41u);
}

TEST(DisksExecCapture, LongOutputComesBackWhole) {
    ScratchDir dir;
    std::string many;
    // The loop overshoots and the resize cuts to exactly 100000 bytes. That is more than the 64
    // KiB a Linux pipe holds by default, so cat can finish only if the runner reads while the
    // program is still running.
    for (int i = 0; many.size() < 100000; ++i)
        many += "line " + std::to_string(i) + " of a long listing\n";
    many.resize(100000);
    const std::string oneLine(40000, 'x');
    std::string withNul = "before";
    // The NUL is added as a single char, because appending a string literal would stop at it.
    // Output must be kept by length, and a drop character of '\0' must not strip it.
    withNul += '\0';
    withNul += "after\n";
    const std::pair<const char*, std::string> files[] = {{"many", many}, {"one", oneLine}, {"nul", withNul}};
    for (const auto& [name, bytes] : files) {
        disks_test::WriteFile(dir.path() / name, bytes);
        const std::string out = ExecAndCapture({"cat", (dir.path() / name).string()}, '\0');
        EXPECT_EQ(out.size(), bytes.size()) << name;
        // Compared inside EXPECT_TRUE so that a failure does not print up to 100000 bytes.
        EXPECT_TRUE(out == bytes) << name;
    }
}

TEST(DisksExecCapture, HangingProgramIsEndedAtTheTimeLimit) {
    ScratchDir dir;
    // Handed to sh after the script text, where it becomes $0; the script writes the background
    // sleep's process id there.
    const std::string pidFile = (dir.path() / "pid").string();
    struct Case {
        const char* what;
        Command command;
    };
    // The cases separate end of output from end of program: one closes its output but lives on,
    // another exits while its background sleep keeps the pipe open. The limit has to cover both.
    const Case cases[] = {
        {"silent", {"sleep", "30"}},
        {"prints, then hangs", {"sh", "-c", "echo partial; sleep 30"}},
        {"closes its output, then hangs", {"sh", "-c", "echo partial; exec >&-; sleep 30"}},
        // The child is done, but a program it left behind still holds the output open.
        {"leaves a holder", {"sh", "-c", "sleep 30 & echo $! > \"$0\"; echo done", pidFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        const double seconds = SecondsOf([&] { out = ExecAndCapture(c.command, '\0', 0.3); });
        // Text printed before the limit is thrown away: "partial" and "done" must not come back as
        // if they were a full answer.
        EXPECT_EQ(out, noOutputText);
        // Ten times the 0.3 s limit leaves room for a busy machine, yet is far below the 30 s
        // sleeps.
        EXPECT_LT(seconds, 3.0);
    }
    // The left-behind program was ended with the child's process group.
    const int pid = std::atoi(disks_test::ReadFile(pidFile).c_str());
    // A missing or empty file reads as 0, and the absent /proc/0/stat would then pass for an ended
    // process below.
    ASSERT_GT(pid, 0);
    bool ended = false;
    // The kill takes effect asynchronously, so this polls up to 100 times, 20 ms apart, about two
    // seconds.
    for (int i = 0; i < 100 && !ended; ++i) {
        const std::string stat = disks_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The state letter comes two characters after the parenthesis closing the program name; in
        // "123 (sleep) Z" that is index 10 + 2. The last parenthesis is sought because a name may
        // contain some itself.
        const size_t paren = stat.rfind(')');
        // An empty text means the process is gone. 'Z' is a process that has died but has not been
        // reaped by its parent, which counts as ended too.
        ended =
            stat.empty() || (paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z');
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended);

    // A program that ends in time is read normally.
    EXPECT_EQ(ExecAndCapture({"sh", "-c", "sleep 0.1; echo late"}, '\n', 5.0), "late");
}

// A pipe made by one runner must never be inherited by a child that another thread starts at the
// same moment: a short command would then wait for the other thread's long-running child.
TEST(DisksExecCapture, RunnersOnTwoThreadsDoNotShareTheirPipes) {
    std::atomic<bool> done{false};
    std::vector<std::thread> sleepers;
    // Many spawns at staggered moments, so that some fall inside the quick runner's own spawns; a
    // leaked pipe would hold a quick run up for most of a sleeper's 0.8 s.
    for (int t = 0; t < 6; ++t)
        sleepers.emplace_back([t] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40 * t));
            for (int i = 0; i < 3; ++i)
                ExecAndCapture({"sleep", "0.8"}, '\0', 10.0);
        });
    double worst = 0;
    // Both plain variables are written by the quick thread alone and read here only after its
    // join; just the stop flag is shared while it runs, hence atomic.
    int runs = 0;
    std::thread quick([&] {
        while (!done) {
            std::string out;
            worst = std::max(worst, SecondsOf([&] { out = ExecAndCapture({"printf", "x"}, '\0', 10.0); }));
            EXPECT_EQ(out, "x");
            ++runs;
        }
    });
    for (auto& s : sleepers)
        s.join();
    // Set only after the sleepers are joined, so quick runs go on through all 18 sleeps.
    done = true;
    quick.join();
    // Without enough runs, a small worst time would prove nothing.
    EXPECT_GT(runs, 10);
    EXPECT_LT(worst, 0.5);
}

TEST(DisksExecCapture, UtcOffsetIsTheStartUpOffsetWithoutNewline) {
    // regex_match must cover the whole text, so a trailing newline would fail here.
    EXPECT_TRUE(std::regex_match(UtcOffset(), std::regex("[+-][0-9]{4}"))) << UtcOffset();
    EXPECT_EQ(UtcOffset(), ExecAndCapture({"date", "+%z"}, '\n'));
}

// The one rule for a tool's answer, shared by the runners and the SMART report: only output of a run that
// started and was neither killed at its limit nor ended on leaving is read.
TEST(DisksExecCapture, ToolAnsweredOnlyWhenItStartedAndPrintedInTime) {
    ProgramRun run;
    run.started = true;
    run.exitStatus = 0;
    run.output = "{}";
    EXPECT_TRUE(ToolAnswered(run));
    run.exitStatus = 4; // the exit status is the caller's to judge
    EXPECT_TRUE(ToolAnswered(run));

    // The copies are taken after the status became 4, an answered run, so each one differs from it
    // in a single field.
    ProgramRun notStarted = run;
    notStarted.started = false;
    EXPECT_FALSE(ToolAnswered(notStarted));
    ProgramRun timedOut = run;
    timedOut.timedOut = true;
    EXPECT_FALSE(ToolAnswered(timedOut));
    ProgramRun ended = run;
    ended.ended = true;
    EXPECT_FALSE(ToolAnswered(ended));
    ProgramRun silent = run;
    silent.output.clear();
    EXPECT_FALSE(ToolAnswered(silent));

    // The same rule on real runs: output, a start without output, and a program that cannot start.
    EXPECT_TRUE(ToolAnswered(RunProgram({"printf", "x"}, kToolTimeoutSeconds)));
    EXPECT_FALSE(ToolAnswered(RunProgram({"true"}, kToolTimeoutSeconds)));
    EXPECT_FALSE(ToolAnswered(RunProgram({"/nonexistent/veltrim-tool"}, kToolTimeoutSeconds)));
}

TEST(DisksExecParse, PropertyListsFromRealPrograms) {
    LogCapture log;
    const std::string dir = FixtureDir().string();

    // Playing the fixture through cat covers the whole path from process output to parsed
    // dictionary.
    nlohmann::json disk = ExecAndParse({"cat", dir + "/diskutil-info-disk0.plist"});
    ASSERT_TRUE(disk.is_object());
    EXPECT_EQ(disk["DeviceIdentifier"], "disk0");
    EXPECT_EQ(disk["TotalSize"], 500277790720ull);
    EXPECT_EQ(disk["Internal"], true);
    EXPECT_EQ(disk["SMARTDeviceSpecificKeysMayVaryNotGuaranteed"]["TEMPERATURE"], 313);

    // What a macOS build does with it: one disk record from the dictionary.
    Disk record(disk);
    StoreDiskJson(record);
    // Keys stand in byte order, which puts the capitals of SMARTStatus before the lower-case
    // names.
    EXPECT_EQ(record.json, "{\"SMARTStatus\":\"Verified\",\"blockSize\":4096,\"busProtocol\":\"PCI-Express\","
                           "\"capacity\":500277790720,\"id32\":0,\"identifier\":\"disk0\",\"internal\":true,"
                           "\"name\":\"APPLE SSD AP0512Q\",\"solidState\":true,\"writable\":false}");
    // The raw temperature is in kelvin: 313 - 273.15 gives 39.85C.
    const std::map<std::string, std::string> attributes = {
        {"Available spare", "100"}, {"Data units read", "48121314"}, {"Temperature", "39.85C"}};
    EXPECT_EQ(record.smartAttributes, attributes);

    EXPECT_TRUE(ExecAndParse({"cat", dir + "/array-root.plist"}).is_null());
    EXPECT_TRUE(ExecAndParse({"true"}).is_null());
    EXPECT_TRUE(ExecAndParse({"printf", "hello"}).is_null());
    // The text goes in as an argument to "%s", so printf cannot read any of it as a format.
    EXPECT_TRUE(ExecAndParse({"printf", "%s", noOutputText}).is_null());
    EXPECT_TRUE(ExecAndParse({"printf", "<plist><dict><key>a</key>"}).is_null());
    // Input that yields no dictionary is dropped silently; a log line is expected only for the
    // error dictionary below.
    EXPECT_TRUE(log.lines.empty());

    // An error dictionary is both logged and returned, so the caller can still read its message.
    nlohmann::json error = ExecAndParse({"cat", dir + "/diskutil-error.plist"});
    ASSERT_TRUE(error.is_object());
    EXPECT_EQ(error["ErrorMessage"], "Could not find disk: disk9");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "\n\nExecAndParse failed! ErrorMessage: Could not find disk: disk9\n\n");
}

TEST(DisksExecParse, BinaryPropertyListReadsLikeXml) {
    ScratchDir dir;
    const std::string xml = Fixture("diskutil-info-disk0.plist");
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    // The literal is split because a hex escape takes every hex digit that follows: the 'e' of
    // "es" would otherwise join \xA9.
    plist_dict_set_item(root, "Name\xC3\xA9",
                        plist_new_string("Donn\xC3\xA9"
                                         "es"));
    plist_dict_set_item(root, "Blob", plist_new_data("\x01\x02", 2));
    plist_dict_set_item(root, "Ratio", plist_new_real(0.5));
    char* bin = nullptr;
    uint32_t length = 0;
    // The binary form is a buffer of its own, so the tree, which owns the items added above, can
    // be freed at once. The buffer holds NUL bytes and must be copied by length before it is
    // freed.
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    disks_test::WriteFile(dir.path() / "info.bplist", std::string(bin, length));
    free(bin);

    nlohmann::json fromBinary = ExecAndParse({"cat", (dir.path() / "info.bplist").string()});
    ASSERT_TRUE(fromBinary.is_object());
    nlohmann::json fromXml = ParsePropertyList(xml);
    // Walks only the fixture's own keys, since the XML text was never changed; the added entries
    // are checked separately below. A key lost in the binary form reads as null and fails the
    // comparison.
    for (const auto& [key, value] : fromXml.items())
        EXPECT_EQ(fromBinary[key], value) << key;
    EXPECT_EQ(fromBinary["Name\xC3\xA9"], "Donn\xC3\xA9"
                                          "es");
    EXPECT_EQ(fromBinary["Ratio"], 0.5);
    EXPECT_TRUE(fromBinary["Blob"].is_binary());
}

TEST(DisksExecParse, AccessorsReadMissingValuesAsNothing) {
    const nlohmann::json dict = nlohmann::json::parse(R"({
        "Text": "abc", "Count": 42, "Yes": true, "No": false, "Real": 2.75,
        "List": [{"Store": "disk0s2"}, {"Other": 1}], "Dict": {"A": 1, "B": 2}})");
    const PlistValue d(dict);
    struct Case {
        const char* what;
        PlistValue value;
        bool exists;
        std::string text;
        uint64_t number;
        bool flag;
        size_t count;
    };
    // Each accessor reads a value of the wrong kind as nothing: "abc" has number 0 and count 0,
    // not 3. Reals are cut, so 2.75 gives 2, and true counts as 1. Lookups on a missing value give
    // another missing value, so chains need no checks between steps.
    const Case cases[] = {
        {"missing key", d["Missing"], false, "", 0, false, 0},
        {"text", d["Text"], true, "abc", 0, false, 0},
        {"number", d["Count"], true, "", 42, true, 0},
        {"true", d["Yes"], true, "", 1, true, 0},
        {"false", d["No"], true, "", 0, false, 0},
        {"real", d["Real"], true, "", 2, true, 0},
        {"array", d["List"], true, "", 0, false, 2},
        {"dictionary", d["Dict"], true, "", 0, false, 2},
        {"element's member", d["List"][size_t{0}]["Store"], true, "disk0s2", 0, false, 0},
        {"element's missing member", d["List"][size_t{1}]["Store"], false, "", 0, false, 0},
        {"element out of range", d["List"][size_t{5}]["Store"], false, "", 0, false, 0},
        {"key of a text", d["Text"]["x"], false, "", 0, false, 0},
        {"key of no value", PlistValue()["x"]["y"], false, "", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only this tells a stored false from an absent key; the other four accessors answer the
        // same for both.
        EXPECT_EQ(c.value.exists(), c.exists);
        EXPECT_EQ(c.value.text(), c.text);
        EXPECT_EQ(c.value.u64(), c.number);
        EXPECT_EQ(c.value.boolean(), c.flag);
        EXPECT_EQ(c.value.count(), c.count);
    }
}
