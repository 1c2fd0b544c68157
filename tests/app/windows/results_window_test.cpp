// The results window through the frame driver, over a run record filled as a finished run leaves it.
#include "app/windows/windows.h"

#include "app/widgets/app_widgets.h"
#include "dialogs/file_dialogs.h"
#include "toolkit/text_fit.h"
#include "upload/results_server.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

constexpr float kW = 860, kH = 620;
constexpr float kX = kW / 2 - 380, kY = kH / 2 - 260; // the window at its first showing

constexpr uint64_t kBlock = 1 << 20;    // the fixture run's block size
constexpr uint64_t kBlocksPerPass = 64; // and its blocks per pass

// A kept pass as the engine leaves it: a pass with a speed moved every block of the file, unless
// `moved` says how many bytes it moved before the stop.
BenchmarkInterface::Result Pass(double writeMBps, double readMBps, bool success = true,
                                std::string error = {}, uint64_t moved = kBlocksPerPass * kBlock) {
    BenchmarkInterface::Result r;
    r.success = success;
    r.error = std::move(error);
    r.writeMBps = writeMBps;
    r.readMBps = readMBps;
    r.bytesWritten = writeMBps > 0 ? moved : 0;
    r.bytesRead = readMBps > 0 ? moved : 0;
    r.blocksPerIteration = kBlocksPerPass;
    return r;
}

const std::string kServedFromMemory =
    "only 0 of 64 MB of this read pass reached the disk vda: it was served from memory";

class ResultsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAppWidgetTypes();
        harness.record("PerformanceGuidlines");
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        fs::create_directories(dir_.path() / "home");
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string() + ":/usr/bin:/bin");
        home_ = std::make_unique<ScopedEnv>("HOME", dir_.str("home"));
        host_ = std::make_unique<ScopedEnv>("VELTRIM_RESULTS_HOST", "results.example.org");
        SetFileDialogHandOver([](const std::function<void()>& task) {
            task();
            return true;
        });
        Disk disk;
        disk.identifier = "vda";
        disk.name = "Virtio Disk";
        state.diskList.disks = {disk};
        state.status = &run;
        state.request.iterations = 3;
        finishRun({900, 950, 1000}, {1200, 1250, 1300});
    }
    void TearDown() override {
        SetFileDialogHandOver(nullptr);
        state.status = nullptr;
    }
    // A good run of one repetition per pair, with its document made and no server id yet.
    void finishRun(const std::vector<double>& writes, const std::vector<double>& reads) {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.parameters.diskIdentifier = "vda";
        run.parameters.iterations = reads.size();
        run.parameters.buffSize = kBlock;
        run.writeResults.clear();
        run.readResults.clear();
        for (double w : writes) {
            run.writeResults.push_back(Pass(w, 0));
        }
        for (double r : reads) {
            run.readResults.push_back(Pass(0, r));
        }
        run.stopped = false;
        run.runError.clear();
        run.resultsJson = R"({"results": "of this run"})";
        run.serverId.clear();
    }
    void draw() { DrawResultsWindow(state, &shown, kW, kH); }
    FrameWidgets idle() {
        return harness.idle([&] { draw(); });
    }
    FrameWidgets click(float x, float y) {
        return harness.click(kX + x, kY + y, [&] { draw(); });
    }
    // Export and the frames until its file is written (the window no longer says "Exporting...").
    FrameWidgets exportAndWait() {
        FrameWidgets f = click(480, 480);
        EXPECT_TRUE(WaitUntil([&] {
            f = idle();
            return !f.has("Label", "Exporting...");
        })) << "the export never ended";
        return f;
    }
    static bool Enabled(const FrameWidgets& f, const char* button) {
        const WidgetDesc* b = f.find("Button", button);
        return b != nullptr && b->interactive;
    }

    TempDir dir_;
    fs::path bin_;
    std::unique_ptr<ScopedEnv> path_, home_, host_;
    FrameHarness harness;
    BenchmarkStatus run;
    AppState state;
    bool shown = true;
};

TEST_F(ResultsWindow, SeriesOverTheGuidelinesOnTheRunsRange) {
    const FrameWidgets f = idle();
    ASSERT_TRUE(f.has("Window", "Results for Virtio Disk (MBps)"));
    EXPECT_EQ(f.find("Window")->rect, (GuiRect{kX, kY, 760, 520}));
    EXPECT_EQ(f.find("Window")->flags, uint64_t{0x1C});
    const WidgetDesc* graphView = f.find("GraphView");
    ASSERT_NE(graphView, nullptr);
    ASSERT_TRUE(f.has("PerformanceGuidlines"));
    EXPECT_EQ(f.find("PerformanceGuidlines")->data, graphView->data);

    const GraphState& g = state.resultsGraph;
    EXPECT_EQ(graphView->data, &g);
    EXPECT_EQ(g.yAxisMin, 0);
    EXPECT_EQ(g.yAxisMax, 1300);
    ASSERT_EQ(g.series.size(), 2u);
    EXPECT_EQ(g.series[0].name, "Read");
    EXPECT_TRUE(SameRgb(g.series[0].colour, 0, 160, 192));
    EXPECT_EQ(g.series[0].values, (std::vector<double>{1200, 1250, 1300}));
    EXPECT_EQ(g.series[1].name, "Write");
    EXPECT_TRUE(SameRgb(g.series[1].colour, 192, 160, 0));
    ASSERT_EQ(g.series[1].normalizedValues.size(), 3u);
    EXPECT_NEAR(g.series[1].normalizedValues[2], 1000.0 / 1300.0, 1e-9);
    EXPECT_NEAR(g.series[0].normalizedValues[2], 1.0, 1e-9);
    EXPECT_EQ(g.referenceSpeed, GuidelineReferenceSpeed(g.series[1].values, g.series[0].values));

    const WidgetDesc* slider = f.find("Slider");
    ASSERT_NE(slider, nullptr);
    const auto* s = static_cast<const SliderState*>(slider->data);
    EXPECT_EQ(s->minimum, 1300);
    EXPECT_EQ(s->value, 1300);
    EXPECT_EQ(s->maximum, 15000);
    EXPECT_TRUE(f.has("Label", "Scale Y Axis"));
    idle();
    EXPECT_EQ(state.resultsGraph.series.size(), 2u) << "rebuilt, not appended, every frame";
}

// The window's own texts fit the labels that hold them: none is cut with an ellipsis (a label keeps to its
// width, so one laid out narrower than its text would show only its head).
TEST_F(ResultsWindow, ItsOwnLabelsAreShownWhole) {
    ASSERT_TRUE(harness.fontsLoaded());
    NVGcontext* vg = harness.nvg().context();
    const FrameWidgets f = idle();
    int labels = 0;
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName != "Label" || d.rect[2] <= 0) {
            continue;
        }
        ++labels;
        nvgFontSize(vg, d.fontSize);
        nvgFontFace(vg, d.fontFace.c_str());
        EXPECT_EQ(FitTextFromRight(vg, d.text, d.rect[2]), d.text) << "in a label " << d.rect[2] << " wide";
    }
    EXPECT_GT(labels, 0);
}

TEST_F(ResultsWindow, SliderStretchesTheAxisAndCannotGoBelowTheTopSpeed) {
    idle();
    // Slider track (40, 465, 220, 30) in the window: far right is 15000, far left the minimum 1300.
    harness.drag(kX + 45, kX + 400, kY + 480, [&] { draw(); });
    idle();
    EXPECT_EQ(state.resultsGraph.yAxisMax, 15000);
    harness.drag(kX + 255, kX - 100, kY + 480, [&] { draw(); });
    idle();
    EXPECT_EQ(state.resultsGraph.yAxisMax, 1300);
    const auto* s = static_cast<const SliderState*>(idle().find("Slider")->data);
    EXPECT_EQ(s->value, 1300);
}

TEST(ResultsYRangeTest, AxisAndSliderFollowTheRun) {
    struct Case {
        const char* label;
        std::vector<double> writes, reads;
        float slider;
        double axisMax;
        float sliderMinimum, sliderMaximum, sliderValue;
    };
    const Case cases[] = {
        {"the run's top", {900, 950, 1000}, {1200, 1250, 1300}, 0, 1300, 1300, 15000, 1300},
        {"stretched to 3000", {900, 950, 1000}, {1200, 1250, 1300}, 3000, 3000, 1300, 15000, 3000},
        {"a slower run keeps a higher value", {100}, {200}, 3000, 3000, 200, 15000, 3000},
        {"writes faster than reads", {2500}, {700}, 0, 2500, 2500, 15000, 2500},
        {"faster than the slider's end", {21000}, {19000}, 5000, 21000, 21000, 21000, 21000},
        {"no values", {}, {}, 0, 0, 0, 15000, 0},
    };
    for (const Case& c : cases) {
        const ResultsYRange r = ComputeResultsYRange(c.writes, c.reads, c.slider);
        EXPECT_EQ(r.axisMin, 0) << c.label;
        EXPECT_EQ(r.axisMax, c.axisMax) << c.label;
        EXPECT_EQ(r.sliderMinimum, c.sliderMinimum) << c.label;
        EXPECT_EQ(r.sliderMaximum, c.sliderMaximum) << c.label;
        EXPECT_GE(r.sliderMaximum, r.sliderMinimum) << c.label;
        EXPECT_EQ(r.sliderValue, c.sliderValue) << c.label;
    }
}

TEST_F(ResultsWindow, EjectedDiskTitle) {
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.parameters.diskIdentifier = "vdz";
    }
    EXPECT_TRUE(idle().has("Window", "Results for Unknown(ejected?) device (MBps)"));
    EXPECT_EQ(DiskNameById("vda", state), "Virtio Disk");
    EXPECT_EQ(DiskNameById("vd", state), "Unknown(ejected?) device") << "byte for byte, not a prefix";
}

TEST_F(ResultsWindow, ExportOnlyForAWholeGoodRunWithItsDocument) {
    struct Case {
        const char* label;
        std::function<void()> change;
        bool exportEnabled;
        std::string why; // the grey button's reason under it; empty when enabled
    };
    const Case cases[] = {
        {"a whole good run", [] {}, true, ""},
        {"stopped", [&] { run.stopped = true; }, false, "The run was stopped"},
        {"a failed pass", [&] { run.writeResults[1].success = false; }, false, "A pass failed"},
        {"a read pass served from memory",
         [&] { run.readResults[0] = Pass(0, 7153, false, kServedFromMemory); }, false, "A pass failed"},
        {"refused", [&] { run.runError = "refused"; }, false, "The run could not be made"},
        {"no document yet", [&] { run.resultsJson.clear(); }, false, "No results document yet"},
        // The run is judged by its own parameters, not by the request edited for the next run.
        {"the repetitions slider moved since", [&] { state.request.iterations = 5; }, true, ""},
        {"fewer reads than its own repetitions", [&] { run.parameters.iterations = 4; }, false,
         "Not every repetition ran"},
    };
    for (const Case& c : cases) {
        finishRun({900, 950, 1000}, {1200, 1250, 1300});
        state.request.iterations = 3;
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            c.change();
        }
        const FrameWidgets f = idle();
        EXPECT_EQ(Enabled(f, "Export"), c.exportEnabled) << c.label;
        EXPECT_TRUE(SameColor(f.find("Button", "Export")->fillColor,
                              c.exportEnabled ? GetThemeColors()[0] : nvgRGBA(32, 32, 32, 255)))
            << c.label;
        // The reason stands under the button, inside the window.
        const WidgetDesc* why = nullptr;
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Label" && d.rect[0] == kX + 400 && d.rect[1] >= kY + 500) {
                why = &d;
            }
        }
        if (c.why.empty()) {
            EXPECT_EQ(why, nullptr) << c.label << ": " << (why ? why->text : "");
        } else {
            ASSERT_NE(why, nullptr) << c.label;
            EXPECT_EQ(why->text, c.why) << c.label;
            EXPECT_LE(why->rect[1] + why->rect[3], kY + 520) << c.label;
        }
    }
}

// A good run whose document could not be made says why, where Export would be offered; a run with its
// document, or one still without (the upload has not built it yet), shows no such line.
TEST_F(ResultsWindow, ADocumentThatCouldNotBeMadeSaysWhy) {
    const std::string reason = "[json.exception.parse_error.101] parse error at line 1, column 2";
    const std::string line = "The results document could not be made: " + reason;
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.resultsJson.clear();
        run.resultsJsonError = reason;
    }
    FrameWidgets f = idle();
    EXPECT_FALSE(Enabled(f, "Export"));
    const WidgetDesc* label = f.find("Label", line);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->rect, (GuiRect{kX + 20, kY + 436, 720, 22}));

    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.resultsJsonError.clear();
    }
    f = idle();
    EXPECT_FALSE(f.has("Label", line));
    EXPECT_FALSE(Enabled(f, "Export"));
    finishRun({900, 950, 1000}, {1200, 1250, 1300});
    f = idle();
    EXPECT_TRUE(Enabled(f, "Export"));
    EXPECT_FALSE(f.has("Label", line));
}

TEST_F(ResultsWindow, ExportSavesTheDocumentUnderTheSuggestedName) {
    const std::string chosen = dir_.str("home/results.json");
    const std::string args = dir_.str("zenity.args");
    WriteScript(bin_ / "zenity", "printf '%s\\n' \"$@\" > '" + args + "'\nprintf '%s\\n' '" + chosen + "'\n");
    idle();
    exportAndWait();
    EXPECT_EQ(ReadFile(chosen), R"({"results": "of this run"})");
    EXPECT_NE(ReadFile(args).find("/Benchmark results for Virtio Disk.json"), std::string::npos)
        << ReadFile(args);

    // Without a selected disk the file is named after the tested one.
    Disk second;
    second.identifier = "vdb";
    second.name = "Second Disk";
    state.diskList.disks.push_back(second);
    state.diskList.selectedDisk = 3;
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.parameters.diskIdentifier = "vdb";
    }
    exportAndWait();
    EXPECT_NE(ReadFile(args).find("/Benchmark results for Second Disk.json"), std::string::npos)
        << ReadFile(args);
}

// Everything the window says after "Export failed: " in this frame; empty when it says nothing.
std::string ExportFailureShown(const FrameWidgets& f) {
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "Label" && d.text.rfind("Export failed: ", 0) == 0) {
            return d.text.substr(15);
        }
    }
    return {};
}

TEST_F(ResultsWindow, FailedExportSaysWhyUntilTheNextExport) {
    UnwritableTargets unwritable(dir_.path() / "targets");
    const std::string answer = dir_.str("panel-answer");
    WriteScript(bin_ / "zenity", "cat '" + answer + "'\n");
    for (const UnwritableTargets::Target& target : unwritable.targets) {
        SCOPED_TRACE(target.what);
        WriteFile(answer, target.path + "\n");
        idle();
        exportAndWait();
        for (int frame = 0; frame < 3; ++frame) {
            const FrameWidgets f = idle();
            EXPECT_EQ(ExportFailureShown(f), target.reason);
            const WidgetDesc* label = f.find("Label", "Export failed: " + target.reason);
            ASSERT_NE(label, nullptr);
            // Between the graph (to y 440) and the buttons (from y 460), across the window.
            EXPECT_GE(label->rect[1], kY + 436);
            EXPECT_LE(label->rect[1] + label->rect[3], kY + 462);
        }
        EXPECT_FALSE(fs::is_regular_file(target.path)) << "nothing was written";
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "targets")) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }
    if (unwritable.targets.empty()) {
        return;
    }
    // The next export that succeeds says nothing more.
    WriteFile(answer, dir_.str("home/saved.json") + "\n");
    exportAndWait();
    EXPECT_EQ(ReadFile(dir_.path() / "home/saved.json"), R"({"results": "of this run"})");
    EXPECT_EQ(ExportFailureShown(idle()), "");

    // A failure belongs to the run it was for: the results of the next run do not show it.
    WriteFile(answer, unwritable.targets.front().path + "\n");
    exportAndWait();
    EXPECT_EQ(ExportFailureShown(idle()), unwritable.targets.front().reason);
    run.startTime += 60;
    EXPECT_EQ(ExportFailureShown(idle()), "");
}

// The chosen place may be a disk that takes its time (spinning up, in error recovery): the file is
// written off the frame thread, the window says "Exporting..." and takes no second export meanwhile, and
// the outcome shows once the disk answers.
TEST_F(ResultsWindow, ExportToADiskThatWaitsKeepsTheFramesGoing) {
    const struct {
        const char* label;
        bool allow;
        std::string failure; // shown after "Export failed: "
    } cases[] = {{"the disk lets the write in", true, ""},
                 {"the disk refuses it", false, "no permission to write there"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = dir_.path() / "slow" / c.label;
        HeldOpens held(folder);
        if (!held.available) {
            GTEST_SKIP() << "no fanotify here: " << held.why;
        }
        const std::string chosen = (folder / "results.json").string();
        const std::string panelRuns = dir_.str("panel.runs");
        fs::remove(panelRuns);
        WriteScript(bin_ / "zenity", "echo run >> '" + panelRuns + "'\nprintf '%s\\n' '" + chosen + "'\n");
        idle();
        const auto start = std::chrono::steady_clock::now();
        click(480, 480);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0) << "the frames waited for the disk";
        ASSERT_TRUE(held.waitHeld()) << "the file was never opened";
        for (int frame = 0; frame < 3; ++frame) {
            const FrameWidgets f = idle();
            const WidgetDesc* note = f.find("Label", "Exporting...");
            ASSERT_NE(note, nullptr);
            EXPECT_GE(note->rect[1], kY + 436) << "where a failure would be";
            EXPECT_EQ(ExportFailureShown(f), "");
            EXPECT_FALSE(Enabled(f, "Export")) << "a second export waits for the first";
        }
        click(480, 480);
        EXPECT_EQ(ReadFile(panelRuns), "run\n") << "no second panel while the first export is written";

        held.answer(c.allow);
        FrameWidgets f;
        ASSERT_TRUE(WaitUntil([&] {
            f = idle();
            return !f.has("Label", "Exporting...");
        }));
        EXPECT_EQ(ExportFailureShown(f), c.failure);
        EXPECT_TRUE(Enabled(f, "Export"));
        EXPECT_EQ(ReadFile(chosen), c.allow ? R"({"results": "of this run"})" : "");
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename(), "results.json") << "nothing else is left there";
        }
    }
}

TEST_F(ResultsWindow, CompareWaitsForTheServerIdAndOpensItsPage) {
    const std::string args = dir_.str("xdg-open.args");
    WriteScript(bin_ / "xdg-open", "printf '%s\\n' \"$@\" >> '" + args + "'\n");
    FrameWidgets f = idle();
    EXPECT_FALSE(Enabled(f, "Compare"));
    EXPECT_TRUE(f.has("Label", "Not uploaded yet")) << "the grey button says why";
    // An upload that ended without an id is not pending: Compare says it failed.
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.uploadFailed = true;
    }
    f = idle();
    EXPECT_FALSE(Enabled(f, "Compare"));
    EXPECT_TRUE(f.has("Label", "The upload failed"));
    EXPECT_FALSE(f.has("Label", "Not uploaded yet"));
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.serverId = "r 42&x";
    }
    f = idle();
    EXPECT_TRUE(Enabled(f, "Compare"));
    EXPECT_FALSE(f.has("Label", "Not uploaded yet"));
    click(660, 480);
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(args).empty(); }));
    EXPECT_EQ(ReadFile(args), ResultsCompareUrl("r 42&x") + "\n");
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.stopped = true; // the id of a run before it never stands for a stopped one
    }
    f = idle();
    EXPECT_FALSE(Enabled(f, "Compare"));
    EXPECT_TRUE(f.has("Label", "The run was stopped"));
}

// A run without one pass that measured the disk shows no graph: its reasons take the graph's place.
TEST_F(ResultsWindow, RunWithoutADrawnPassShowsButtonsOnlyAndSaysWhy) {
    struct Case {
        const char* label;
        std::function<void()> change;
        std::string says;
    };
    const Case cases[] = {
        {"refused",
         [&] {
             run.writeResults.clear();
             run.readResults.clear();
             run.runError = "The folder /dev/shm/ is on a RAM-backed file system";
         },
         "The benchmark could not run: The folder /dev/shm/ is on a RAM-backed file system"},
        {"stopped during the first write pass",
         [&] {
             run.readResults.clear();
             run.writeResults = {Pass(0, 0, false, "Stopped before the first block", 0)};
             run.stopped = true;
         },
         "The benchmark was stopped: the pass under way was not finished and is not shown"},
        {"a failed write pass",
         [&] {
             run.readResults.clear();
             run.writeResults = {Pass(0, 0, false, "No space left on device")};
         },
         "The benchmark failed: No space left on device"},
        {"a write pass on a full volume and a read pass served from memory",
         [&] {
             run.writeResults = {Pass(310, 0, false, "No space left on device")};
             run.readResults = {Pass(0, 7153, false, kServedFromMemory)};
         },
         "The benchmark failed: No space left on device\nThe benchmark failed: " + kServedFromMemory},
    };
    for (const Case& c : cases) {
        finishRun({900}, {1200});
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            c.change();
        }
        const FrameWidgets f = idle();
        EXPECT_FALSE(f.has("GraphView")) << c.label;
        EXPECT_FALSE(f.has("Slider")) << c.label;
        EXPECT_FALSE(f.has("Label", "Scale Y Axis")) << c.label;
        EXPECT_TRUE(f.has("Button", "Export")) << c.label;
        EXPECT_TRUE(f.has("Button", "Compare")) << c.label;
        const WidgetDesc* view = f.find("TextView");
        ASSERT_NE(view, nullptr) << c.label;
        EXPECT_EQ(static_cast<const TextViewState*>(view->data)->text, c.says) << c.label;
    }
}

// The reasons the frame's labels say, in order: a label whose text starts with "The benchmark " and the
// labels in the reasons' colour right after it, over which a reason too wide for one line goes on.
std::vector<std::string> ReasonLabels(const FrameWidgets& f) {
    std::vector<std::string> texts;
    bool inReason = false;
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "Label" && d.text.rfind("The benchmark ", 0) == 0) {
            texts.push_back(d.text);
            inReason = true;
        } else if (inReason && d.typeName == "Label" && SameRgb(d.textColor, 255, 128, 128)) {
            texts.back() += " " + d.text;
        } else {
            inReason = false;
        }
    }
    return texts;
}

size_t DrawnPoints(const GraphSeries& s) {
    size_t n = 0;
    for (size_t i = 0; i < GraphSeriesPointCount(s); ++i) {
        n += GraphPointIsDrawable(s, i);
    }
    return n;
}

// Read passes that the disk check found served from memory keep the speeds of the page cache (up to
// 10,008 MB/s on a USB disk): none of it is drawn, labelled or scaled to, and the window says why once.
// The write passes of the same run are still shown.
TEST_F(ResultsWindow, FailedOrStoppedPassesAreNotDrawnAndTheWindowSaysWhy) {
    struct Case {
        const char* label;
        std::function<void()> change;
        std::vector<bool> writeDrawn, readDrawn;
        double top; // the slider's minimum: the largest drawn speed
        std::vector<std::string> reasons;
    };
    const std::string servedText = "The benchmark failed: " + kServedFromMemory;
    const Case cases[] = {
        {"every read pass served from memory",
         [&] {
             run.readResults = {Pass(0, 2413, false, kServedFromMemory),
                                Pass(0, 10008, false, kServedFromMemory),
                                Pass(0, 7153, false, kServedFromMemory)};
         },
         {true, true, true},
         {false, false, false},
         1000,
         {"The benchmark failed in 3 passes, the first: " + kServedFromMemory}},
        {"one read pass served from memory, one write pass failed",
         [&] {
             run.readResults[1] = Pass(0, 9100, false, kServedFromMemory);
             run.writeResults[2] = Pass(4000, 0, false, "Input/output error");
         },
         {true, true, false},
         {true, false, true},
         1300,
         {servedText, "The benchmark failed: Input/output error"}},
        {"stopped during the second write pass",
         [&] {
             run.stopped = true;
             run.writeResults = {Pass(900, 0), Pass(5000, 0, true, {}, 3 * kBlock)};
             run.readResults = {Pass(0, 1200)};
         },
         {true, false},
         {true},
         1200,
         {"The benchmark was stopped: the pass under way was not finished and is not shown"}},
    };
    for (const Case& c : cases) {
        finishRun({900, 950, 1000}, {1200, 1250, 1300});
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            c.change();
        }
        const FrameWidgets f = idle();
        ASSERT_TRUE(f.has("GraphView")) << c.label;
        const GraphState& g = state.resultsGraph;
        ASSERT_EQ(g.series.size(), 2u) << c.label;
        const GraphSeries& read = g.series[0];
        const GraphSeries& write = g.series[1];
        for (const auto& [series, drawn] :
             {std::pair{&write, &c.writeDrawn}, std::pair{&read, &c.readDrawn}}) {
            ASSERT_EQ(series->values.size(), drawn->size()) << c.label << ": one place per kept pass";
            for (size_t i = 0; i < drawn->size(); ++i) {
                EXPECT_EQ(GraphPointIsDrawable(*series, i), (*drawn)[i]) << c.label << " #" << i;
            }
        }
        EXPECT_LT(g.yAxisMax, 2000) << c.label << ": no failed pass stretches the axis (or its top label)";
        EXPECT_EQ(f.find("Slider") != nullptr
                      ? static_cast<const SliderState*>(f.find("Slider")->data)->minimum
                      : -1.0f,
                  static_cast<float>(c.top))
            << c.label;
        EXPECT_EQ(read.name.empty(), DrawnPoints(read) == 0)
            << c.label << ": no legend entry without a curve";
        EXPECT_EQ(ReasonLabels(f), c.reasons) << c.label;
        EXPECT_FALSE(Enabled(f, "Export")) << c.label;
        EXPECT_FALSE(f.has("TextView")) << c.label;
    }
    // The guidelines are judged on drawn passes: a run without one drawn read pass meets none.
    finishRun({900, 950, 1000}, {1200, 1250, 1300});
    for (BenchmarkInterface::Result& r : run.readResults) {
        r = Pass(0, 9000, false, kServedFromMemory);
    }
    idle();
    EXPECT_EQ(state.resultsGraph.referenceSpeed, 0);
}

// Ten repetitions with a failure each, worded with the pass's own numbers: one line for the kind, and the
// graph keeps its height. However many kinds of reason a run has, their lines are capped and the graph
// keeps at least 440 - 4 x 22 pixels, every line between it and the slider.
TEST_F(ResultsWindow, ALongListOfReasonsLeavesTheGraphItsHeight) {
    const std::string note = "The disk's own counters cannot be read for this folder (counters are off on "
                             "vda): the passes are not checked against them";
    struct Case {
        const char* label;
        bool distinctKinds; // each pass fails in words of its own, not only numbers of its own
        bool withNote;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"ten failures of one kind",
         false,
         false,
         {"The benchmark failed in 10 passes, the first: only 0 of 64 MB of this read pass reached the disk "
          "vda: it was served from memory"}},
        {"ten failures of ten kinds",
         true,
         false,
         {"The benchmark failed: the read pass of repetition A failed",
          "The benchmark failed: the read pass of repetition B failed",
          "The benchmark failed: the read pass of repetition C failed", "and 7 more reasons"}},
        {"ten kinds and the counters' note",
         true,
         true,
         {"The benchmark failed: the read pass of repetition A failed",
          "The benchmark failed: the read pass of repetition B failed", "and 8 more reasons"}},
    };
    ASSERT_TRUE(harness.fontsLoaded());
    NVGcontext* vg = harness.nvg().context();
    const auto TextWidth = [vg](const WidgetDesc& d) {
        nvgFontFace(vg, d.fontFace.c_str());
        nvgFontSize(vg, d.fontSize);
        return nvgTextBounds(vg, 0, 0, d.text.c_str(), nullptr, nullptr);
    };
    for (const Case& c : cases) {
        std::vector<double> writes(10, 900), reads(10, 1200);
        finishRun(writes, reads);
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            for (size_t i = 0; i < 10; ++i) {
                const std::string error =
                    c.distinctKinds ? std::string("the read pass of repetition ") + char('A' + i) + " failed"
                                    : "only " + std::to_string(i * 3) +
                                          " of 64 MB of this read pass reached the disk vda: it was served "
                                          "from memory";
                run.readResults[i] = Pass(0, 7000 + i, false, error);
            }
            run.countersUnchecked = c.withNote ? note : std::string();
        }
        const FrameWidgets f = idle();
        const WidgetDesc* graphView = f.find("GraphView");
        ASSERT_NE(graphView, nullptr) << c.label;
        EXPECT_GE(graphView->rect[3], 440 - 4 * 22) << c.label;
        // Every line between the graph and the slider; a reason too wide for the window goes on over the
        // next line, and the count of the rest stands last.
        size_t lines = 0;
        std::vector<std::string> said;
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Label" && d.rect[1] >= graphView->rect[1] + graphView->rect[3] &&
                d.rect[1] < kY + 460) {
                ++lines;
                EXPECT_LE(d.rect[1] + d.rect[3], kY + 462) << c.label << ": " << d.text;
                EXPECT_LE(TextWidth(d), d.rect[2])
                    << c.label << ": the line stays within its 720 pixels: " << d.text;
                if (d.text.rfind("The benchmark ", 0) == 0 || d.text.rfind("and ", 0) == 0 ||
                    d.text == note || said.empty()) {
                    said.push_back(d.text);
                } else {
                    said.back() += " " + d.text;
                }
            }
        }
        std::vector<std::string> want = c.reasons;
        if (c.withNote) {
            want.push_back(note);
        }
        EXPECT_EQ(said, want) << c.label;
        EXPECT_LE(lines, kMaxReasonLines) << c.label;
        EXPECT_EQ(graphView->rect[1] + graphView->rect[3] + 22 * static_cast<float>(lines), kY + 440)
            << c.label << ": the lines fill the room between the graph and the slider";
    }
}

// The graph's value balloons and its axis texts (the y axis's labels and the guidelines' figures beside
// the plot) as drawn: no balloon covers an axis text, which stays where it stands; where the axis's top
// label and a guideline's figure would share a row, the figure gives way.
TEST_F(ResultsWindow, ValueBalloonsKeepClearOfTheAxisTexts) {
    struct Case {
        const char* label;
        std::vector<double> writes, reads;
        float slider;             // the y axis's stretch (0: the run's top)
        std::vector<int> figures; // the guidelines' figures drawn, bottom up
    };
    const Case cases[] = {
        {"63 over the bottom label", {900, 950, 1000}, {63, 1200, 1300}, 0, {150, 300, 600}},
        {"1,555 over the 1250 figure", {900, 1000, 1555}, {1200, 1250, 1300}, 3000, {150, 300, 600, 1250}},
        {"a top of 7013 over the 7000 figure", {5000, 5100, 5200}, {6900, 7013, 6950}, 0, {600, 1250, 3500}},
        {"1250 beside the top label of 1300", {900, 950, 1000}, {1200, 1250, 1300}, 0, {150, 300, 600}},
    };
    ASSERT_TRUE(harness.fontsLoaded());
    using Box = std::array<float, 4>;
    const auto overlap = [](const Box& a, const Box& b) {
        return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
    };
    const auto boxOf = [](const RecordedDraw& d) {
        return Box{d.bounds[0], d.bounds[1], d.bounds[2], d.bounds[3]};
    };
    for (const Case& c : cases) {
        finishRun(c.writes, c.reads);
        state.resultsWindow.scaleYSlider.value = c.slider;
        harness.nvg().draws.clear();
        const FrameWidgets f = idle();
        const WidgetDesc* graphView = f.find("GraphView");
        ASSERT_NE(graphView, nullptr) << c.label;
        const float gx = graphView->rect[0], gy = graphView->rect[1], gw = graphView->rect[2];
        const float gh = graphView->rect[3];
        const float px = state.resultsGraph.paddingX;
        std::vector<Box> ticks, balloons;
        std::vector<std::pair<float, Box>> figures; // by height
        for (const RecordedDraw& d : harness.nvg().draws) {
            const Box b = boxOf(d);
            if (d.kind == RecordedDraw::Triangles && SameColor(d.innerColor, nvgRGBA(128, 128, 128, 255))) {
                ticks.push_back(b); // the axis's labels
            } else if (d.kind == RecordedDraw::Triangles &&
                       SameColor(d.innerColor, nvgRGBA(128, 128, 128, 128)) && b[0] >= gx + gw - px &&
                       b[1] >= gy && b[3] <= gy + gh) {
                ticks.push_back(b); // the guidelines' figures
                figures.emplace_back((b[1] + b[3]) / 2, b);
            } else if ((d.kind == RecordedDraw::Fill &&
                        (SameColor(d.innerColor, nvgRGBAf(0, 160 / 255.0f, 192 / 255.0f, 0.75f)) ||
                         SameColor(d.innerColor, nvgRGBAf(192 / 255.0f, 160 / 255.0f, 0, 0.75f)))) ||
                       (d.kind == RecordedDraw::Triangles &&
                        SameColor(d.innerColor, nvgRGBA(0, 0, 0, 220)))) {
                balloons.push_back(b); // a balloon and its text
            }
        }
        EXPECT_EQ(balloons.size(), 12u) << c.label << ": six balloons, each with its text";
        EXPECT_EQ(ticks.size(), c.figures.size() + 2) << c.label << ": the figures and the axis's two labels";
        for (const Box& b : balloons) {
            for (const Box& t : ticks) {
                EXPECT_FALSE(overlap(b, t))
                    << c.label << ": a balloon at (" << b[0] << ", " << b[1] << ".." << b[3]
                    << ") over an axis text at (" << t[0] << ", " << t[1] << ".." << t[3] << ")";
            }
        }
        for (size_t i = 0; i < ticks.size(); ++i) {
            for (size_t j = i + 1; j < ticks.size(); ++j) {
                EXPECT_FALSE(overlap(ticks[i], ticks[j])) << c.label << ": two axis texts over each other";
            }
        }
        // Each figure at its own line, bottom up: the ones given, in order.
        std::sort(figures.begin(), figures.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<int> drawn;
        for (const GuidelineMarker& m : GuidelineMarkers(state.resultsGraph, gx, gy, gw, gh)) {
            for (const auto& [centre, box] : figures) {
                if (std::abs(centre - m.lineY) < 9) {
                    drawn.push_back(static_cast<int>(std::lround(m.speed)));
                }
            }
        }
        EXPECT_EQ(drawn, c.figures) << c.label;
    }
}

// One reason too long for the room under the graph (a pass's error that runs over many lines): as much of
// it as the room holds, the last line ending with an ellipsis, and no line counting further reasons.
TEST_F(ResultsWindow, ALoneReasonTooLongForTheRoomEndsWithAnEllipsis) {
    const std::string note = "The disk's own counters cannot be read for this folder (counters are off on "
                             "vda): the passes are not checked against them";
    std::string error = "the read pass failed";
    for (int i = 0; i < 60; ++i) {
        error += " because of cause number " + std::to_string(i);
    }
    const std::string reason = "The benchmark failed: " + error;
    struct Case {
        const char* label;
        bool withNote;
        size_t reasonLines;
    };
    const Case cases[] = {
        {"the reason alone", false, kMaxReasonLines},
        {"the reason and the counters' note", true, kMaxReasonLines - 1},
    };
    ASSERT_TRUE(harness.fontsLoaded());
    NVGcontext* vg = harness.nvg().context();
    for (const Case& c : cases) {
        finishRun({900, 950, 1000}, {1200, 1250, 1300});
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            run.readResults[1] = Pass(0, 1250, false, error);
            run.countersUnchecked = c.withNote ? note : std::string();
        }
        const FrameWidgets f = idle();
        const WidgetDesc* graphView = f.find("GraphView");
        ASSERT_NE(graphView, nullptr) << c.label;
        std::vector<const WidgetDesc*> lines;
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Label" && d.rect[1] >= graphView->rect[1] + graphView->rect[3] &&
                d.rect[1] < kY + 460 && d.text != note) {
                lines.push_back(&d);
            }
        }
        ASSERT_EQ(lines.size(), c.reasonLines) << c.label;
        std::string said;
        for (const WidgetDesc* d : lines) {
            EXPECT_NE(d->text.rfind("and ", 0), 0u) << c.label << ": no count of other reasons: " << d->text;
            nvgFontFace(vg, d->fontFace.c_str());
            nvgFontSize(vg, d->fontSize);
            EXPECT_LE(nvgTextBounds(vg, 0, 0, d->text.c_str(), nullptr, nullptr), d->rect[2])
                << c.label << ": within its 720 pixels: " << d->text;
            said += (said.empty() ? "" : " ") + d->text;
        }
        const std::string cut = "\xE2\x80\xA6";
        ASSERT_GE(said.size(), cut.size()) << c.label;
        EXPECT_EQ(said.substr(said.size() - cut.size()), cut) << c.label << ": " << said;
        const std::string head = said.substr(0, said.size() - cut.size());
        EXPECT_EQ(reason.rfind(head, 0), 0u) << c.label << ": the reason's beginning, in order: " << said;
        EXPECT_GT(head.size(), 200u) << c.label << ": the room is filled";
    }
}

// The lines under the graph from each reason's lines as they fit the window: all while they fit in four
// (the counters' note included), else whole reasons and a last line that counts the rest.
TEST(ReasonLinesUnderGraphTest, AtMostFourLinesAndTheRestCounted) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        const char* label;
        Rows reasons;
        size_t noteLines;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"none", {}, 0, {}},
        {"two reasons of one line", {{"a"}, {"b"}}, 0, {"a", "b"}},
        {"four lines in all", {{"a1", "a2"}, {"b"}, {"c"}}, 0, {"a1", "a2", "b", "c"}},
        {"five lines: the last reason counted",
         {{"a1", "a2"}, {"b"}, {"c1", "c2"}},
         0,
         {"a1", "a2", "b", "and 1 more reason"}},
        {"four reasons and the note", {{"a"}, {"b"}, {"c"}, {"d"}}, 1, {"a", "b", "and 2 more reasons"}},
        {"one reason longer than the room",
         {{"a1", "a2", "a3", "a4", "a5"}, {"b"}},
         0,
         {"a1", "a2", "a3", "and 1 more reason"}},
        // A lone reason has no others to count: it fills the room and its last line says it goes on.
        {"a lone reason one line too long", {{"a1", "a2", "a3", "a4", "a5"}}, 0, {"a1", "a2", "a3", "a4…"}},
        {"a lone reason far too long",
         {{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}},
         0,
         {"a1", "a2", "a3", "a4…"}},
        {"a lone reason and the note", {{"a1", "a2", "a3", "a4"}}, 1, {"a1", "a2", "a3…"}},
        {"a lone reason that fits with the note", {{"a1", "a2", "a3"}}, 1, {"a1", "a2", "a3"}},
        {"ten reasons",
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}, {"i"}, {"j"}},
         0,
         {"a", "b", "c", "and 7 more reasons"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReasonLinesUnderGraph(c.reasons, c.noteLines), c.lines) << c.label;
    }
}

// A run whose passes could not be checked against the disk's counters keeps every speed and its Export,
// and the window says once that the figures are unchecked.
TEST_F(ResultsWindow, PassesTheCountersCouldNotCheckAreShownWithTheNote) {
    const std::string note = "The disk's own counters cannot be read for this folder (counters are off on "
                             "vda): the passes are not checked against them";
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.countersUnchecked = note;
    }
    FrameWidgets f = idle();
    size_t notes = 0;
    for (const WidgetDesc& d : f.drawn) {
        if (d.typeName == "Label" && d.text == note) {
            ++notes;
            EXPECT_LE(d.rect[1] + d.rect[3], kY + 465) << "the note stands above the slider";
        }
    }
    EXPECT_EQ(notes, 1u);
    EXPECT_TRUE(Enabled(f, "Export"));
    ASSERT_EQ(state.resultsGraph.series.size(), 2u);
    EXPECT_EQ(DrawnPoints(state.resultsGraph.series[0]), 3u);
    EXPECT_EQ(DrawnPoints(state.resultsGraph.series[1]), 3u);

    // Without the note nothing is said.
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.countersUnchecked.clear();
    }
    f = idle();
    for (const WidgetDesc& d : f.drawn) {
        EXPECT_NE(d.text, note);
    }
}

TEST_F(ResultsWindow, NothingWithoutARunOrWhenHidden) {
    state.status = nullptr;
    EXPECT_TRUE(idle().drawn.empty());
    state.status = &run;
    shown = false;
    EXPECT_TRUE(idle().drawn.empty());
}

} // namespace
