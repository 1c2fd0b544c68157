// The application state's start values, the disk list's replacement, the window size for a scale, and
// stopping a real benchmark run before the state it writes into is gone.
#include "app/app_state.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "benchmark/benchmark_run.h"
#include "core_test_support.h"

namespace {

using namespace std::chrono_literals;

// Checks a state that nothing has touched yet. The file size of 536870912 bytes is 512 << 20 and
// the buffer size of 1048576 bytes is 1 << 20, so the default file is exactly 512 buffers long.
TEST(AppState, StartValues) {
    AppState state;
    EXPECT_FLOAT_EQ(state.guiScale, 1.0f);
    EXPECT_TRUE(state.colorThemes.empty());
    // With no theme loaded, -1 is an index that fits no entry of colorThemes; code that uses it as
    // a subscript has to test for it first.
    EXPECT_EQ(state.colorThemeIndex, -1);
    EXPECT_EQ(state.request.iterations, 5u);
    EXPECT_EQ(state.request.fileSize, 536870912u);
    EXPECT_EQ(state.request.buffSize, 1048576u);
    EXPECT_EQ(state.request.numThreads, 1u);
    EXPECT_FALSE(state.request.randomAccess);
    // Read as the six numbers of a 2D affine transform, these are the identity: scale 1 on both
    // axes, no shear, no shift. A point mapped before a real transform is set therefore stays
    // where it is.
    EXPECT_EQ(state.inverseUiTransform, (std::array<float, 6>{1, 0, 0, 1, 0, 0}));
    // Before the first discovery the strip shows no label.
    EXPECT_EQ(state.diskList.disksLabel, "");
    EXPECT_FLOAT_EQ(state.diskList.labelFade, 0.0f);
    EXPECT_FLOAT_EQ(state.diskList.arrowSize, 40.0f);
    EXPECT_EQ(state.writeGauge.label, "Write");
    EXPECT_EQ(state.readGauge.unit, "MBps");
    EXPECT_FLOAT_EQ(state.readGauge.maximum, 5000.0f);
    // No run exists yet. The pointer is set from the reference that RunWriteAndReadBenchmarks
    // returns, so a null status is how the state says that no benchmark was started.
    EXPECT_EQ(state.status, nullptr);
    // A JSON null, which is not the same as an empty object: nothing has been put into the
    // settings so far.
    EXPECT_TRUE(state.settingsJson.is_null());
}

TEST(DiskCountLabel, CountsDisks) {
    // The plural starts at two, so 0 takes the singular form just as 1 does.
    const std::pair<size_t, const char*> rows[] = {
        {0, "0 Disk"}, {1, "1 Disk"}, {2, "2 Disks"}, {3, "3 Disks"}, {12, "12 Disks"}};
    for (const auto& [count, label] : rows) {
        EXPECT_EQ(DiskCountLabel(count), label);
    }
}

// Builds disks that differ only in their identifiers, numbered from 0. Two lists with the same
// prefix share their leading disks: Disks(5) and Disks(3) both hold disk0 to disk2. Another prefix
// gives a list that has no disk in common with the first.
std::vector<Disk> Disks(size_t count, const std::string& prefix = "disk") {
    std::vector<Disk> disks(count);
    for (size_t i = 0; i < count; ++i) {
        disks[i].identifier = prefix + std::to_string(i);
    }
    return disks;
}

// Covers lists that really changed: the selection falls back to the first disk, the label and its
// fade start anew, and the scroll is kept as far as the new number of cards allows.
TEST(ReplaceDiskList, SwapsInTheNewListAndLimitsTheScroll) {
    struct Row {
        size_t before, after;
        // The scroll is zero or negative, one step for each card moved out on the left. With three
        // cards in view its lower limit is -(count - 3), and never above 0: five new disks allow
        // -2, so a scroll of -3 becomes -2, while three disks allow only 0.
        int32_t scroll, wantScroll;
        const char* label;
        // The row that goes from 6 to 6 disks needs the other prefix. With equal identifiers the
        // two lists would count as the same, and then neither the label nor the generation would
        // move.
        const char* newPrefix; // identifiers of the new list ("disk": the first disks stay)
    };
    const Row rows[] = {
        {5, 3, -2, 0, "3 Disks", "disk"},   // three cards fit: nothing stays out of view
        {6, 6, -2, -2, "6 Disks", "other"}, // the scroll survives a discovery that keeps enough cards
        {6, 5, -3, -2, "5 Disks", "disk"},  // at most count - 3 cards to the left
        {2, 1, 0, 0, "1 Disk", "disk"},     {1, 0, 0, 0, "0 Disk", "disk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DiskListState list;
        list.disks = Disks(row.before);
        list.selectedDisk = row.before - 1; // the last disk, gone from every new list
        list.cardScroll = row.scroll;
        // The fade and the generation start from values that differ from a fresh state's and from
        // the expected results, so a field that is left untouched cannot pass by chance.
        list.labelFade = 0.3f;
        list.generation = 7;
        ReplaceDiskList(list, Disks(row.after, row.newPrefix));
        EXPECT_EQ(list.disks.size(), row.after);
        // This holds for the empty list too. There 0 is not a valid index, so a reader of
        // selectedDisk has to compare it with the size of disks first.
        EXPECT_EQ(list.selectedDisk, 0u);
        EXPECT_EQ(list.cardScroll, row.wantScroll);
        EXPECT_EQ(list.disksLabel, row.label);
        EXPECT_FLOAT_EQ(list.labelFade, 2.0f);
        // The generation rises by exactly one for a changed list, from 7 to 8 here. A list that is
        // found unchanged keeps its number.
        EXPECT_EQ(list.generation, 8u);
        // The lock is free again.
        EXPECT_TRUE(list.disksMutex.try_lock());
        // The successful try_lock above took the mutex. It has to be given back before the list
        // goes out of scope, because destroying a locked mutex is undefined behaviour.
        list.disksMutex.unlock();
    }
}

// Makes a complete, writable volume from its mount point. The name is what follows the last slash,
// so /mnt/one is named one, and the root folder / gets an empty name because nothing follows its
// slash.
Volume Mounted(const std::string& path, uint64_t freeSpace = 100ull << 30) {
    Volume v;
    v.name = path.substr(path.rfind('/') + 1);
    v.path = path;
    v.resolvedPath = path + "/";
    v.physicalDisk = "sdb";
    v.writable = true;
    // 500 GiB. The ull suffix matters: the shifted value does not fit in 32 bits.
    v.capacity = 500ull << 30;
    v.freeSpace = freeSpace;
    v.encrypted = "No";
    v.FSName = "ext4";
    // Comes last, once the fields above have their values. A test that changes a field such as
    // freeSpace afterwards calls it again.
    StoreVolumeJson(v);
    return v;
}

// Makes a disk as a discovery would list it. The time stamp is a parameter because the tests tell
// an old record from a new one by it; the volumes are taken by value and moved in.
Disk Listed(const std::string& identifier, std::vector<Volume> volumes, float discoveredAt) {
    Disk d;
    d.identifier = identifier;
    d.name = "Disk " + identifier;
    d.capacity = 500ull << 30;
    d.SMARTStatus = "Verified";
    d.busProtocol = "SATA";
    d.volumes = std::move(volumes);
    d.discoveredAt = discoveredAt;
    StoreDiskJson(d);
    return d;
}

// The list on screen: sda, then sdb with three volumes of which the user chose /mnt/two, sdb selected.
// Every new discovery stamps its disks with its own time (here 50.5), as GetPhysicalDisks does.
class Rediscovery : public ::testing::Test {
protected:
    // Puts back only the fields named here. The framework runs it before each test body, and the
    // test with many cases calls it again for each case, so a field that a new case changes has to
    // be reset here as well.
    void SetUp() override {
        list.disks = {Listed("sda", {Mounted("/")}, 1.5f),
                      Listed("sdb", {Mounted("/mnt/one"), Mounted("/mnt/two"), Mounted("/mnt/three")}, 1.5f)};
        list.disks[1].selectedVolume = 1;
        // same() clears the report in the new records, so finding this text after a replacement
        // proves that it was carried over from the old list.
        list.disks[1].smartReport = "the report read for sdb";
        list.selectedDisk = 1;
        list.disksLabel = "2 Disks";
        list.labelFade = -0.5f; // faded out long ago
        list.generation = 3;
    }
    // What the next discovery finds when nothing changed: new records, new stamps, no report.
    std::vector<Disk> same() const {
        // Works on a copy, so the list on screen stays as it was until ReplaceDiskList gets the
        // result.
        std::vector<Disk> disks = list.disks;
        for (Disk& d : disks) {
            d.discoveredAt = 50.5f;
            // Index 0 differs from the chosen 1 on purpose: when a test later finds /mnt/two
            // selected, the choice can only have come from the old list.
            d.selectedVolume = 0;
            d.smartReport.clear();
        }
        return disks;
    }
    DiskListState list;
};

// Each case edits a copy of the current list and then replaces the list with it. Positions may
// shift, so the selection has to follow the disk's identifier and the volume's mount point, not
// the old index.
TEST_F(Rediscovery, ChosenDiskAndVolumeStayChosenByTheirIdentifiers) {
    struct Case {
        const char* what;
        std::function<void(std::vector<Disk>&)> change;
        uint64_t selectedDisk;  // index of the selected disk in the new list
        int32_t selectedVolume; // of that disk
    };
    // For example, /mnt/zero inserted at the front of sdb moves /mnt/two from index 1 to 2, and
    // the selection has to move with it. When /mnt/one is removed instead, /mnt/two ends up at
    // index 0. Removing sda leaves the volume index at 1 but moves sdb itself from 1 to 0.
    const Case cases[] = {
        {"a disk plugged in before it",
         [](std::vector<Disk>& d) { d.insert(d.begin(), Listed("nvme0n1", {Mounted("/boot")}, 50.5f)); }, 2,
         1},
        {"a volume mounted on the first disk",
         [](std::vector<Disk>& d) { d[0].volumes.push_back(Mounted("/media/stick")); }, 1, 1},
        {"a volume mounted before the chosen one",
         [](std::vector<Disk>& d) { d[1].volumes.insert(d[1].volumes.begin(), Mounted("/mnt/zero")); }, 1, 2},
        {"the volume before the chosen one unmounted",
         [](std::vector<Disk>& d) { d[1].volumes.erase(d[1].volumes.begin()); }, 1, 0},
        {"the chosen volume unmounted: the first one that qualifies",
         [](std::vector<Disk>& d) { d[1].volumes.erase(d[1].volumes.begin() + 1); }, 1, 0},
        {"the first disk unplugged", [](std::vector<Disk>& d) { d.erase(d.begin()); }, 0, 1},
        {"the chosen disk unplugged: the first disk", [](std::vector<Disk>& d) { d.erase(d.begin() + 1); }, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before has replaced the list and raised its generation, so each case starts
        // again from the two disks and generation 3.
        SetUp();
        std::vector<Disk> found = same();
        c.change(found);
        ReplaceDiskList(list, found);
        EXPECT_EQ(list.generation, 4u) << "a changed list is a new list";
        // An assertion that ends the test, because the next lines use selectedDisk as a subscript
        // and an index past the end would be undefined behaviour.
        ASSERT_LT(list.selectedDisk, list.disks.size());
        EXPECT_EQ(list.selectedDisk, c.selectedDisk);
        EXPECT_EQ(list.disks[list.selectedDisk].selectedVolume, c.selectedVolume);
        for (const Disk& d : list.disks) {
            // A card already in the row does not rise into it again; a new disk does.
            EXPECT_FLOAT_EQ(d.discoveredAt, d.identifier == "nvme0n1" ? 50.5f : 1.5f) << d.identifier;
        }
    }
}

// An unchanged list still brings fresh figures. What the user sees as state (label, fade,
// generation, selection, report, time stamps) comes from the old list, while free space, its
// stored text and the SMART values come from the new one.
TEST_F(Rediscovery, SameListChangesNothingOnScreenAndRefreshesTheFreeSpace) {
    std::vector<Disk> found = same();
    found[1].volumes[1].freeSpace = 7ull << 30; // someone wrote on the disk meanwhile
    // Stores the text again after the change. The test later compares it with the text in the
    // list, which shows that the text is refreshed together with the number.
    StoreVolumeJson(found[1].volumes[1]);
    found[1].smartAttributes["Temperature"] = "37.00C";
    ReplaceDiskList(list, found);
    EXPECT_EQ(list.generation, 3u) << "the volume dialog stays";
    EXPECT_FLOAT_EQ(list.labelFade, -0.5f) << "the disk count does not show again";
    EXPECT_EQ(list.disksLabel, "2 Disks");
    EXPECT_EQ(list.selectedDisk, 1u);
    EXPECT_EQ(list.disks[1].selectedVolume, 1);
    EXPECT_EQ(list.disks[1].smartReport, "the report read for sdb") << "no second run of the SMART tool";
    EXPECT_FLOAT_EQ(list.disks[0].discoveredAt, 1.5f);
    EXPECT_EQ(list.disks[1].volumes[1].freeSpace, 7ull << 30);
    EXPECT_EQ(list.disks[1].volumes[1].json, found[1].volumes[1].json);
    EXPECT_EQ(list.disks[1].smartAttributes.at("Temperature"), "37.00C");
    EXPECT_TRUE(list.disksMutex.try_lock());
    list.disksMutex.unlock();
}

// An empty list replaced by an empty one compares as the same, so sameness alone cannot decide
// whether to show the count. The first discovery has to count as news even then; otherwise the
// label would stay empty when no disk is found.
TEST(ReplaceDiskList, TheFirstDiscoveryShowsItsCountEvenOfNoDisk) {
    DiskListState list;
    ReplaceDiskList(list, {});
    EXPECT_EQ(list.disksLabel, "0 Disk");
    EXPECT_FLOAT_EQ(list.labelFade, 2.0f);
    EXPECT_EQ(list.generation, 1u);
}

// Changes one thing at a time in a copy of the base disk. The cases marked true are what a
// discovery may alter without a new list being announced; a field added to the comparison, or left
// out of it on purpose, belongs in this table.
TEST(SameDiskList, EveryShownFieldCountsButWhatMovesByItselfOrIsTheProgramsOwn) {
    // Two volumes are needed so that swapping them or removing one means something. Most volume
    // changes are made to the second, so a comparison that stopped after the first would be
    // caught.
    const Disk base = Listed("sdb", {Mounted("/mnt/one"), Mounted("/mnt/two")}, 1.5f);
    struct Case {
        const char* what;
        std::function<void(Disk&)> change;
        bool same;
    };
    const Case cases[] = {
        {"nothing", [](Disk&) {}, true},
        {"free space",
         [](Disk& d) {
             // Free space moves whenever something writes to the disk, so a difference of 4096
             // bytes, stored text included, must not make a new list.
             d.volumes[0].freeSpace -= 4096;
             StoreVolumeJson(d.volumes[0]);
         },
         true},
        {"time stamp", [](Disk& d) { d.discoveredAt = 99; }, true},
        {"report and choice",
         [](Disk& d) {
             // Neither value comes from a discovery: the report is read separately and the choice
             // is the user's.
             d.smartReport = "x";
             d.selectedVolume = 1;
         },
         true},
        {"SMART values", [](Disk& d) { d.smartAttributes["Temperature"] = "40.00C"; }, true},
        {"identifier", [](Disk& d) { d.identifier = "sdc"; }, false},
        {"number", [](Disk& d) { d.id32 = 9; }, false},
        {"name", [](Disk& d) { d.name = "Other"; }, false},
        {"capacity", [](Disk& d) { d.capacity += 1; }, false},
        {"writable disk", [](Disk& d) { d.writable = !d.writable; }, false},
        {"SMART status", [](Disk& d) { d.SMARTStatus = "Failing"; }, false},
        {"bus", [](Disk& d) { d.busProtocol = "USB"; }, false},
        {"a volume more", [](Disk& d) { d.volumes.push_back(Mounted("/mnt/three")); }, false},
        {"a volume less", [](Disk& d) { d.volumes.pop_back(); }, false},
        {"volumes swapped", [](Disk& d) { std::swap(d.volumes[0], d.volumes[1]); }, false},
        {"volume name", [](Disk& d) { d.volumes[1].name = "renamed"; }, false},
        {"mount point", [](Disk& d) { d.volumes[1].path = "/mnt/elsewhere"; }, false},
        {"test folder", [](Disk& d) { d.volumes[1].resolvedPath = "/var/tmp/"; }, false},
        {"read-only now", [](Disk& d) { d.volumes[1].writable = false; }, false},
        {"volume size", [](Disk& d) { d.volumes[1].capacity += 1; }, false},
        {"file system", [](Disk& d) { d.volumes[1].FSName = "xfs"; }, false},
        {"encryption", [](Disk& d) { d.volumes[1].encrypted = "Yes"; }, false},
        // A volume whose file system has answered at last, with figures it may share with the listing.
        {"file system answered", [](Disk& d) { d.volumes[1].fileSystemAnswered = false; }, false},
    };
    for (const Case& c : cases) {
        Disk changed = base;
        c.change(changed);
        EXPECT_EQ(SameDiskList({base}, {changed}), c.same) << c.what;
        // The same change again, now in the second of two disks behind an equal first one, so the
        // comparison has to reach the end of the list.
        EXPECT_EQ(SameDiskList({base, base}, {base, changed}), c.same) << c.what;
    }
    EXPECT_FALSE(SameDiskList({base}, {base, base})) << "a disk more";
    EXPECT_FALSE(SameDiskList({base}, {})) << "a disk less";
    EXPECT_TRUE(SameDiskList({}, {}));
}

// The base window is 860 x 620. A scale of 0.75 gives 645 x 465, and 1.1, which a float cannot
// hold exactly, still has to give 946 x 682.
TEST(InitialWindowSize, BaseSizeTimesTheScaleTruncated) {
    const std::tuple<float, int32_t, int32_t> rows[] = {
        {1.0f, 860, 620}, {0.75f, 645, 465}, {1.5f, 1290, 930}, {0.5f, 430, 310}, {1.1f, 946, 682}};
    for (const auto& [scale, width, height] : rows) {
        SCOPED_TRACE(scale);
        AppState state;
        state.guiScale = scale;
        EXPECT_EQ(InitialWindowSize(state), (std::array<int32_t, 2>{width, height}));
    }
}

// The tighter side decides, in steps of a hundredth. On 1024 x 768 the ratios are 1024 / 860 =
// 1.190 and 768 / 620 = 1.238, so 1.19 is used; 1.20 would need 1032 pixels of width. On 1280 x
// 800 the height decides: 800 / 620 = 1.290 gives 1.29.
TEST(FitGuiScaleToScreen, AWindowLargerThanTheScreenTakesTheLargestScaleThatFits) {
    struct Row {
        float scale;
        int32_t screenWidth, screenHeight;
        float fitted;
        // Also decides the expected return value: a row with a message expects true and one
        // printed line, a row without one expects false and no output.
        const char* message; // empty: the scale fits as it is
    };
    const Row rows[] = {
        {3.0f, 1024, 768, 1.19f,
         "GUIScale 3 gives a 2580 x 1860 window, larger than the 1024 x 768 screen: using 1.19"},
        {1.5f, 1024, 768, 1.19f,
         "GUIScale 1.5 gives a 1290 x 930 window, larger than the 1024 x 768 screen: using 1.19"},
        {1.5f, 1280, 800, 1.29f,
         "GUIScale 1.5 gives a 1290 x 930 window, larger than the 1280 x 800 screen: using 1.29"},
        {1.0f, 800, 600, 0.93f,
         "GUIScale 1 gives a 860 x 620 window, larger than the 800 x 600 screen: using 0.93"},
        {1.0f, 1024, 768, 1.0f, ""},
        {1.5f, 1920, 1080, 1.5f, ""},
        {1.5f, 1290, 930, 1.5f, ""}, // exactly the screen
        {3.0f, 2580, 1860, 3.0f, ""},
        {3.0f, 0, 0, 3.0f, ""}, // screen size unknown
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        AppState state;
        state.guiScale = row.scale;
        // Capturing has to start before the call, since the message goes to standard output.
        testing::internal::CaptureStdout();
        EXPECT_EQ(FitGuiScaleToScreen(state, row.screenWidth, row.screenHeight), row.message[0] != '\0');
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, row.message[0] != '\0' ? std::string(row.message) + "\n" : "");
        EXPECT_FLOAT_EQ(state.guiScale, row.fitted);
        // The scale that was asked for is remembered only when another one took its place; 0 means
        // that nothing was replaced. The exact comparison of floats works because rows that fit
        // repeat the same literal.
        EXPECT_FLOAT_EQ(state.guiScaleAsked, row.fitted != row.scale ? row.scale : 0.0f);
        // A size of 0 stands for an unknown screen. The scale is then left alone, and there is no
        // limit to hold the window against.
        if (row.screenWidth > 0) {
            const std::array<int32_t, 2> size = InitialWindowSize(state);
            EXPECT_LE(size[0], row.screenWidth);
            EXPECT_LE(size[1], row.screenHeight);
        }
    }
}

// The status is null here, so the call must neither follow it nor leave a stop request behind in
// the state.
TEST(StopRunningBenchmark, WithoutARunReturnsAtOnce) {
    AppState state;
    StopRunningBenchmark(state);
    EXPECT_FALSE(state.request.stopRequested);
}

// A long run on a real folder: the stop reaches the workers, and the call returns only once the run has
// stopped writing into the state's request and progress records.
TEST(StopRunningBenchmark, StopsARunAndWaitsForItsEnd) {
    // Declared before the state, so it is destroyed after it, also when an assertion ends the test
    // early: the folder is not removed while the state still exists.
    core_test::TempFolder dir("stop-run");
    // Held by pointer so that the test can destroy the state at a moment of its choosing, while
    // the process goes on.
    auto state = std::make_unique<AppState>();
    state->request.benchmarkFolder = dir.path().string() + "/";
    // A 64 MiB file in 64 KiB buffers is 1024 buffers a pass. A thousand repetitions would write
    // 62.5 GiB, far more than can finish before the stop is asked for.
    state->request.fileSize = 64u << 20;
    state->request.buffSize = 64u << 10;
    state->request.iterations = 1000;
    testing::internal::CaptureStdout();
    // The run goes on after this call returns and keeps using the request and progress inside the
    // state, which is why the state may not go away before the run has ended.
    state->status = &RunWriteAndReadBenchmarks(state->request, state->progress);
    // Bounds the wait below, so a run that never writes anything fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waits for the first written bytes, so that the stop meets workers in the middle of their
    // work and not a run that is still starting.
    while (SnapshotBenchmark(*state->status, state->progress, false).progress.bytesWritten == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(IsBenchmarkRunActive(*state->status)) << "the run ended before it could be stopped";
    StopRunningBenchmark(*state);
    // Ends the capture only after the stop has returned, so that what the run prints up to its end
    // stays out of the test's output. The text itself is not needed.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(state->request.stopRequested);
    EXPECT_FALSE(IsBenchmarkRunActive(*state->status));
    {
        // The results are shared with the run and read under the status's mutex. The block
        // releases it before the state is destroyed.
        std::lock_guard<std::mutex> lock(state->status->mutex);
        EXPECT_TRUE(state->status->stopped);
        EXPECT_LT(state->status->writeResults.size(), 1000u);
    }
    // The records the run wrote into can go now (AddressSanitizer would see a late write).
    state.reset();
    // Gives a thread that had wrongly survived the stop time to touch the freed records while the
    // process is still there to notice.
    std::this_thread::sleep_for(20ms);
}

} // namespace

namespace {

// Sets only the name and the paths. Whether such a volume can be tested is decided in these tests
// by the refusalOf function alone, and the expected folder is the resolved path with its closing
// slash.
Volume ChoiceVolume(const std::string& name) {
    Volume v;
    v.name = name;
    v.path = "/mnt/" + name;
    v.resolvedPath = "/mnt/" + name + "/";
    return v;
}

} // namespace

// Which volume the details name and Start measures: the selected one when it can be tested; a volume
// the user chose stays named when it cannot (nothing else is measured in its place) and Start says why;
// a default gives way to the first that can be tested.
TEST(ChooseTestVolume, TheNamedVolumeIsTheMeasuredOneAndAChoiceIsNeverReplaced) {
    struct Case {
        const char* label;
        std::vector<std::string> refused; // names the check refuses
        int32_t selected;
        bool chosen;
        int32_t index;
        std::string folder;
        std::string unavailable;
        // The function writes its decision back into the disk, so the selection is checked as well
        // as the returned choice.
        int32_t selectedAfter;
    };
    // With a refused and selected by default, the search moves on to b and selects it. With both
    // refused it finds nothing, so index 1 stays named and its own reason is given. An index of 7
    // fits neither volume: a is named when nothing can be tested, with 7 left in place, and a
    // choice that points there is treated like a default.
    const Case cases[] = {
        {"default that can be tested", {}, 0, false, 0, "/mnt/a/", "", 0},
        {"default refused: the next", {"a"}, 0, false, 1, "/mnt/b/", "", 1},
        {"choice refused: kept, Start says why", {"b"}, 1, true, 1, "", "Cannot test on b: full", 1},
        {"choice that can be tested", {"a"}, 1, true, 1, "/mnt/b/", "", 1},
        {"none can be tested", {"a", "b"}, 1, false, 1, "", "Cannot test on b: full", 1},
        {"past the end, none", {"a", "b"}, 7, false, 0, "", "Cannot test on a: full", 7},
        {"past the end: the first that can", {"a"}, 7, true, 1, "/mnt/b/", "", 1},
    };
    for (const Case& c : cases) {
        Disk disk;
        disk.identifier = "sdv";
        disk.volumes = {ChoiceVolume("a"), ChoiceVolume("b")};
        disk.selectedVolume = c.selected;
        disk.volumeChosen = c.chosen;
        // The answer is the reason for a refusal, and an empty text means that the volume can be
        // tested. The reason ends up behind the volume's name, as in "Cannot test on b: full".
        const auto refusalOf = [&](const Volume& v) {
            return std::find(c.refused.begin(), c.refused.end(), v.name) != c.refused.end() ? "full" : "";
        };
        const TestVolumeChoice choice = ChooseTestVolume(disk, refusalOf);
        EXPECT_EQ(choice.index, c.index) << c.label;
        EXPECT_EQ(choice.folder, c.folder) << c.label;
        EXPECT_EQ(choice.unavailable, c.unavailable) << c.label;
        EXPECT_EQ(disk.selectedVolume, c.selectedAfter) << c.label;
    }
    // Without volumes there is no reason to quote, so the message names the disk by its identifier
    // instead.
    Disk empty;
    empty.identifier = "sdw";
    EXPECT_EQ(ChooseTestVolume(empty, [](const Volume&) { return std::string(); }).unavailable,
              "The disk sdw has no mounted volume to test on");
}

// A volume whose answer is not in yet (its check waits on the disk) stops the choice where it stands:
// the named volume stays named and Start waits; no volume after it is measured in its place meanwhile.
TEST(ChooseTestVolume, AVolumeBeingCheckedHoldsTheChoiceWhereItStands) {
    struct Case {
        const char* label;
        std::vector<std::string> refused; // names the check refuses
        std::vector<std::string> pending; // names whose answer is not in
        int32_t selected;
        bool chosen;
        bool checking;
        int32_t index;
        std::string folder;
        int32_t selectedAfter;
    };
    // The order of the volumes decides. With a refused and b pending, the search stops at b: a
    // stays named at index 0 and c is not taken, although it could be tested. With a refused, b
    // free and c pending, b is found first and the answer for c is not needed.
    const Case cases[] = {
        {"the default being checked: it waits, though c can be tested", {}, {"a"}, 0, false, true, 0, "", 0},
        {"the default refused, the next being checked: c is not taken",
         {"a"},
         {"b"},
         0,
         false,
         true,
         0,
         "",
         0},
        {"the default refused, the next refused, the last being checked",
         {"a", "b"},
         {"c"},
         0,
         false,
         true,
         0,
         "",
         0},
        {"a later one being checked is not waited for", {"a"}, {"c"}, 0, false, false, 1, "/mnt/b/", 1},
        {"a choice being checked", {}, {"b"}, 1, true, true, 1, "", 1},
        {"a choice that can be tested: the others' answers do not matter",
         {},
         {"a", "c"},
         1,
         true,
         false,
         1,
         "/mnt/b/",
         1},
    };
    for (const Case& c : cases) {
        Disk disk;
        disk.identifier = "sdv";
        disk.volumes = {ChoiceVolume("a"), ChoiceVolume("b"), ChoiceVolume("c")};
        disk.selectedVolume = c.selected;
        disk.volumeChosen = c.chosen;
        // Three answers are possible: no value while the check is under way, an empty text for a
        // volume that can be tested, and a reason for a refused one. The return type has to be
        // spelled out because the two return statements have different types.
        const auto refusalOf = [&](const Volume& v) -> std::optional<std::string> {
            const auto has = [&](const std::vector<std::string>& names) {
                return std::find(names.begin(), names.end(), v.name) != names.end();
            };
            if (has(c.pending)) {
                return std::nullopt;
            }
            return has(c.refused) ? "full" : "";
        };
        const TestVolumeChoice choice = ChooseTestVolume(disk, refusalOf);
        EXPECT_EQ(choice.checking, c.checking) << c.label;
        EXPECT_EQ(choice.index, c.index) << c.label;
        EXPECT_EQ(choice.folder, c.folder) << c.label;
        // While the choice is held, the text says that a check is under way. In the cases that are
        // settled here a volume was found, so no reason is left to give.
        EXPECT_EQ(choice.unavailable, c.checking ? kCheckingVolumeText : "") << c.label;
        EXPECT_EQ(disk.selectedVolume, c.selectedAfter) << c.label;
    }
}

// A choice of the user's survives a discovery while its volume is still mounted, and ends with it.
TEST(ReplaceDiskList, TheUsersChoiceOfVolumeIsCarriedByItsMountPoint) {
    DiskListState list;
    Disk disk;
    disk.identifier = "sdv";
    disk.volumes = {ChoiceVolume("a"), ChoiceVolume("b")};
    // Fills the list first, so that there is a disk whose choice can be set. The local disk never
    // gets volumeChosen, so a true value found later must have been carried over from the list.
    ReplaceDiskList(list, {disk});
    list.disks[0].selectedVolume = 1;
    list.disks[0].volumeChosen = true;
    // A volume in front moves /mnt/b from index 1 to 2. Keeping the bare index would silently turn
    // the user's choice into /mnt/a.
    disk.volumes = {ChoiceVolume("z"), ChoiceVolume("a"), ChoiceVolume("b")};
    ReplaceDiskList(list, {disk});
    EXPECT_EQ(list.disks[0].selectedVolume, 2);
    EXPECT_TRUE(list.disks[0].volumeChosen);
    disk.volumes = {ChoiceVolume("a")};
    ReplaceDiskList(list, {disk});
    EXPECT_EQ(list.disks[0].selectedVolume, 0);
    EXPECT_FALSE(list.disks[0].volumeChosen) << "the chosen volume is gone: a default again";
    // Counts the three replacements made in this test, starting with the one that filled the empty
    // list.
    EXPECT_EQ(list.discoveries, 3u);
}
