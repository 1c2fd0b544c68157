// The volume details: their rows as a table, and the dialog kept sane when discovery replaces the disk
// list while it is open.
#include "widget_test_support.h"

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
    const std::vector<InfoRow> rows = VolumeInfoRows(v);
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

TEST(VolumeInfoRows, OverlongValueIsCutToTheBufferOnACharacterBoundary) {
    Volume v = MakeVolume("data");
    v.resolvedPath = std::string(1022, 'a') + "\xC3\xA9/"; // é straddles byte 1023
    EXPECT_EQ(VolumeInfoRows(v)[5].value, std::string(1022, 'a'));
}

class VolumeDialogAcrossDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(100);
        GetVolumeDialogState() = VolumeDialogState{};
        CardAnimations().clear();
        list.disks = {MakeDisk("sda", {MakeVolume("root")}),
                      MakeDisk("sdb", {MakeVolume("one"), MakeVolume("two"), MakeVolume("three")})};
        list.selectedDisk = 1;
        list.disksLabel = "2 Disks";
        list.generation = 1;
    }
    FrameWidgets draw(const GuiFrameInput& in = {}) {
        return h.frame(in, [&](uint64_t parent, FrameWidgets&) {
            AddAllDisksInfo(&list, parent, {0, 40, 860, 310});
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
        ASSERT_TRUE(GetVolumeDialogState().hasVolume);
        ASSERT_EQ(GetVolumeDialogState().dialogVolumeIndex, 2);
        ASSERT_NE(draw().find("Window", "Volume: three"), nullptr);
    }

    FrameHarness h;
    DiskListState list;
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
    EXPECT_FALSE(GetVolumeDialogState().hasVolume);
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

TEST_F(VolumeDialogAcrossDiscovery, SameListKeepsTheDialogAndAppliesTheChoiceToItsDisk) {
    openThird();
    click(250 + 65 + 100, 190 + 190 + 15);
    EXPECT_EQ(list.disks[1].selectedVolume, 2);
    EXPECT_EQ(list.disks[0].selectedVolume, 0);
}

} // namespace
