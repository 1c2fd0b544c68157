// The volume details: their rows as a table, and the dialog kept sane when discovery replaces the disk
// list while it is open.
#include "app/app_state.h"
#include "app/widgets/widget_support.h"
#include "widget_test_support.h"

#include "common/utf8_text.h"

using namespace widgets_test;

namespace {

TEST(VolumeInfoRows, LabelsBaselinesAndValues) {
    Volume v = MakeVolume("data");
    v.FSName = "btrfs";
    v.capacity = 500107862016ull;   // 476,940 MiB; the same size on a card reads 500,107 MB
    v.freeSpace = (1ull << 20) - 1; // less than 1 MiB
    v.encrypted = "Yes";
    v.writable = false;
    v.resolvedPath = "/media/u/data/";
    VolumeCheckView refused;
    refused.refusal = "The folder /media/u/data/ does not exist";
    const std::vector<InfoRow> rows = VolumeInfoRows(v, refused);
    const std::vector<std::tuple<std::string, std::string, float>> want = {
        {"File system:", "btrfs", 20}, {"Capacity:", "476,940 MB", 40}, {"Free space:", "0 MB", 60},
        {"Encrypted:", "Yes", 80},     {"Can test:", "No", 100},        {"Test path:", "/media/u/data/", 120},
    };
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, std::get<0>(want[i]));
        EXPECT_EQ(rows[i].value, std::get<1>(want[i])) << rows[i].label;
        EXPECT_EQ(rows[i].baseline, std::get<2>(want[i])) << rows[i].label;
    }
}

// One free-space figure: the check's own (what the running user may fill, measured when the check ran),
// whatever the discovery counted before; the discovery's only where the check could not measure.
TEST(VolumeInfoRows, FreeSpaceAndCanTestFollowTheCheck) {
    Volume v = MakeVolume("data");
    v.freeSpace = 213ull << 20; // the discovery's, root's reserve counted
    struct Case {
        const char* what;
        VolumeCheckView check;
        const char* freeSpace;
        const char* canTest;
    };
    const Case cases[] = {
        {"being checked", {.checking = true}, "Checking...", "Checking..."},
        {"full since the discovery",
         {.refusal = "The test file needs 64 MB; the volume holding /d/ has 5 MB free",
          .freeBytes = 5ull << 20},
         "5 MB",
         "No"},
        {"room", {.freeBytes = 100ull << 20}, "100 MB", "Yes"},
        {"folder missing: nothing measured", {.refusal = "The folder /d/ does not exist"}, "213 MB", "No"},
    };
    for (const Case& c : cases) {
        const std::vector<InfoRow> rows = VolumeInfoRows(v, c.check);
        EXPECT_EQ(rows[2].value, c.freeSpace) << c.what;
        EXPECT_EQ(rows[4].value, c.canTest) << c.what;
    }
    // A volume whose file system did not answer discovery has no figures: its rows say so, whatever the
    // check's view (its refusal).
    v.fileSystemAnswered = false;
    const std::vector<InfoRow> rows = VolumeInfoRows(v, {.refusal = "The file system does not answer"});
    EXPECT_EQ(rows[0].value, v.FSName);
    for (size_t row : {1, 2, 4}) {
        EXPECT_EQ(rows[row].value, kNotAnsweringText) << rows[row].label;
    }
}

TEST(VolumeInfoRows, OverlongValueIsCutToTheBufferOnACharacterBoundary) {
    Volume v = MakeVolume("data");
    v.resolvedPath = std::string(1022, 'a') + "\xC3\xA9/"; // é straddles byte 1023
    EXPECT_EQ(VolumeInfoRows(v, VolumeCheckView{})[5].value, std::string(1022, 'a'));
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// A test path that fits beside its label stays on its row; a longer one is shown whole, wrapped under the
// rows across the details' width (the row keeps only its label), and never covers the labels.
TEST(PaintVolumeInfo, LongTestPathIsShownWholeWrappedUnderItsRow) {
    const std::string deep = "/home/someone/Projects/2026/benchmarks/external-disk/" + std::string(40, 'x') +
                             "/\xC3\xA9t\xC3\xA9/last-folder/";
    struct Case {
        std::string path;
        bool onItsRow;
    } cases[] = {{"/media/u/data/", true}, {deep, false}, {Repeat("\xC3\xA9", 150), false}};
    for (const Case& c : cases) {
        RecordingNvg rec;
        ASSERT_TRUE(rec.loadFonts());
        Volume v = MakeVolume("data");
        v.resolvedPath = c.path;
        const float extra = VolumeTestPathHeight(rec.context(), c.path, 320);
        EXPECT_EQ(extra == 0, c.onItsRow) << c.path.size() << " bytes";
        nvgBeginFrame(rec.context(), 860, 620, 1);
        PaintVolumeInfo(rec.context(), v, VolumeCheckView{}, 270, 230, 320);
        nvgEndFrame(rec.context());
        std::vector<const RecordedDraw*> texts;
        for (const RecordedDraw& d : rec.draws) {
            if (d.kind == RecordedDraw::Triangles) {
                texts.push_back(&d);
            }
        }
        // Six labels and five values, then the path: on its row, or one batch per wrapped line below it.
        ASSERT_GE(texts.size(), 12u) << c.path.size() << " bytes";
        float glyphs = 0;
        for (size_t i = 11; i < texts.size(); ++i) {
            const RecordedDraw& d = *texts[i];
            EXPECT_TRUE(d.bounds[0] >= 269 && d.bounds[2] <= 591) << "within the details' width";
            if (!c.onItsRow) {
                EXPECT_GE(d.bounds[1], 230 + 128 - 1) << "under the rows";
                EXPECT_LE(d.bounds[3], 230 + 128 + extra + 1);
            }
            glyphs += float(d.vertexCount) / 6;
        }
        // Every character drawn (each glyph one quad): nothing was cut.
        size_t characters = 0;
        for (size_t i = 0; i < c.path.size(); i = NextCharBoundary(c.path, i)) {
            ++characters;
        }
        EXPECT_EQ(glyphs, float(characters)) << c.path.size() << " bytes";
    }
}

class VolumeDialogAcrossDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(100);
        dialog = VolumeDialogState{};
        strip.animations.clear();
        list.disks = {MakeDisk("sda", {MakeVolume("root")}),
                      MakeDisk("sdb", {MakeVolume("one"), MakeVolume("two"), MakeVolume("three")})};
        list.selectedDisk = 1;
        list.disksLabel = "2 Disks";
        list.generation = 1;
    }
    FrameWidgets draw(const GuiFrameInput& in = {}) {
        return h.frame(in, [&](uint64_t parent, FrameWidgets&) {
            AddAllDisksInfo(&list, &strip, parent, {0, 40, 860, 310});
        });
    }
    FrameWidgets click(float x, float y) {
        draw(GuiFrameInput{int32_t(x), int32_t(y), true});
        return draw(GuiFrameInput{int32_t(x), int32_t(y), false});
    }
    // Opens the dialog of sdb's third volume; sdb is the second card, at (310, 40) once in place.
    void openThird() {
        draw();
        SetClock(200); // every card has reached its place
        draw();
        click(340, 240 + 52 + 12);
        ASSERT_TRUE(dialog.hasVolume);
        ASSERT_EQ(dialog.dialogVolumeIndex, 2);
        ASSERT_NE(draw().find("Window", "Volume: three"), nullptr);
    }

    FrameHarness h;
    DiskListState list;
    VolumeDialogState dialog;
    VolumeTestChecks checks;
    CardStripState strip{&dialog, &checks};
};

TEST_F(VolumeDialogAcrossDiscovery, ReplacedListHidesTheDialogAndItsChoiceReachesNoOtherDisk) {
    openThird();
    // "Use this volume for testing" pressed, and the list replaced before the frame that would report
    // the click: sdb is gone, the selection is reset to sda, which has one volume.
    draw(GuiFrameInput{250 + 65 + 100, 190 + 190 + 15, true});
    Rediscover(list, {MakeDisk("sda", {MakeVolume("root")})});
    const FrameWidgets f = draw(GuiFrameInput{250 + 65 + 100, 190 + 190 + 15, false});
    EXPECT_EQ(f.find("Window", "Volume: three"), nullptr);
    EXPECT_EQ(f.find("VolumeInfo"), nullptr);
    EXPECT_FALSE(dialog.hasVolume);
    EXPECT_EQ(list.disks[0].selectedVolume, 0) << "index 2 of a vanished disk is not applied to sda";
    EXPECT_EQ(draw().find("Window", "Volume: three"), nullptr) << "and it stays hidden";
}

TEST_F(VolumeDialogAcrossDiscovery, ListReplacedLaterInTheFrameLeavesTheDialogReadingItsCopy) {
    openThird();
    // The dialog's details are drawn after the strip has released the lock; discovery replaces the list
    // right then. The details must not read the destroyed records (ASan would report it).
    bool replaced = false;
    h.beforeCallback([&](WidgetDesc& desc) {
        if (desc.typeName == "VolumeInfo" && !replaced) {
            replaced = true;
            Rediscover(list, {MakeDisk("sdc", {MakeVolume("other")})});
        }
    });
    const FrameWidgets f = draw();
    ASSERT_TRUE(replaced);
    const WidgetDesc* info = f.find("VolumeInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(static_cast<const Volume*>(info->data)->name, "three");
    h.beforeCallback(nullptr);
    EXPECT_EQ(draw().find("Window", "Volume: three"), nullptr) << "hidden from the next run of the strip";
}

TEST_F(VolumeDialogAcrossDiscovery, DialogStaysOpenWhileItsVolumeIsListedAndChoosesItWhereItNowStands) {
    struct Case {
        const char* what;
        std::function<void(std::vector<Disk>&)> change;
        int32_t index; // of "three" in sdb's new volumes
    };
    const Case cases[] = {
        {"the same list (a loop image mounted elsewhere)", [](std::vector<Disk>&) {}, 2},
        {"a volume mounted on the other disk",
         [](std::vector<Disk>& d) { d[0].volumes.push_back(MakeVolume("w")); }, 2},
        {"a volume mounted before it",
         [](std::vector<Disk>& d) { d[1].volumes.insert(d[1].volumes.begin(), MakeVolume("zero")); }, 3},
        {"a volume before it unmounted",
         [](std::vector<Disk>& d) { d[1].volumes.erase(d[1].volumes.begin()); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        openThird();
        std::vector<Disk> found = list.disks;
        for (Disk& d : found) {
            d.discoveredAt = 200.5f; // as the discovery at the clock's 200 stamps them
        }
        c.change(found);
        ReplaceDiskList(list, std::move(found));
        ASSERT_EQ(list.selectedDisk, 1u);
        const FrameWidgets f = draw();
        EXPECT_NE(f.find("Window", "Volume: three"), nullptr) << "the dialog stays open";
        EXPECT_EQ(dialog.dialogVolumeIndex, c.index);
        click(250 + 65 + 100, 190 + 190 + 15); // "Use this volume for testing"
        EXPECT_EQ(list.disks[1].selectedVolume, c.index);
        EXPECT_EQ(list.disks[1].volumes[static_cast<size_t>(c.index)].name, "three");
        EXPECT_EQ(draw().find("Window", "Volume: three"), nullptr) << "closed by its button";
    }
}

TEST_F(VolumeDialogAcrossDiscovery, DialogClosesWhenItsVolumeIsUnmounted) {
    openThird();
    std::vector<Disk> found = list.disks;
    found[1].volumes.pop_back();
    ReplaceDiskList(list, std::move(found));
    EXPECT_EQ(draw().find("Window", "Volume: three"), nullptr);
    EXPECT_FALSE(dialog.hasVolume);
}

TEST_F(VolumeDialogAcrossDiscovery, SameListKeepsTheDialogAndAppliesTheChoiceToItsDisk) {
    openThird();
    click(250 + 65 + 100, 190 + 190 + 15);
    EXPECT_EQ(list.disks[1].selectedVolume, 2);
    EXPECT_EQ(list.disks[0].selectedVolume, 0);
}

} // namespace
