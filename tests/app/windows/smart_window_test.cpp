// The SMART status window with a fixture disk ("Verified") and a stand-in SMART tool at the resources
// path, and the save panel as a stand-in zenity on PATH.
#include "app/windows/windows.h"

#include <dirent.h>

#include <future>

#include "dialogs/file_dialogs.h"
#include "disks/smart_report.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

constexpr float kW = 860, kH = 620;
constexpr float kX = kW / 2 - 200, kY = kH / 2 - 200; // the window at its first showing
constexpr float kExportX = kX + 330, kExportY = kY + 375;

// A disk sequence number that this machine's /sys/block knows (the tool is found by it); -1 when none.
// A disk that stays is taken before a loop, RAM or mapped device, which a test running beside this one may
// make and remove while the window still reads its report (the read would then find no disk).
int32_t SomeDiskSequence() {
    DIR* dir = opendir("/sys/block");
    if (dir == nullptr) {
        return -1;
    }
    int32_t stable = -1, passing = -1;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        const std::string text = ReadFile("/sys/block/" + name + "/diskseq");
        if (text.empty()) {
            continue;
        }
        const bool mayGo = name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 ||
                           name.rfind("zram", 0) == 0 || name.rfind("dm-", 0) == 0 ||
                           name.rfind("nbd", 0) == 0;
        (mayGo ? passing : stable) = std::stoi(text);
        if (!mayGo) {
            break;
        }
    }
    closedir(dir);
    return stable >= 0 ? stable : passing;
}

Disk FixtureDisk(const std::string& identifier, const std::string& name, int32_t id32) {
    Disk disk;
    disk.identifier = identifier;
    disk.name = name;
    disk.id32 = id32;
    disk.SMARTStatus = "Verified";
    return disk;
}

class SmartWindow : public ::testing::Test {
protected:
    void SetUp() override {
        sequence_ = SomeDiskSequence();
        if (sequence_ < 0) {
            GTEST_SKIP() << "no disk with a sequence number in /sys/block";
        }
        // The tool is "../Resources/assets/tools/smartctl" from the working directory.
        fs::create_directories(dir_.path() / "work");
        cwd_ = std::make_unique<ScopedCwd>(dir_.path() / "work");
        WriteScript(dir_.path() / "Resources/assets/tools/smartctl",
                    // The model is taken at the start, so that a read answers what the disk said then.
                    "model=\"$(cat '" + dir_.str("model") + "')\"\n" + "echo \"$@\" >> '" + dir_.str("runs") +
                        "'\n" + "while [ -e '" + dir_.str("slow") + "' ]; do sleep 0.02; done\n" +
                        "printf '{\"smartctl\": {\"version\": [7, 3]}, \"model_name\": \"%s\", \"device\": "
                        "\"%s\"}' \"$model\" \"$3\"\n" +
                        "if [ -e '" + dir_.str("status") + "' ]; then exit \"$(cat '" + dir_.str("status") +
                        "')\"; fi\n");
        WriteFile(dir_.path() / "model", "Fixture SSD");
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string() + ":/usr/bin:/bin");
        home_ = std::make_unique<ScopedEnv>("HOME", dir_.str("home"));
        fs::create_directories(dir_.path() / "home");
        // The panel runs where the test runs; it only has to be another thread than the caller in the
        // program, which the hand-over stands for here.
        SetFileDialogHandOver([](const std::function<void()>& task) {
            task();
            return true;
        });
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks = {FixtureDisk("vdx", "APPLE SSD", sequence_),
                                FixtureDisk("vdy", "Other", sequence_)};
        state.diskList.generation = 1;
    }
    // A report still being read runs the stand-in tool from a thread of its own, which reads the
    // environment as it starts the tool: it is let go and waited for before the fixture puts PATH and
    // HOME back (setenv beside a process start is a data race).
    void TearDown() override {
        SetFileDialogHandOver(nullptr);
        std::error_code ec;
        fs::remove(dir_.path() / "slow", ec);
        EXPECT_TRUE(state.smartWindow.reading.waitFor(std::chrono::seconds(60)))
            << "the report read never ended";
    }

    void draw() { DrawSmartWindow(state, &shown, kW, kH); }
    FrameWidgets idle() {
        return harness.idle([&] { draw(); });
    }
    // Export and the frames until its file is written (the window no longer says "Exporting...").
    FrameWidgets exportAndWait() {
        FrameWidgets f = harness.click(kExportX, kExportY, [&] { draw(); });
        EXPECT_TRUE(WaitUntil([&] {
            f = idle();
            return !f.has("Label", "Exporting...");
        })) << "the export never ended";
        return f;
    }
    // Frames until the shown report is not empty.
    FrameWidgets untilReport() {
        FrameWidgets f;
        WaitUntil([&] {
            f = idle();
            const WidgetDesc* view = f.find("TextView");
            return view != nullptr && !static_cast<const TextViewState*>(view->data)->text.empty();
        });
        return f;
    }
    static std::string Shown(const FrameWidgets& f) {
        const WidgetDesc* view = f.find("TextView");
        return view != nullptr ? static_cast<const TextViewState*>(view->data)->text : std::string();
    }
    int toolRuns() const {
        const std::string runs = ReadFile(dir_.path() / "runs");
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }
    std::string reportOf(size_t i) {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        return state.diskList.disks[i].smartReport;
    }

    int32_t sequence_ = -1;
    TempDir dir_;
    fs::path bin_;
    std::unique_ptr<ScopedCwd> cwd_;
    std::unique_ptr<ScopedEnv> path_, home_;
    FrameHarness harness;
    AppState state;
    bool shown = true;
};

TEST_F(SmartWindow, ReportIsReadOnceAndShownReadOnlyWithItsPageLabel) {
    const FrameWidgets f = untilReport();
    const std::string report = Shown(f);
    EXPECT_EQ(report, reportOf(0)) << "kept in the disk's record";
    EXPECT_NE(report.find("\"model_name\": \"Fixture SSD\""), std::string::npos) << report;
    EXPECT_EQ(report.find("smartctl"), std::string::npos) << "the tool's own block is left out";
    EXPECT_NE(report.find("/dev/"), std::string::npos) << "the tool was given the disk's device";
    EXPECT_TRUE(static_cast<const TextViewState*>(f.find("TextView")->data)->readOnly);
    ASSERT_TRUE(f.has("Window", "SMART Status"));
    EXPECT_EQ(f.find("Window", "SMART Status")->rect, (GuiRect{kX, kY, 400, 400}));

    const FrameWidgets next = idle();
    const auto* view = static_cast<const TextViewState*>(next.find("TextView")->data);
    ASSERT_GT(view->lineCount, 1);
    EXPECT_TRUE(next.has("Label", "1/" + std::to_string(view->lineCount)));

    // Closed (close button or Esc) and opened again: the same report, no second run of the tool.
    shown = false;
    idle();
    shown = true;
    EXPECT_EQ(Shown(idle()), report);
    EXPECT_EQ(Shown(idle()), report);
    EXPECT_EQ(toolRuns(), 1);
}

TEST_F(SmartWindow, SlowToolRunsInTheBackgroundWhileTheWindowDraws) {
    WriteFile(dir_.path() / "slow", "");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        const FrameWidgets f = idle();
        EXPECT_EQ(Shown(f), "");
        const WidgetDesc* exportButton = f.find("Button", "Export");
        ASSERT_NE(exportButton, nullptr);
        EXPECT_FALSE(exportButton->interactive) << "nothing to export yet";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(WaitUntil([&] { return toolRuns() == 1; }));
    fs::remove(dir_.path() / "slow");
    const FrameWidgets f = untilReport();
    EXPECT_NE(Shown(f).find("Fixture SSD"), std::string::npos);
    EXPECT_TRUE(f.find("Button", "Export")->interactive);
    EXPECT_EQ(toolRuns(), 1);
}

// While the tool runs the window says so (not an empty page "1/0"); a tool's error status is said below
// the report, for the disk whose read it was, until a new disk list brings new records.
TEST_F(SmartWindow, SaysWhileTheReportIsReadAndWhatWentWrongWithTheTool) {
    const std::string reading = "Reading the SMART report...";
    const auto pageLabel = [](const FrameWidgets& f) -> const WidgetDesc* {
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Label" && d.text.find('/') != std::string::npos && !d.text.empty() &&
                d.text[0] >= '0' && d.text[0] <= '9') {
                return &d;
            }
        }
        return nullptr;
    };
    const std::string status4 = "smartctl ended with status 4";
    WriteFile(dir_.path() / "slow", "");
    WriteFile(dir_.path() / "status", "4");
    for (int i = 0; i < 3; ++i) {
        const FrameWidgets f = idle();
        ASSERT_TRUE(f.has("Label", reading)) << "frame " << i;
        EXPECT_EQ(pageLabel(f), nullptr) << "frame " << i << ": no page count of an empty text";
        EXPECT_FALSE(f.has("Label", status4));
    }
    fs::remove(dir_.path() / "slow");
    FrameWidgets f = untilReport();
    f = idle();
    EXPECT_FALSE(f.has("Label", reading));
    ASSERT_NE(pageLabel(f), nullptr);
    EXPECT_NE(Shown(f).find("Fixture SSD"), std::string::npos) << "the report is shown all the same";
    ASSERT_TRUE(f.has("Label", status4));
    const WidgetDesc* note = f.find("Label", status4);
    const WidgetDesc* view = f.find("TextView");
    EXPECT_LE(view->rect[1] + view->rect[3], note->rect[1]) << "below the report";
    EXPECT_LE(note->rect[1] + note->rect[3], kY + 360) << "above the page label and Export";

    // Closed and opened again: the same report and note, without running the tool again.
    shown = false;
    idle();
    shown = true;
    EXPECT_TRUE(idle().has("Label", status4));
    EXPECT_EQ(toolRuns(), 1);

    // The other disk's read went well: no note there; back on the first disk, its note again.
    fs::remove(dir_.path() / "status");
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.selectedDisk = 1;
    }
    f = untilReport();
    EXPECT_FALSE(idle().has("Label", status4));
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.selectedDisk = 0;
    }
    EXPECT_TRUE(idle().has("Label", status4));

    // A new disk list: the record is read anew, and what the old read said is gone.
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks = {FixtureDisk("vdx", "APPLE SSD", sequence_)};
        state.diskList.generation += 1;
    }
    f = untilReport();
    EXPECT_FALSE(idle().has("Label", status4));
    EXPECT_EQ(toolRuns(), 3);
}

TEST_F(SmartWindow, ReportGoesOnlyToTheRecordItWasReadFor) {
    // Read for disk 0 while the user selects disk 1: disk 0 keeps it, disk 1 gets its own read.
    WriteFile(dir_.path() / "slow", "");
    idle();
    ASSERT_TRUE(WaitUntil([&] { return toolRuns() == 1; }));
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.selectedDisk = 1;
    }
    WriteFile(dir_.path() / "model", "First read");
    fs::remove(dir_.path() / "slow");
    untilReport();
    EXPECT_NE(reportOf(0).find("Fixture SSD"), std::string::npos) << "the read started for disk 0";
    EXPECT_NE(reportOf(1).find("First read"), std::string::npos) << "disk 1's own read";
    EXPECT_EQ(toolRuns(), 2);

    // A discovery replaces the records while a read is going: the new records never get the old answer.
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks = {FixtureDisk("vdx", "APPLE SSD", sequence_)};
        state.diskList.selectedDisk = 0;
        state.diskList.generation += 1;
    }
    WriteFile(dir_.path() / "slow", "");
    WriteFile(dir_.path() / "model", "Stale read");
    idle();
    ASSERT_TRUE(WaitUntil([&] { return toolRuns() == 3; }));
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks = {FixtureDisk("vdx", "APPLE SSD", sequence_)};
        state.diskList.generation += 1;
    }
    WriteFile(dir_.path() / "model", "Fresh read");
    fs::remove(dir_.path() / "slow");
    const FrameWidgets f = untilReport();
    EXPECT_NE(Shown(f).find("Fresh read"), std::string::npos) << Shown(f);
    EXPECT_EQ(toolRuns(), 4);
}

TEST_F(SmartWindow, EmptyListOrSelectionPastTheEndShowsAnEmptyWindow) {
    for (const size_t disks : {size_t{0}, size_t{2}}) {
        {
            std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
            state.diskList.disks.resize(disks);
            state.diskList.selectedDisk = 5;
        }
        const FrameWidgets f = idle();
        EXPECT_TRUE(f.has("Window", "SMART Status")) << disks;
        EXPECT_FALSE(f.has("TextView")) << disks;
        EXPECT_FALSE(f.has("Button", "Export")) << disks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(toolRuns(), 0);
}

TEST_F(SmartWindow, ExportWritesTheReportWhereThePanelSaysWithoutHoldingTheDiskLock) {
    const std::string chosen = dir_.str("home/exported.json");
    const std::string args = dir_.str("zenity.args");
    WriteScript(bin_ / "zenity", "printf '%s\\n' \"$@\" > '" + args + "'\nprintf '%s\\n' '" + chosen + "'\n");
    const std::string report = Shown(untilReport());

    // While the panel is up, a volume change must be able to take the disk lock.
    bool lockFree = false;
    SetFileDialogHandOver([&](const std::function<void()>& task) {
        lockFree = std::async(std::launch::async, [&] {
                       if (!state.diskList.disksMutex.try_lock()) {
                           return false;
                       }
                       state.diskList.disksMutex.unlock();
                       return true;
                   }).get();
        task();
        return true;
    });
    exportAndWait();
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(ReadFile(chosen), report);
    EXPECT_NE(ReadFile(args).find("--filename=" + dir_.str("home") + "/SMART status for APPLE SSD.json"),
              std::string::npos)
        << ReadFile(args);
}

TEST_F(SmartWindow, FailedExportSaysWhyUntilTheNextExport) {
    UnwritableTargets unwritable(dir_.path() / "targets");
    const std::string answer = dir_.str("panel-answer");
    WriteScript(bin_ / "zenity", "cat '" + answer + "'\n");
    const std::string report = Shown(untilReport());
    const auto failureShown = [](const FrameWidgets& f) -> const WidgetDesc* {
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Label" && d.text.rfind("Export failed: ", 0) == 0) {
                return &d;
            }
        }
        return nullptr;
    };
    for (const UnwritableTargets::Target& target : unwritable.targets) {
        SCOPED_TRACE(target.what);
        WriteFile(answer, target.path + "\n");
        exportAndWait();
        for (int frame = 0; frame < 3; ++frame) {
            const FrameWidgets f = idle();
            const WidgetDesc* label = failureShown(f);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text, "Export failed: " + target.reason);
            // Below the report, which gives up its last line, and above the page label and Export.
            const WidgetDesc* view = f.find("TextView");
            ASSERT_NE(view, nullptr);
            EXPECT_LE(view->rect[1] + view->rect[3], label->rect[1]);
            EXPECT_LE(label->rect[1] + label->rect[3], kY + 360);
            EXPECT_GE(label->rect[0], kX);
            EXPECT_LE(label->rect[0] + label->rect[2], kX + 400);
            EXPECT_EQ(Shown(f), report);
        }
        EXPECT_FALSE(fs::is_regular_file(target.path)) << "nothing was written";
    }
    if (unwritable.targets.empty()) {
        return;
    }
    WriteFile(answer, dir_.str("home/saved.json") + "\n");
    exportAndWait();
    EXPECT_EQ(ReadFile(dir_.path() / "home/saved.json"), report);
    FrameWidgets f = idle();
    EXPECT_EQ(failureShown(f), nullptr) << "a good export clears it";
    EXPECT_EQ(f.find("TextView")->rect[3], 320) << "and the report has its whole height again";

    // The reason belongs to the disk whose report failed to save.
    WriteFile(answer, unwritable.targets.front().path + "\n");
    exportAndWait();
    EXPECT_NE(failureShown(idle()), nullptr);
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.selectedDisk = 1;
    }
    EXPECT_EQ(failureShown(idle()), nullptr);
}

// The chosen place may be a disk that takes its time: the report is written off the frame thread, the
// window says "Exporting..." below the report meanwhile, and the outcome shows once the disk answers.
TEST_F(SmartWindow, ExportToADiskThatWaitsKeepsTheFramesGoing) {
    const fs::path folder = dir_.path() / "slow";
    const std::string chosen = (folder / "report.json").string();
    WriteScript(bin_ / "zenity", "printf '%s\\n' '" + chosen + "'\n");
    const std::string report = Shown(untilReport());
    ASSERT_FALSE(report.empty());
    HeldOpens held(folder);
    if (!held.available) {
        GTEST_SKIP() << "no fanotify here: " << held.why;
    }
    const auto start = std::chrono::steady_clock::now();
    harness.click(kExportX, kExportY, [&] { draw(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << "the frames waited for the disk";
    ASSERT_TRUE(held.waitHeld()) << "the file was never opened";
    FrameWidgets f = idle();
    const WidgetDesc* note = f.find("Label", "Exporting...");
    ASSERT_NE(note, nullptr);
    EXPECT_LE(f.find("TextView")->rect[1] + f.find("TextView")->rect[3], note->rect[1]);
    EXPECT_FALSE(f.find("Button", "Export")->interactive) << "a second export waits for the first";

    held.answer(false);
    ASSERT_TRUE(WaitUntil([&] {
        f = idle();
        return !f.has("Label", "Exporting...");
    }));
    EXPECT_NE(f.find("Label", "Export failed: no permission to write there"), nullptr);
    EXPECT_TRUE(f.find("Button", "Export")->interactive);
    EXPECT_FALSE(fs::exists(chosen));
}

TEST_F(SmartWindow, CancelledPanelWritesNothing) {
    WriteScript(bin_ / "zenity", "exit 1\n");
    untilReport();
    ::testing::internal::CaptureStderr();
    harness.click(kExportX, kExportY, [&] { draw(); });
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_empty(dir_.path() / "home"));
    EXPECT_EQ(trace, "") << "a cancel is not a failure";
}

} // namespace
