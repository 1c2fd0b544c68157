// The main window through the frame driver with fixture disks whose test folders are real folders, and
// real benchmark runs (small files) started and stopped through its buttons.
#include "app/windows/windows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_state.h"
#include "app/widgets/app_widgets.h"
#include "benchmark/benchmark_run.h"
#include "benchmark/test_folder_check.h"
#include "bx/timer.h"
#include "common/app_clock.h"
#include "entry/entry.h"
#include "gated_check.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

constexpr float kW = 860, kH = 620;
constexpr float kStartX = 150, kStartY = 580;
constexpr float kResultsX = 710, kResultsY = 580;

Volume FixtureVolume(const std::string& name, const std::string& folder, bool writable = true,
                     uint64_t freeSpace = 100ull << 30) {
    Volume v;
    v.name = name;
    v.path = folder;
    v.resolvedPath = folder;
    v.writable = writable;
    v.freeSpace = freeSpace;
    v.capacity = 200ull << 30;
    StoreVolumeJson(v);
    return v;
}

Disk FixtureDisk(const std::string& identifier, const std::string& name, std::vector<Volume> volumes,
                 const std::string& smart = "Verified") {
    Disk d;
    d.identifier = identifier;
    d.name = name;
    d.SMARTStatus = smart;
    d.volumes = std::move(volumes);
    StoreDiskJson(d);
    return d;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAppWidgetTypes();
        for (const char* type :
             {"AllDisksInfo", "BenchmarkGraph", "TestInfo", "SpeedGauge", "CustomBottomBar"}) {
            harness.record(type);
        }
        entry::exitRequested() = false;
        folder_ = dir_.str() + "/";
        {
            std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
            state.diskList.disks = {
                FixtureDisk("vda", "Virtio Disk", {FixtureVolume("data", folder_)}),
                FixtureDisk("vdb", "Second Disk", {FixtureVolume("other", folder_)}, "Failing")};
            // Small runs: a few milliseconds per pass on this machine's disk.
            state.request.fileSize = 1 << 20;
            state.request.buffSize = 256 << 10;
            state.request.iterations = 2;
        }
        startClockAndLetCardsRise();
    }
    // The strip's cards rise into place on the application clock: it runs as in the program, and the
    // frames go on until the selected card (and its volume buttons) stand in their place.
    void startClockAndLetCardsRise() {
        SetActiveApplication(&state);
        SetApplicationStartMark(bx::getHPCounter() - 100 * bx::getHPFrequency());
        const float until = SecondsSinceStart() + 0.3f;
        while (SecondsSinceStart() < until) {
            idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void TearDown() override {
        if (state.status != nullptr && IsBenchmarkRunActive(*state.status)) {
            state.request.stopRequested = true;
            state.status->runFuture.wait();
        }
        entry::exitRequested() = false;
        SetActiveApplication(nullptr);
    }

    float seconds() const {
        if (frozenSeconds_) {
            return *frozenSeconds_;
        }
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - start_).count();
    }
    // The frames' time stands still until thawed, as if they came at once: what moves with the frames'
    // time (the live graph sliding up) is where it was, however slow the machine is.
    void freezeTime() { frozenSeconds_ = seconds(); }
    void thawTime() { frozenSeconds_.reset(); }
    void draw() { DrawMainWindow(state, kW, kH, seconds()); }
    // One frame; when it asked for a volume's check (they run on threads of their own), the frame that
    // follows its answer, as the program's next frames show it.
    FrameWidgets idle() {
        const uint64_t asked = state.volumeChecks.checksRun();
        FrameWidgets f = harness.idle([&] { draw(); });
        if (state.volumeChecks.checksRun() != asked ||
            !state.volumeChecks.waitUntilIdle(std::chrono::milliseconds(0))) {
            EXPECT_TRUE(state.volumeChecks.waitUntilIdle(std::chrono::seconds(10))) << "a check never ended";
            f = harness.idle([&] { draw(); });
        }
        return f;
    }
    // One frame, whatever the checks are doing.
    FrameWidgets frame() {
        return harness.idle([&] { draw(); });
    }
    FrameWidgets click(float x, float y) {
        return harness.click(x, y, [&] { draw(); });
    }
    bool running() const { return state.status != nullptr && IsBenchmarkRunActive(*state.status); }
    // The next click on the Start/Stop button is a click of its own, not the second click of a
    // double-click on the last Start or Stop (as when the user clicks again after a while).
    void forgetLastStartStopClick() { state.mainWindow.startStopClickSeconds = -1e9f; }
    // Draws frames while the run goes; the last frame is the first one after its end.
    FrameWidgets untilRunEnds(double limitSeconds = 60) {
        FrameWidgets f;
        const bool ended = WaitUntil(
            [&] {
                const bool wasRunning = running();
                f = idle();
                return !wasRunning;
            },
            limitSeconds);
        EXPECT_TRUE(ended);
        return f;
    }
    // Long enough to be stopped on purpose, and still going after a double-click's time on a fast or
    // idle disk: ten repetitions of 16 MiB in 4 KiB blocks, each flushed (1 MiB ran out in 0.6 s).
    void useLongRun() {
        state.request.fileSize = 16 << 20;
        state.request.buffSize = 4096;
        state.request.iterations = 10;
        idle(); // the volume's check for the new size, so that Start starts at once
    }
    // The live graph slides up from behind the buttons' row within 0.2 s of Start: frames until it has.
    void letGraphSlideUp() {
        const float until = seconds() + 0.25f;
        while (seconds() < until) {
            idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string& statusText() const { return state.status->parameters.statusText; }
    // The volume checks from now on wait until the test lets them, with a refusal or none (then the
    // folder's real answer), as a slow disk holds them.
    std::shared_ptr<vt_test_support::GatedCheck> useGatedCheck() {
        auto gate = std::make_shared<vt_test_support::GatedCheck>();
        state.volumeChecks.useCheck([gate](const std::string& folder, uint64_t bytes) {
            const std::string refusal = gate->waitUntilLet();
            return refusal.empty() ? CheckTestFolderSpace(folder, bytes) : TestFolderAnswer{refusal, {}};
        });
        return gate;
    }

    TempDir dir_;
    std::string folder_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::optional<float> frozenSeconds_;
    FrameHarness harness;
    AppState state;
};

struct ButtonLook {
    std::string text;
    int32_t icon;
    GuiRect rect;
    bool enabled;
    NVGcolor fill;
};

// The main window's button with this text (and, for the icon-only one, this icon).
const WidgetDesc* FindButton(const FrameWidgets& f, const std::string& text, int32_t icon) {
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "Button" && d.text == text && (!text.empty() || d.icon == icon)) {
            return &d;
        }
    }
    return nullptr;
}

void ExpectButton(const FrameWidgets& f, const ButtonLook& want, const std::string& label) {
    const WidgetDesc* b = FindButton(f, want.text, want.icon);
    ASSERT_NE(b, nullptr) << label << ": " << want.text;
    EXPECT_EQ(b->icon, want.icon) << label << ": " << want.text;
    EXPECT_EQ(b->rect, want.rect) << label << ": " << want.text;
    EXPECT_EQ(b->interactive, want.enabled) << label << ": " << want.text;
    EXPECT_TRUE(SameColor(b->fillColor, want.fill))
        << label << ": " << want.text << " is " << DescribeColor(b->fillColor);
}

const NVGcolor kGrey = nvgRGBA(32, 32, 32, 255);

TEST_F(MainWindow, IdleWindowWithATestFolder) {
    const FrameWidgets f = idle();
    const WidgetDesc* window = f.find("Window", "Ravo Pelmarin");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->rect, (GuiRect{0, 0, kW, 620}));
    EXPECT_EQ(window->flags, uint64_t{7});
    EXPECT_TRUE(SameRgb(window->fillColor, 28, 30, 34));
    ASSERT_TRUE(f.has("AllDisksInfo"));
    EXPECT_EQ(f.find("AllDisksInfo")->rect, (GuiRect{0, 40, kW, 310}));
    EXPECT_FALSE(f.has("BenchmarkGraph"));
    EXPECT_EQ(f.find("TestInfo")->data, &state.request);
    EXPECT_EQ(f.find("TestInfo")->rect, (GuiRect{305, 350, 250, 190}));
    EXPECT_EQ(f.count("SpeedGauge"), 2);

    const NVGcolor click = GetThemeColors()[0], accent = GetThemeColors()[1];
    const ButtonLook buttons[] = {
        {"Start benchmark", 0x25B6, {20, 560, 260, 40}, true, click},
        {"SMART Status", 0x1F4FD, {300, 560, 260, 40}, true, click},
        {"Benchmark Results", 0x26A1, {580, 560, 260, 40}, false, kGrey},
        {"Benchmark parameters", 0x1F6C7, {kW / 2 - 110, 365, 220, 30}, true, accent},
        // Its icon is wider than the button: the button stands 4 units from the right edge, so that the
        // icon does not pass it (TheGearLiesWithinTheWindowAtEveryScale).
        {"", 0x2699, {kW - 34, 350, 30, 30}, true, kGrey},
    };
    for (const ButtonLook& b : buttons) {
        ExpectButton(f, b, "idle");
    }
    // The request follows the selected disk and its test volume.
    EXPECT_EQ(state.request.diskIdentifier, "vda");
    EXPECT_EQ(state.request.diskJson, state.diskList.disks[0].json);
    EXPECT_EQ(state.request.volumeName, "data");
    EXPECT_EQ(state.request.volumeJson, state.diskList.disks[0].volumes[0].json);
}

// The gear (the settings button) is an icon of the button's height x 1.3, wider than its 30 x 30 button:
// at every interface scale its glyph lies wholly inside the window, at the window's right edge, and the
// button still holds it.
TEST_F(MainWindow, TheGearLiesWithinTheWindowAtEveryScale) {
    ASSERT_TRUE(harness.fontsLoaded());
    NVGcontext* vg = harness.nvg().context();
    for (const float scale : {0.75f, 1.0f, 1.25f, 1.5f, 2.0f}) {
        harness.nvg().draws.clear();
        const FrameWidgets f = harness.idle([&] {
            nvgScale(vg, scale, scale); // as the application's frame scales the interface
            draw();
        });
        const WidgetDesc* gear = nullptr;
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Button" && d.icon == 0x2699) {
                gear = &d;
            }
        }
        ASSERT_NE(gear, nullptr) << scale;
        // The icon: white at alpha 192 on the grey button, the one text in the button's place.
        std::vector<const RecordedDraw*> glyphs;
        for (const RecordedDraw& d : harness.nvg().draws) {
            const float cx = (d.bounds[0] + d.bounds[2]) / 2 / scale,
                        cy = (d.bounds[1] + d.bounds[3]) / 2 / scale;
            if (d.kind == RecordedDraw::Triangles && SameColor(d.innerColor, nvgRGBA(255, 255, 255, 192)) &&
                cx >= gear->rect[0] && cx <= gear->rect[0] + gear->rect[2] && cy >= 350 && cy <= 380) {
                glyphs.push_back(&d);
            }
        }
        ASSERT_EQ(glyphs.size(), 1u) << scale;
        EXPECT_LE(glyphs[0]->bounds[2], kW * scale) << scale << ": the gear's right edge";
        EXPECT_GE(glyphs[0]->bounds[2], (kW - 12) * scale) << scale << ": at the window's right edge";
        EXPECT_LE(gear->rect[0] + gear->rect[2], kW) << scale;
        EXPECT_EQ(gear->rect[1], 350) << scale;
        EXPECT_EQ(gear->rect[2], 30) << scale;
        EXPECT_EQ(gear->rect[3], 30) << scale;
    }
}

TEST_F(MainWindow, SmartButtonOnlyForVerifiedExactly) {
    for (const auto& [status, enabled] : std::vector<std::pair<std::string, bool>>{{"Verified", true},
                                                                                   {"verified", false},
                                                                                   {"Verified ", false},
                                                                                   {"Not Supported", false},
                                                                                   {"", false}}) {
        {
            std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
            state.diskList.disks[0].SMARTStatus = status;
        }
        const FrameWidgets f = idle();
        const WidgetDesc* b = f.find("Button", "SMART Status");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->interactive, enabled) << "\"" << status << "\"";
    }
}

TEST_F(MainWindow, ResultsButtonOnlyWhenBothGaugesShowASpeed) {
    struct Case {
        float write, read;
        bool enabled;
    };
    for (const Case& c :
         {Case{0, 0, false}, Case{100, 0, false}, Case{0, 100, false}, Case{0.5f, 0.5f, true}}) {
        state.writeGauge.value = c.write;
        state.readGauge.value = c.read;
        EXPECT_EQ(idle().find("Button", "Benchmark Results")->interactive, c.enabled)
            << c.write << ", " << c.read;
    }
}

TEST_F(MainWindow, NoSelectedDiskDisablesStartAndSmartAndKeepsTheRequest) {
    for (const bool empty : {true, false}) {
        {
            std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
            if (empty) {
                state.diskList.disks.clear();
            }
            state.diskList.selectedDisk = 7;
        }
        state.request.diskIdentifier = "kept";
        state.request.volumeName = "kept";
        const FrameWidgets f = idle();
        ExpectButton(f, {"Start benchmark", 0x25B6, {20, 560, 260, 40}, false, kGrey},
                     empty ? "empty" : "past end");
        EXPECT_FALSE(f.find("Button", "SMART Status")->interactive);
        EXPECT_EQ(state.request.diskIdentifier, "kept");
        EXPECT_EQ(state.request.volumeName, "kept");
    }
}

// The label above the buttons that says why Start is unavailable; null when there is none.
const WidgetDesc* StartReason(const FrameWidgets& f) {
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "Label" && d.rect[1] == 541) {
            return &d;
        }
    }
    return nullptr;
}

// The line holds the reason whole, or as much of its start as fits before an ellipsis.
void ExpectStartReason(const FrameWidgets& f, const std::string& whole) {
    const WidgetDesc* line = StartReason(f);
    ASSERT_NE(line, nullptr) << whole;
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string& text = line->text;
    if (text != whole) {
        ASSERT_GT(text.size(), ellipsis.size()) << text;
        EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis) << text;
        EXPECT_EQ(whole.rfind(text.substr(0, text.size() - ellipsis.size()), 0), 0u) << text;
    }
}

TEST_F(MainWindow, NoQualifyingVolumeDisablesStart) {
    // A test file larger than the folder's volume holds: the run's check refuses it, Start is grey and
    // says why, and the details still name the volume.
    state.request.fileSize = uint64_t(1) << 50;
    FrameWidgets f = idle();
    EXPECT_FALSE(f.find("Button", "Start benchmark")->interactive);
    ExpectStartReason(f, "Cannot test on data: " + CheckTestFolder(folder_, uint64_t(1) << 50));
    EXPECT_EQ(state.request.volumeName, "data");
    // A size that fits is a new event: checked again, Start is back and the line is gone.
    state.request.fileSize = 1 << 20;
    f = idle();
    EXPECT_TRUE(f.find("Button", "Start benchmark")->interactive);
    EXPECT_EQ(StartReason(f), nullptr);
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks[0].volumes.clear();
    }
    f = idle();
    EXPECT_FALSE(f.find("Button", "Start benchmark")->interactive);
    ExpectStartReason(f, "The disk vda has no mounted volume to test on");
    EXPECT_EQ(state.request.volumeName, "");
    EXPECT_EQ(state.request.volumeJson, "");
}

// The checks stat the folder and read the mount table: they run after an event (a discovery, a new
// file size), never in every frame.
TEST_F(MainWindow, ChecksRunOnEventsNotEveryFrame) {
    idle();
    const uint64_t before = state.volumeChecks.checksRun();
    for (int i = 0; i < 10; ++i) {
        idle();
    }
    EXPECT_EQ(state.volumeChecks.checksRun(), before);
    state.request.fileSize = 2 << 20;
    idle();
    idle();
    EXPECT_EQ(state.volumeChecks.checksRun(), before + 1) << "the new size: the selected volume once";
    std::vector<Disk> same;
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        same = state.diskList.disks;
    }
    ReplaceDiskList(state.diskList, same);
    idle();
    idle();
    EXPECT_EQ(state.volumeChecks.checksRun(), before + 2) << "a discovery, even of the same list";
}

// A press of Start while the volume is being checked is not lost, nor taken on a stale answer: the run
// starts when the answer for the current size lets it, and a refusal drops the press and says why.
TEST_F(MainWindow, StartPressedWhileTheVolumeIsCheckedWaitsForItsAnswer) {
    for (const bool refused : {true, false}) { // the refusal first: a run leaves its results window open
        SCOPED_TRACE(refused ? "refused" : "can be tested");
        // The run's check, held back by the test as a slow disk holds it.
        const auto gate = useGatedCheck();
        state.request.fileSize += 1 << 20; // a new size: the answers found so far are not for it
        FrameWidgets f = frame();
        ExpectStartReason(f, kCheckingVolumeText);
        EXPECT_TRUE(f.find("Button", "Start benchmark")->interactive) << "pressable while checking";
        forgetLastStartStopClick();
        f = harness.click(kStartX, kStartY, [&] { draw(); });
        for (int i = 0; i < 5; ++i) {
            f = frame();
        }
        EXPECT_EQ(state.status == nullptr || !running(), true) << "no run before the answer";
        EXPECT_FALSE(f.has("GraphView"));
        ExpectStartReason(f, "Checking the volume... the benchmark starts when it is done");
        gate->let(refused ? "The folder is gone" : "");
        ASSERT_TRUE(state.volumeChecks.waitUntilIdle(std::chrono::seconds(10)));
        f = frame();
        if (refused) {
            EXPECT_TRUE(state.status == nullptr || !running()) << "a refused volume starts nothing";
            EXPECT_FALSE(state.mainWindow.benchmarkGraphData.runStarted);
            ExpectStartReason(frame(), "Cannot test on data: The folder is gone");
        } else {
            EXPECT_TRUE(state.mainWindow.benchmarkGraphData.runStarted) << "the press started the run";
            ASSERT_NE(state.status, nullptr);
            EXPECT_EQ(state.status->parameters.benchmarkFolder, folder_);
            untilRunEnds();
        }
        EXPECT_TRUE(state.mainWindow.startWhenChecked.empty());
    }
}

// A press of Start waiting for a volume's check is dropped when that volume is unmounted and the details
// name another (being checked too): the line says so rather than that the benchmark starts, and no run
// starts when the other's answer comes.
TEST_F(MainWindow, AStartWaitingForAVolumeThatIsUnmountedIsDropped) {
    const auto gate = useGatedCheck();
    state.request.fileSize += 1 << 20; // a new size: the answers found so far are not for it
    FrameWidgets f = frame();
    forgetLastStartStopClick();
    f = harness.click(kStartX, kStartY, [&] { draw(); });
    f = frame();
    ExpectStartReason(f, "Checking the volume... the benchmark starts when it is done");

    // "data" is unmounted; the disk's other volume, mounted elsewhere, is named now and checked.
    const std::string other = folder_ + "other/";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ReplaceDiskList(state.diskList,
                    {FixtureDisk("vda", "Virtio Disk", {FixtureVolume("moved", other)}),
                     FixtureDisk("vdb", "Second Disk", {FixtureVolume("other", folder_)}, "Failing")});
    f = frame();
    EXPECT_TRUE(state.mainWindow.startWhenChecked.empty()) << "the press waits for a volume that is gone";
    ExpectStartReason(f, "The volume at " + folder_ + " is gone: the benchmark did not start");
    gate->let("");
    ASSERT_TRUE(state.volumeChecks.waitUntilIdle(std::chrono::seconds(10)));
    for (int i = 0; i < 3; ++i) {
        f = frame();
    }
    EXPECT_FALSE(state.mainWindow.benchmarkGraphData.runStarted) << "no run on the volume put in its place";
    EXPECT_TRUE(state.status == nullptr || !running());
    ExpectStartReason(f, "The volume at " + folder_ + " is gone: the benchmark did not start");
    rmdir(other.c_str());
}

TEST_F(MainWindow, TestVolumeIsTheOneAtSelectedVolume) {
    // A nested mount: the first volume's path contains the second's as a substring.
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks[0].volumes = {FixtureVolume("outer", "/srv" + folder_, false),
                                           FixtureVolume("inner", folder_)};
        state.diskList.disks[0].selectedVolume = 0; // not writable: the next qualifying one is taken
    }
    idle();
    EXPECT_EQ(state.diskList.disks[0].selectedVolume, 1);
    EXPECT_EQ(state.request.volumeName, "inner");
    EXPECT_EQ(state.request.volumeJson, state.diskList.disks[0].volumes[1].json);

    state.diskList.disks[0].selectedVolume = 9; // past the end: bounded, the first qualifying one is taken
    idle();
    EXPECT_EQ(state.diskList.disks[0].selectedVolume, 1);
    EXPECT_EQ(state.request.volumeName, "inner");
}

TEST(SelectTestVolumePathTest, SelectedVolumeElseTheFirstThatQualifies) {
    struct Case {
        const char* label;
        std::vector<Volume> volumes;
        int32_t selected;
        std::string path;
        int32_t selectedAfter;
    };
    const uint64_t size = 1000;
    const Case cases[] = {
        {"no volumes", {}, 0, "", 0},
        {"selected qualifies", {FixtureVolume("a", "/a/"), FixtureVolume("b", "/b/")}, 1, "/b/", 1},
        {"free space equal to the file size",
         {FixtureVolume("a", "/a/", true, size), FixtureVolume("b", "/b/", true, size + 1)},
         0,
         "/b/",
         1},
        {"not writable", {FixtureVolume("a", "/a/", false), FixtureVolume("b", "/b/")}, 0, "/b/", 1},
        {"no path", {FixtureVolume("a", ""), FixtureVolume("b", "/b/")}, 0, "/b/", 1},
        {"none qualifies", {FixtureVolume("a", "/a/", false), FixtureVolume("b", "/b/", true, 10)}, 1, "", 1},
        {"selection past the end", {FixtureVolume("a", "/a/")}, 4, "/a/", 0},
        {"negative selection", {FixtureVolume("a", "/a/")}, -1, "/a/", 0},
    };
    // The record's own fields stand for the run's check here: this table is about which volume is taken.
    const auto refusalOf = [size](const Volume& v) {
        return v.writable && v.freeSpace > size && !v.resolvedPath.empty() ? "" : "cannot be tested";
    };
    for (const Case& c : cases) {
        Disk disk;
        disk.volumes = c.volumes;
        disk.selectedVolume = c.selected;
        EXPECT_EQ(SelectTestVolumePath(disk, refusalOf), c.path) << c.label;
        EXPECT_EQ(disk.selectedVolume, c.selectedAfter) << c.label;
    }
}

TEST(ProgressTextTest, FiveAndTenRepetitions) {
    const uint64_t size = 1000;
    // (iteration, written, read, writing, reading) -> text
    struct Case {
        int32_t iteration;
        uint64_t written, read;
        double writeMBps, readMBps;
        const char* text;
    };
    const auto check = [&](uint64_t iterations, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            BenchmarkInterface::Result p;
            p.iteration = c.iteration;
            p.bytesWritten = c.written;
            p.bytesRead = c.read;
            p.writeMBps = c.writeMBps;
            p.readMBps = c.readMBps;
            EXPECT_EQ(ProgressText(ProgressPercent(p, iterations, size)), c.text)
                << iterations << " repetitions, iteration " << c.iteration << ", " << c.written << " / "
                << c.read;
        }
    };
    check(5, {
                 {0, 0, 0, 0, 0, "0.00%"},
                 {0, 500, 0, 10, 0, "5.00%"},
                 {0, 1000, 0, 10, 0, "10.00%"}, // the first write pass ends
                 {0, 0, 0, 0, 10, "5.00%"},     // its read pass begins: a step back
                 {0, 0, 1000, 0, 10, "15.00%"},
                 {1, 0, 0, 10, 0, "20.00%"}, // the second repetition
                 {4, 0, 1000, 0, 10, "95.00%"},
             });
    check(10, {
                  {0, 1000, 0, 10, 0, "5.00%"},
                  {0, 0, 0, 0, 10, "5.00%"}, // no step back
                  {0, 0, 1000, 0, 10, "10.00%"},
                  {1, 0, 0, 10, 0, "10.00%"},
                  {9, 0, 1000, 0, 10, "100.00%"},
              });
    BenchmarkInterface::Result p;
    p.writeMBps = 1;
    p.bytesWritten = 10;
    EXPECT_EQ(ProgressText(ProgressPercent(p, 0, size)), "0.00%") << "no repetitions: no division by zero";
    EXPECT_EQ(ProgressText(ProgressPercent(p, 5, 0)), "0.00%");
}

TEST_F(MainWindow, RunEndedByItselfOpensTheResultsWindow) {
    FrameWidgets f = click(kStartX, kStartY);
    ASSERT_NE(state.status, nullptr);
    EXPECT_EQ(state.request.benchmarkFolder, folder_);
    EXPECT_TRUE(state.mainWindow.benchmarkGraphData.runStarted);
    EXPECT_EQ(statusText(), "Starting...");

    f = idle();
    EXPECT_TRUE(f.has("BenchmarkGraph"));
    EXPECT_FALSE(f.has("AllDisksInfo"));
    EXPECT_FALSE(f.has("Button", "Benchmark parameters"));
    EXPECT_EQ(f.find("TestInfo")->data, &state.status->parameters);
    if (running()) {
        ExpectButton(f, {"Stop benchmark", 0x25A0, {20, 560, 260, 40}, true, GetThemeColors()[0]}, "running");
        EXPECT_EQ(statusText().back(), '%') << statusText();
    }

    f = untilRunEnds();
    EXPECT_TRUE(state.mainWindow.resultsWindowVisible);
    EXPECT_FALSE(state.mainWindow.benchmarkGraphData.runStarted);
    f = idle();
    EXPECT_TRUE(f.has("Window", "Results for Virtio Disk (MBps)"));
    EXPECT_TRUE(f.has("GraphView")) << "both kinds of results";
    EXPECT_TRUE(f.has("AllDisksInfo"));
    ExpectButton(f, {"Start benchmark", 0x25B6, {20, 560, 260, 40}, true, GetThemeColors()[0]}, "ended");
    EXPECT_EQ(state.writeGauge.bytesMoved, 0u) << "no pass runs";
    EXPECT_EQ(state.readGauge.bytesMoved, 0u);

    idle();
    EXPECT_FALSE(fs::exists(folder_ + kBenchmarkFileName));
}

// The disk the user clicked is the one tested, also after a discovery (a stick plugged in, listed
// before it) changed the list in between.
TEST_F(MainWindow, TheChosenDiskIsTestedAfterTheListChanged) {
    const std::string second = dir_.str() + "/second/";
    fs::create_directories(second);
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks[1] = FixtureDisk("vdb", "Second Disk", {FixtureVolume("other", second)});
        state.diskList.generation = 1;
    }
    // The second card rises 0.2 s after the first: frames until it stands in its place.
    const float until = SecondsSinceStart() + 0.3f;
    while (SecondsSinceStart() < until) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    GuiFrameInput over; // the pointer comes over the second card, then clicks it
    over.x = 310 + 100;
    over.y = 165 + 100;
    harness.frame(over, [&] { draw(); });
    click(310 + 100, 165 + 100);
    ASSERT_EQ(state.diskList.selectedDisk, 1u);
    std::vector<Disk> found = {FixtureDisk("sdz", "Stick", {FixtureVolume("stick", folder_)})};
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        found.insert(found.end(), state.diskList.disks.begin(), state.diskList.disks.end());
    }
    ReplaceDiskList(state.diskList, std::move(found));
    idle();
    EXPECT_EQ(state.request.diskIdentifier, "vdb");
    EXPECT_EQ(state.request.volumeName, "other");
    click(kStartX, kStartY);
    ASSERT_NE(state.status, nullptr);
    EXPECT_EQ(state.status->parameters.diskIdentifier, "vdb");
    EXPECT_EQ(state.status->parameters.benchmarkFolder, second);
    untilRunEnds();
    EXPECT_TRUE(idle().has("Window", "Results for Second Disk (MBps)"));
}

// A run whose passes were never seen live (no frame was drawn while it went, as with passes shorter
// than a frame) still leaves both gauges at its last speeds, so its results can be opened.
TEST_F(MainWindow, GaugesShowTheKeptSpeedsOfPassesNoFrameSaw) {
    click(kStartX, kStartY);
    ASSERT_NE(state.status, nullptr);
    state.status->runFuture.wait();
    FrameWidgets f = idle();
    const BenchmarkSnapshot kept = SnapshotBenchmark(*state.status, state.progress, false);
    ASSERT_FALSE(kept.readResults.empty());
    EXPECT_FLOAT_EQ(state.writeGauge.value, static_cast<float>(kept.writeResults.back().writeMBps));
    EXPECT_FLOAT_EQ(state.readGauge.value, static_cast<float>(kept.readResults.back().readMBps));
    f = idle();
    const WidgetDesc* results = FindButton(f, "Benchmark Results", 0);
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->interactive);
}

// A real run whose last read pass is then failed as the disk check fails one (served from memory): the
// read gauge drops its speed and shows no figure, the write gauge keeps its own, and the results stay
// reachable to say why.
TEST_F(MainWindow, AFailedPassLeavesNoSpeedOnItsGauge) {
    click(kStartX, kStartY);
    ASSERT_NE(state.status, nullptr);
    state.status->runFuture.wait();
    idle();
    EXPECT_GT(state.readGauge.value, 0);
    EXPECT_FALSE(state.readGauge.noFigure);
    float write = 0;
    {
        std::lock_guard<std::mutex> lock(state.status->mutex);
        BenchmarkInterface::Result& last = state.status->readResults.back();
        last.success = false;
        last.error = "only 0 of 1 MB of this read pass reached the disk vda: it was served from memory";
        last.readMBps = 7153;
        write = static_cast<float>(state.status->writeResults.back().writeMBps);
    }
    state.mainWindow.resultsWindowVisible = false;
    const FrameWidgets f = idle();
    EXPECT_EQ(state.readGauge.value, 0);
    EXPECT_TRUE(state.readGauge.noFigure);
    EXPECT_FLOAT_EQ(state.writeGauge.value, write);
    EXPECT_FALSE(state.writeGauge.noFigure);
    const WidgetDesc* results = FindButton(f, "Benchmark Results", 0);
    ASSERT_NE(results, nullptr);
    EXPECT_TRUE(results->interactive) << "the reason can be read again";
}

TEST_F(MainWindow, StoppedRunOffersNeitherItsNorTheLastRunsDocument) {
    click(kStartX, kStartY);
    untilRunEnds();
    {
        // As the upload leaves a good run.
        std::lock_guard<std::mutex> lock(state.status->mutex);
        state.status->resultsJson = R"({"the": "last run"})";
        state.status->serverId = "last-run";
    }
    state.mainWindow.resultsWindowVisible = false;
    useLongRun();
    forgetLastStartStopClick();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    {
        std::lock_guard<std::mutex> lock(state.status->mutex);
        EXPECT_EQ(state.status->resultsJson, "");
        EXPECT_EQ(state.status->serverId, "");
    }
    // Stop once the first read pass is going, so that both gauges have a speed.
    WaitUntil([&] {
        idle();
        return state.readGauge.value > 0 || !running();
    });
    ASSERT_TRUE(running());
    forgetLastStartStopClick();
    FrameWidgets f = click(kStartX, kStartY);
    EXPECT_TRUE(state.request.stopRequested);
    EXPECT_FALSE(state.mainWindow.benchmarkGraphData.runStarted);
    idle();
    EXPECT_EQ(statusText(), "Stopping...");

    untilRunEnds(20);
    f = idle();
    EXPECT_FALSE(state.mainWindow.resultsWindowVisible) << "a stopped run does not open it";
    ASSERT_TRUE(f.find("Button", "Benchmark Results")->interactive);
    click(kResultsX, kResultsY);
    f = idle();
    ASSERT_TRUE(f.has("Window", "Results for Virtio Disk (MBps)"));
    EXPECT_FALSE(f.find("Button", "Export")->interactive);
    EXPECT_FALSE(f.find("Button", "Compare")->interactive);
}

// While the cards rise from below the bottom bar, the selected card's volume button passes under Start,
// and right after Start the live graph slides up under Stop: both lie beneath the bar and its buttons, and
// the buttons keep their clicks.
TEST_F(MainWindow, StartAndStopTakeTheirClicksOverTheRisingCardsAndTheSlidingGraph) {
    auto covers = [](const GuiRect& r, float x, float y) {
        return x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3];
    };
    state.cardStrip.animations.clear(); // the cards rise again
    state.volumeDialog = VolumeDialogState{};
    FrameWidgets f = idle();
    const WidgetDesc* volume = f.find("Button", "data");
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(covers(volume->rect, kStartX, kStartY)) << "the rising card's button lies under Start";

    useLongRun();
    // The graph slides up within 0.2 s of Start: the frames from the click to the Stop come within that
    // time, as on a machine quick enough for the user to catch the slide.
    freezeTime();
    f = click(kStartX, kStartY);
    ASSERT_TRUE(running()) << "Start took the click";
    EXPECT_FALSE(state.volumeDialog.hasVolume) << "the volume button did not";

    f = idle();
    const WidgetDesc* graph = f.find("BenchmarkGraph");
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(covers(graph->rect, kStartX, kStartY)) << "the graph is still sliding up under Stop";
    forgetLastStartStopClick();
    click(kStartX, kStartY);
    EXPECT_TRUE(state.request.stopRequested) << "Stop took the click";
    thawTime();
    untilRunEnds(20);
}

// Eight volumes on the second disk: a click on the test details where the fifth, seventh and eighth
// buttons would overflow opens no volume, nor does one on "Benchmark parameters" over the sixth's place;
// each volume is reached by a click on its own button, the last four once the list's down arrow has
// brought them into view.
TEST_F(MainWindow, EveryOneOfEightVolumesIsReachedByItsOwnButton) {
    std::vector<Volume> volumes;
    for (int i = 1; i <= 8; ++i) {
        volumes.push_back(FixtureVolume("part" + std::to_string(i), folder_));
    }
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks = {FixtureDisk("vda", "Virtio Disk", {FixtureVolume("data", folder_)}),
                                FixtureDisk("sdv", "Stick", volumes)};
        state.diskList.selectedDisk = 1;
    }
    // The new disk's card waits a place's time below the row, then rises.
    const float until = SecondsSinceStart() + 0.5f;
    while (SecondsSinceStart() < until) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto shownVolume = [&] {
        const VolumeDialogState& d = state.volumeDialog;
        return d.hasVolume && d.volumeDialogVisible ? d.dialogVolumeIndex : -1;
    };
    for (const float y : {356.0f, 382.0f, 408.0f, 434.0f}) {
        click(430, y);
        EXPECT_EQ(shownVolume(), -1) << "a click at y " << y << " below the list";
        state.mainWindow.parametersWindowVisible = false;
    }
    const float downArrowX = 310 + 225, downArrowY = 330;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) {
            for (int k = 0; k < 4; ++k) {
                click(downArrowX, downArrowY);
            }
        }
        click(430, 252 + 26.0f * float(i % 4));
        EXPECT_EQ(shownVolume(), i) << "the button of part" << i + 1;
        harness.key(27, [&] { draw(); }); // Esc closes the dialog
        ASSERT_EQ(shownVolume(), -1);
    }
}

// A volume dialog open over a volume with a long name or path: everything drawn after the modal's
// dimming lies in the dialog (with its shadow), the dialog lies in the view, and it grows to show a path
// too long for its row; the card's buttons keep their captions within themselves.
TEST_F(MainWindow, LongVolumeNamesAndPathsKeepToTheirWidgetsAndNothingButTheModalIsAboveItsDimming) {
    struct Case {
        std::string name, path;
        bool grows;
    };
    const std::string deep = folder_ + std::string(2800, 'p') + "/";
    const std::vector<Case> cases = {
        {"short", folder_, false},
        {std::string(250, 'x'), folder_ + std::string(250, 'x') + "/", true},
        {"deep", deep, true},
    };
    harness.record("VolumeInfo");
    float shortHeight = 0;
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
            Volume v = FixtureVolume(c.name, folder_);
            v.path = v.resolvedPath = c.path;
            state.diskList.disks[0].volumes = {v, FixtureVolume("other", folder_)};
        }
        state.volumeDialog = VolumeDialogState{};
        idle();
        harness.nvg().draws.clear();
        FrameWidgets f = click(170, 252);
        ASSERT_TRUE(state.volumeDialog.hasVolume && state.volumeDialog.volumeDialogVisible) << c.name;
        idle();
        harness.nvg().draws.clear();
        frame();
        const std::vector<RecordedDraw>& draws = harness.nvg().draws;
        size_t shade = draws.size();
        for (size_t i = 0; i < draws.size(); ++i) {
            const RecordedDraw& d = draws[i];
            if (d.kind == RecordedDraw::Fill && d.bounds[0] <= 1 && d.bounds[1] <= 1 &&
                d.bounds[2] >= kW - 1 && d.bounds[3] >= kH - 1 &&
                SameColor(d.innerColor, nvgRGBA(0, 0, 0, 192))) {
                shade = i;
            }
        }
        ASSERT_LT(shade, draws.size()) << c.name << ": the modal's dimming";
        const auto& r = state.volumeDialog.volumeDialogRect;
        EXPECT_TRUE(r[1] >= 0 && r[1] + r[3] <= kH) << c.name << ": the dialog lies in the view";
        if (c.grows) {
            EXPECT_GT(r[3], shortHeight) << c.name << ": the dialog grows by the path";
        } else {
            shortHeight = r[3];
        }
        const float x0 = r[0] - 10.5f, y0 = r[1] - 10.5f, x1 = r[0] + r[2] + 10.5f, y1 = r[1] + r[3] + 20.5f;
        for (size_t i = shade + 1; i < draws.size(); ++i) {
            const RecordedDraw& d = draws[i];
            // A scissor cuts the drawing to its own place: what lies beyond it is not drawn.
            float b[4] = {d.bounds[0], d.bounds[1], d.bounds[2], d.bounds[3]};
            EXPECT_TRUE((b[0] >= x0 && b[1] >= y0 && b[2] <= x1 && b[3] <= y1) || d.scissorExtent[0] >= 0)
                << c.name << ": draw " << i - shade << " of kind " << d.kind << " at (" << b[0] << ", "
                << b[1] << ") - (" << b[2] << ", " << b[3] << ") lies outside the dialog";
        }
        // Text batches before the dimming over the card's first button (80, 240, 180, 24): its caption.
        for (size_t i = 0; i < shade; ++i) {
            const RecordedDraw& d = draws[i];
            if (d.kind == RecordedDraw::Triangles && d.bounds[1] >= 238 && d.bounds[3] <= 266 &&
                d.bounds[0] < 260 && d.bounds[2] > 80) {
                EXPECT_TRUE(d.bounds[0] >= 79 && d.bounds[2] <= 261)
                    << c.name << ": a caption from " << d.bounds[0] << " to " << d.bounds[2];
            }
        }
        if (c.name == "deep") {
            // Details taller than the view scroll with the wheel over the dialog, to their end and no
            // further; their end then stands at the lower edge of their room in the dialog.
            const auto details = [&](const FrameWidgets& f) {
                const WidgetDesc* info = f.find("VolumeInfo");
                return info != nullptr ? info->rect : GuiRect{};
            };
            const GuiRect before = details(frame());
            GuiFrameInput wheel;
            wheel.x = int32_t(r[0] + r[2] / 2);
            wheel.y = int32_t(r[1] + r[3] / 2);
            wheel.wheel = -1;
            for (int k = 0; k < 400; ++k) {
                harness.frame(wheel, [&] { draw(); });
            }
            const GuiRect after = details(frame());
            ASSERT_GT(before[3], 0) << "the details were drawn";
            EXPECT_LT(after[1], before[1]) << "scrolled";
            EXPECT_NEAR(after[1] + after[3], r[1] + r[3] - 60, 1) << "their end at the button's row";
            EXPECT_FLOAT_EQ(state.volumeDialog.detailsScroll, before[1] - after[1]);
        }
        harness.key(27, [&] { draw(); });
    }
}

TEST(StartStopButton, AClickWithinTheDoubleClickTimeOfTheLastStartOrStopIsItsSecondClick) {
    struct Row {
        float click, stop;
        bool second;
    };
    for (const Row& r : {Row{10.0f, 10.0f, true}, Row{10.3f, 10.0f, true}, Row{10.49f, 10.0f, true},
                         Row{10.5f, 10.0f, false}, Row{12.0f, 10.0f, false}, Row{9.9f, 10.0f, false},
                         Row{0.1f, -1e9f, false}}) {
        EXPECT_EQ(IsSecondClickOf(r.click, r.stop), r.second) << r.click << " after a click at " << r.stop;
    }
}

// A stop ends within a few frames, so the second click of a double-click on Stop finds Start under the
// pointer: it starts no run. A click on Start after the double-click time does.
TEST_F(MainWindow, ADoubleClickOnStopStartsNoNewRun) {
    useLongRun();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    BenchmarkStatus* first = state.status;
    forgetLastStartStopClick();
    // The stop and the second click come within the double-click time (the frames' time stands still),
    // as a user's double-click on a machine of any speed.
    freezeTime();
    const float stopped = seconds();
    click(kStartX, kStartY);
    EXPECT_TRUE(state.request.stopRequested) << "Stop took the first click";
    untilRunEnds(20);

    FrameWidgets f = click(kStartX, kStartY);
    EXPECT_FALSE(running()) << "the second click of the double-click started a run";
    EXPECT_FALSE(state.mainWindow.benchmarkGraphData.runStarted);
    EXPECT_TRUE(state.request.stopRequested) << "the stopped run's request was not reset by a Start";
    f = idle();
    EXPECT_TRUE(f.has("AllDisksInfo"));
    thawTime();

    while (seconds() - stopped < kDoubleClickSeconds + 0.05f) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    click(kStartX, kStartY);
    EXPECT_TRUE(running() || state.mainWindow.benchmarkGraphData.runStarted) << "a later click starts a run";
    EXPECT_EQ(state.status, first) << "the one run record";
    EXPECT_FALSE(state.request.stopRequested);
}

// Under a load the frames come late: the second click of a double-click on Stop, made 120 ms after the
// first, reaches a frame after the double-click time. It is still the second click, since clicks are
// told apart by when they were made; a click made after the double-click time starts a run.
TEST_F(MainWindow, ADoubleClickOnStopWhoseSecondClickReachesALateFrameStartsNoNewRun) {
    useLongRun();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    forgetLastStartStopClick();
    const float firstClick = seconds();
    state.leftPressSeconds = firstClick;
    click(kStartX, kStartY);
    EXPECT_TRUE(state.request.stopRequested) << "Stop took the first click";
    untilRunEnds(20);
    while (seconds() - firstClick < kDoubleClickSeconds + 0.2f) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    state.leftPressSeconds = firstClick + 0.12f;
    click(kStartX, kStartY);
    EXPECT_FALSE(running()) << "the late second click of the double-click started a run";
    EXPECT_FALSE(state.mainWindow.benchmarkGraphData.runStarted);

    state.leftPressSeconds = firstClick + kDoubleClickSeconds + 0.1f;
    click(kStartX, kStartY);
    EXPECT_TRUE(running() || state.mainWindow.benchmarkGraphData.runStarted) << "a later click starts a run";
}

// The button turns into Stop under the pointer at the first click of a double-click on Start: the second
// click stops nothing, and a click after the double-click time does.
TEST_F(MainWindow, ADoubleClickOnStartKeepsTheRunGoing) {
    useLongRun();
    freezeTime(); // both clicks within the double-click time, whatever the machine's speed
    const float started = seconds();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    click(kStartX, kStartY);
    EXPECT_FALSE(state.request.stopRequested) << "the second click stopped the run";
    idle();
    EXPECT_TRUE(running());
    thawTime();
    while (seconds() - started < kDoubleClickSeconds + 0.05f) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    click(kStartX, kStartY);
    EXPECT_TRUE(state.request.stopRequested) << "a later click stops the run";
    untilRunEnds(20);
}

TEST_F(MainWindow, EscDuringARunClosesEverySubWindowAndStopsIt) {
    useLongRun();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    MainWindowState& m = state.mainWindow;
    m.smartWindowVisible = m.parametersWindowVisible = m.settingsWindowVisible = true;
    state.volumeDialog.volumeDialogVisible = true;
    harness.key(27, [&] { draw(); });
    EXPECT_FALSE(m.smartWindowVisible || m.parametersWindowVisible || m.settingsWindowVisible ||
                 m.resultsWindowVisible);
    EXPECT_FALSE(state.volumeDialog.volumeDialogVisible);
    EXPECT_FALSE(m.benchmarkGraphData.runStarted);
    idle();
    EXPECT_TRUE(state.request.stopRequested) << "the next frame asks the run to stop";
    untilRunEnds(20);
    idle();
    EXPECT_FALSE(m.resultsWindowVisible);
}

TEST_F(MainWindow, RequestTextsStayWhileARunUsesThem) {
    useLongRun();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.selectedDisk = 1;
    }
    idle();
    EXPECT_EQ(state.request.diskIdentifier, "vda");
    EXPECT_EQ(state.request.volumeName, "data");
    EXPECT_EQ(state.request.benchmarkFolder, folder_);
    EXPECT_FALSE(idle().find("Button", "SMART Status")->interactive) << "the selected disk's status";
    letGraphSlideUp();
    forgetLastStartStopClick();
    click(kStartX, kStartY); // stop
    ASSERT_TRUE(state.request.stopRequested);
    untilRunEnds(20);
    idle();
    EXPECT_EQ(state.request.diskIdentifier, "vdb");
    EXPECT_EQ(state.request.volumeName, "other");
}

// A RAM-backed folder is refused before Start, with the run's own text: Start is grey and a press
// starts nothing.
TEST_F(MainWindow, RamFolderIsRefusedBeforeStartWithTheEnginesText) {
    const std::string shm = "/dev/shm/veltrim-window-test-" + std::to_string(getpid()) + "/";
    fs::create_directories(shm);
    {
        std::lock_guard<std::mutex> lock(state.diskList.disksMutex);
        state.diskList.disks[0].volumes = {FixtureVolume("ram", shm)};
    }
    const FrameWidgets before = idle();
    click(kStartX, kStartY);
    const FrameWidgets f = idle();
    const std::string engine = CheckTestFolder(shm, TestFileBytes(state.request));
    fs::remove_all(shm);
    ASSERT_FALSE(engine.empty());
    EXPECT_FALSE(before.find("Button", "Start benchmark")->interactive);
    ExpectStartReason(f, "Cannot test on ram: " + engine);
    EXPECT_EQ(state.status, nullptr) << "no run was started";
    EXPECT_FALSE(f.has("GraphView"));
}

// Set while a close test runs: a window that ended the process itself (instead of through the
// framework's exit path) would leave here with the flag still set, and the guard fails the test.
bool s_closeTestRunning = false;

void GuardAgainstEndingTheProcess() {
    static const bool registered = [] {
        std::atexit([] {
            if (s_closeTestRunning) {
                std::fprintf(stderr, "the process ended from inside the window\n");
                std::_Exit(3);
            }
        });
        return true;
    }();
    (void)registered;
    s_closeTestRunning = true;
}

TEST_F(MainWindow, CloseButtonEndsThroughTheExitPath) {
    GuardAgainstEndingTheProcess();
    click(16, 16); // the window's close button
    EXPECT_FALSE(state.mainWindow.mainWindowVisible);
    const FrameWidgets f = idle();
    EXPECT_TRUE(entry::exitRequested());
    EXPECT_TRUE(state.request.stopRequested);
    EXPECT_FALSE(f.has("Button", "Start benchmark")) << "nothing more is drawn";
    s_closeTestRunning = false;
}

// Closing during a run leaves at once: the run is asked to stop, and teardown (not the frames) ends it,
// so that a run held by a stalled disk never keeps a window that no longer answers.
TEST_F(MainWindow, CloseButtonDuringARunLeavesAtOnce) {
    GuardAgainstEndingTheProcess();
    useLongRun();
    click(kStartX, kStartY);
    ASSERT_TRUE(running());
    state.mainWindow.mainWindowVisible = false;
    idle();
    EXPECT_TRUE(state.request.stopRequested);
    EXPECT_TRUE(entry::exitRequested()) << "the first frame after the close leaves";
    s_closeTestRunning = false;
}

} // namespace
