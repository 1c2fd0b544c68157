// The disk card: its rows and title as pure functions, its drawing through the recording backend, and
// its volume buttons and the volume dialog through frame scripts.
#include "widget_test_support.h"
#include <filesystem>
#include <fstream>

#include "app/widgets/widget_support.h"
#include "benchmark/test_folder_check.h"
#include "common/utf8_text.h"
#include "gated_check.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

using namespace widgets_test;

namespace {

std::string RowValue(const std::vector<InfoRow>& rows, const std::string& label) {
    for (const InfoRow& r : rows) {
        if (label == r.label) {
            return r.value;
        }
    }
    return "<missing>";
}

TEST(DiskCardRows, LabelsBaselinesAndValuesAsTheCardShowsThem) {
    Disk d = MakeDisk("nvme0n1");
    d.capacity = 500107862016ull;
    d.internal = false;
    d.writable = false;
    d.solidState = true;
    d.busProtocol = "PCI-Express";
    const std::vector<InfoRow> rows = DiskCardRows(d);
    const std::vector<std::tuple<std::string, std::string, float>> want = {
        {"Disk id:", "nvme0n1", 60},  {"Capacity:", "500,107 MB", 80},   {"Location:", "External", 100},
        {"Writable:", "No", 120},     {"Bus type:", "PCI-Express", 140}, {"SSD:", "Yes", 160},
        {"SMART:", "Available", 180},
    };
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, std::get<0>(want[i]));
        EXPECT_EQ(rows[i].value, std::get<1>(want[i])) << rows[i].label;
        EXPECT_EQ(rows[i].baseline, std::get<2>(want[i])) << rows[i].label;
    }
}

TEST(DiskCardRows, SmartStatusShowsAvailableOnlyForVerifiedExactly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Verified", "Available"},
        {"verified", "verified"},
        {"Verified ", "Verified "},
        {"Failing", "Failing"},
        {"", ""},
        {"Not Supported", "Not Supported"},
    };
    for (const auto& [status, shown] : cases) {
        Disk d = MakeDisk("sda");
        d.SMARTStatus = status;
        EXPECT_EQ(RowValue(DiskCardRows(d), "SMART:"), shown) << "'" << status << "'";
    }
}

TEST(DiskCardRows, CapacityInWholeDecimalMegabytesTruncated) {
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 MB"}, {999999, "0 MB"}, {1000000, "1 MB"}, {2000398934016ull, "2,000,398 MB"}};
    for (const auto& [bytes, shown] : cases) {
        Disk d = MakeDisk("sda");
        d.capacity = bytes;
        EXPECT_EQ(RowValue(DiskCardRows(d), "Capacity:"), shown) << bytes;
    }
}

TEST(CutUtf8, CutsAtMostMaxBytesOnACharacterBoundary) {
    const std::string e = "\xC3\xA9";        // é, two bytes
    const std::string euro = "\xE2\x82\xAC"; // €, three bytes
    const std::string emoji = "\xF0\x9F\x92\xBE";
    const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
        {"short", 23, "short"},
        {std::string(23, 'a'), 23, std::string(23, 'a')},
        {std::string(30, 'a'), 23, std::string(23, 'a')},
        {std::string(22, 'a') + e, 23, std::string(22, 'a')},           // é would straddle byte 23
        {std::string(21, 'a') + e + "b", 23, std::string(21, 'a') + e}, // ends exactly after é
        {std::string(21, 'a') + euro, 23, std::string(21, 'a')},
        {std::string(20, 'a') + emoji, 23, std::string(20, 'a')},
        {std::string(19, 'a') + emoji + "x", 23, std::string(19, 'a') + emoji},
        {emoji, 2, ""},
        {"", 0, ""},
    };
    for (const auto& [text, maxBytes, want] : cases) {
        EXPECT_EQ(CutUtf8(text, maxBytes), want) << text.size() << " bytes cut to " << maxBytes;
    }
}

// Both cuts keep the longest head (from the right) or tail (from the left) that fits beside the ellipsis,
// on a character boundary: one character more would not fit. Too narrow for the ellipsis: nothing.
TEST(FitText, LongestHeadOrTailThatFitsBesideTheEllipsis) {
    RecordingNvg rec;
    ASSERT_TRUE(rec.loadFonts());
    NVGcontext* nvg = rec.context();
    nvgFontFace(nvg, "sans");
    nvgFontSize(nvg, 15);
    const auto width = [&](const std::string& t) {
        return nvgTextBounds(nvg, 0, 0, t.c_str(), nullptr, nullptr);
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string e = "\xC3\xA9";
    const std::string emoji = "\xF0\x9F\x92\xBE";
    std::string accents;
    for (int i = 0; i < 60; ++i) {
        accents += e;
    }
    const std::vector<std::string> texts = {
        "Cannot test on data: The test file needs 4 MB, the volume has 1 MB free", accents,
        "ab" + emoji + "cd" + e + emoji + "ef" + std::string(40, 'x'), "x"};
    for (const std::string& text : texts) {
        const float whole = width(text);
        for (const float room : {whole + 1, whole * 0.75f, whole * 0.3f, width(ellipsis) + 0.01f, 0.5f}) {
            for (const bool fromRight : {true, false}) {
                const std::string shown = fromRight ? app_widgets::FitTextFromRight(nvg, text, room)
                                                    : app_widgets::FitTextFromLeft(nvg, text, room);
                const std::string label =
                    (fromRight ? "right: " : "left: ") + text + " in " + std::to_string(room);
                if (room >= whole) {
                    EXPECT_EQ(shown, text) << label;
                    continue;
                }
                if (room < width(ellipsis)) {
                    EXPECT_EQ(shown, "") << label;
                    continue;
                }
                ASSERT_GE(shown.size(), ellipsis.size()) << label;
                EXPECT_LE(width(shown), room) << label;
                // The kept part, and the same part one character longer.
                std::string kept, longer;
                if (fromRight) {
                    ASSERT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis) << label;
                    kept = shown.substr(0, shown.size() - ellipsis.size());
                    ASSERT_EQ(text.rfind(kept, 0), 0u) << label;
                    longer = text.substr(0, NextCharBoundary(text, kept.size())) + ellipsis;
                } else {
                    ASSERT_EQ(shown.substr(0, ellipsis.size()), ellipsis) << label;
                    kept = shown.substr(ellipsis.size());
                    ASSERT_GE(text.size(), kept.size()) << label;
                    ASSERT_EQ(text.substr(text.size() - kept.size()), kept) << label;
                    size_t start = 0;
                    for (size_t next = 0; next < text.size() - kept.size();
                         next = NextCharBoundary(text, next)) {
                        start = next;
                    }
                    longer = ellipsis + text.substr(start);
                }
                EXPECT_EQ(CutUtf8(kept, kept.size()), kept) << label;
                EXPECT_GT(width(longer), room) << label << ": one character more still fits";
            }
        }
    }
}

TEST(VolumeButtonId, DiffersPerDiskAndIndexAndStaysApartFromDerivedIds) {
    std::set<uint64_t> ids;
    for (const char* disk : {"sda", "sdb", "nvme0n1", ""}) {
        for (size_t i = 0; i < 8; ++i) {
            const uint64_t id = VolumeButtonId(disk, i);
            EXPECT_GT(id, 0xFFFFFFFFull) << "a derived id is a 32-bit CRC";
            EXPECT_EQ(id, VolumeButtonId(disk, i)) << "stable from frame to frame";
            ids.insert(id);
        }
    }
    EXPECT_EQ(ids.size(), 32u);
    EXPECT_NE(VolumeButtonId("sd", 1), VolumeButtonId("sd\x01", 0)) << "identifier and index do not blend";
}

// Colour of the first fill whose top-left corner lies at (x, y) and which reaches x + w.
const RecordedDraw* FillAt(const std::vector<RecordedDraw>& draws, float x, float y, float w, float h) {
    for (const RecordedDraw& d : draws) {
        if (d.kind == RecordedDraw::Fill && std::abs(d.bounds[0] - x) < 1.5f &&
            std::abs(d.bounds[1] - y) < 1.5f && std::abs(d.bounds[2] - (x + w)) < 1.5f &&
            std::abs(d.bounds[3] - (y + h)) < 1.5f) {
            return &d;
        }
    }
    return nullptr;
}

TEST(PaintDiskCard, HeaderBandIsTheFocusColourWhenSelectedElseDarkBody) {
    SetThemeColors(kDefaultColorTheme);
    for (const bool selected : {true, false}) {
        RecordingNvg rec;
        ASSERT_TRUE(rec.loadFonts());
        nvgBeginFrame(rec.context(), 860, 620, 1);
        PaintDiskCard(rec.context(), MakeDisk("sda"), selected, 100, 50, 240, 320);
        nvgEndFrame(rec.context());
        // The band: a rounded rectangle (100, 50, 240, 36) and a square one (100, 66, 240, 20).
        const RecordedDraw* band = FillAt(rec.draws, 100, 50, 240, 36);
        const RecordedDraw* square = FillAt(rec.draws, 100, 66, 240, 20);
        ASSERT_NE(band, nullptr);
        ASSERT_NE(square, nullptr);
        const NVGcolor want = selected ? GetThemeColors()[2] : nvgScaleColorRGB(GetThemeColors()[3], 0.3f);
        EXPECT_TRUE(SameColor(band->innerColor, want)) << DescribeColor(band->innerColor);
        EXPECT_TRUE(SameColor(square->innerColor, want)) << DescribeColor(square->innerColor);
        // The body's gradient runs from BODY x 0.8 to BODY x 0.4.
        const RecordedDraw* body = FillAt(rec.draws, 100, 50, 240, 320);
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(SameColor(body->innerColor, nvgScaleColorRGB(GetThemeColors()[3], 0.8f)));
        EXPECT_TRUE(SameColor(body->outerColor, nvgScaleColorRGB(GetThemeColors()[3], 0.4f)));
        // Title plus seven labels and seven values.
        int texts = 0;
        for (const RecordedDraw& d : rec.draws) {
            texts += d.kind == RecordedDraw::Triangles;
        }
        EXPECT_EQ(texts, 15);
    }
}

class DiskCardFrames : public ::testing::Test {
protected:
    // How much higher the dialog stands for the volume's test path, shown whole under its row.
    float PathHeight(const Volume& v) {
        return VolumeTestPathHeight(h.recording().context(), v.resolvedPath, 320);
    }
    void SetUp() override {
        SetClock(100);
        dialog = VolumeDialogState{};
        disk = MakeDisk("sdb", {MakeVolume("data"), MakeVolume("data"), MakeVolume("backup", false)});
    }
    // The card at (50, 40) of the main window. Added outside a draw callback, it is drawn when the frame
    // ends, so its flag is the fixture's (the strip's own bool lives only through its run).
    FrameWidgets draw(const GuiFrameInput& in = {}) {
        return h.frame(in, [&](uint64_t parent, FrameWidgets&) {
            AddDiskInfo(&disk, &selected, &strip, parent, GuiRect{50, 40, 240, 320});
        });
    }
    FrameWidgets click(float x, float y) {
        draw(GuiFrameInput{int32_t(x), int32_t(y), true});
        return draw(GuiFrameInput{int32_t(x), int32_t(y), false});
    }

    FrameHarness h{10, 20}; // the window's origin shows in every absolute rectangle
    Disk disk;
    bool selected = true;
    VolumeDialogState dialog;
    VolumeTestChecks checks;
    CardStripState strip{&dialog, &checks};
};

TEST_F(DiskCardFrames, SelectedCardHasOneButtonPerVolumeInTheCardsWindow) {
    const FrameWidgets f = draw();
    const auto buttons = f.all("Button");
    ASSERT_EQ(buttons.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Card at (60, 60) absolute: buttons at (90, 260 + 26 i), 180 x 24.
        EXPECT_TRUE(SameRect(buttons[i]->rect, GuiRect{90, 260 + 26.0f * float(i), 180, 24}));
        EXPECT_EQ(buttons[i]->effectiveId, VolumeButtonId("sdb", i));
        EXPECT_EQ(buttons[i]->icon, i == 0 ? 0x25B6 : 0) << "the mark stands on the selected volume";
        EXPECT_FLOAT_EQ(buttons[i]->value, i == 0 ? -0.1f : 0.0f);
    }
    EXPECT_EQ(f.find("Window", "Volume: data"), nullptr) << "no dialog before a click";
}

// A card of six volumes shows four: the wheel over the list (card at (60, 60) absolute, list from (90, 260))
// scrolls it by a row a notch within its ends, the wheel elsewhere or while the dialog is shown does not.
TEST_F(DiskCardFrames, TheWheelOverALongListScrollsItWithinItsEnds) {
    disk.volumes.clear();
    for (int i = 0; i < 6; ++i) {
        disk.volumes.push_back(MakeVolume("v" + std::to_string(i)));
    }
    const auto firstShown = [&](const FrameWidgets& f) {
        const auto buttons = f.all("Button");
        return buttons.empty() ? std::string("none") : buttons.front()->text;
    };
    struct Step {
        int32_t x, y, wheel;
        bool dialogShown;
        const char* first; // the first volume shown after the step
    } steps[] = {
        {150, 280, -1, false, "v1"},                             // a notch down over the list
        {150, 280, -5, false, "v2"},                             // no further than the last four
        {150, 100, 1, false, "v2"},                              // over the card's properties: no scroll
        {150, 280, 1, true, "v2"},                               // the dialog is shown: no scroll
        {150, 280, 1, false, "v1"},  {150, 280, 3, false, "v0"}, // no further than the first
    };
    for (const Step& step : steps) {
        dialog.hasVolume = step.dialogShown;
        dialog.volumeDialogVisible = step.dialogShown;
        dialog.diskIdentifier = "sdb";
        dialog.dialogVolume = disk.volumes[0];
        GuiFrameInput in;
        in.x = step.x;
        in.y = step.y;
        in.wheel = step.wheel;
        draw(in);
        EXPECT_EQ(firstShown(draw()), step.first)
            << "wheel " << step.wheel << " at " << step.x << ", " << step.y;
    }
    EXPECT_EQ(draw().all("Button").size(), 4u + 2u) << "four volumes and the two scroll buttons";
}

TEST_F(DiskCardFrames, UnselectedCardOrCardWithoutVolumesHasNoButtons) {
    selected = false;
    EXPECT_TRUE(draw().all("Button").empty());
    selected = true;
    disk.volumes.clear();
    EXPECT_TRUE(draw().all("Button").empty());
}

TEST_F(DiskCardFrames, PressOnAnUnselectedCardSelectsIt) {
    selected = false;
    click(150, 150);
    EXPECT_TRUE(selected);
}

TEST_F(DiskCardFrames, TwoVolumesOfOneNameAreTwoButtons) {
    draw();
    // The first "data" button: only it clicks, so the dialog shows volume 0.
    const FrameWidgets f = click(120, 272);
    ASSERT_TRUE(dialog.hasVolume);
    EXPECT_EQ(dialog.dialogVolumeIndex, 0);
    EXPECT_EQ(dialog.diskIdentifier, "sdb");
    const WidgetDesc* window = f.find("Window", "Volume: data");
    ASSERT_NE(window, nullptr) << "the dialog opens in the frame of the click";
    // Centred in the 860 x 620 view, grown upward by the test path where that does not fit on its row.
    const float path = PathHeight(disk.volumes[0]);
    EXPECT_TRUE(SameRect(*window->rectRef, GuiRect{250, 190 - path, 360, 240 + path}))
        << "centred in the view";
    EXPECT_EQ(window->flags, uint64_t(0x1C));
}

TEST_F(DiskCardFrames, UseThisVolumeMakesItTheTestVolumeAndClosesTheDialog) {
    draw();
    click(120, 272 + 26); // the second "data"
    const FrameWidgets open = draw();
    const WidgetDesc* use = open.find("Button", "Use this volume for testing");
    ASSERT_NE(use, nullptr);
    EXPECT_TRUE(use->interactive);
    EXPECT_TRUE(SameRect(use->rect, GuiRect{250 + 65, 190 + 190, 240, 30}));
    const WidgetDesc* info = open.find("VolumeInfo");
    ASSERT_NE(info, nullptr);
    const float path = PathHeight(disk.volumes[1]);
    EXPECT_TRUE(SameRect(info->rect, GuiRect{270, 230 - path, 320, 140 + path}))
        << "in the dialog, not in the main window";
    EXPECT_EQ(info->data, &dialog.dialogVolume) << "the dialog shows its own copy";

    click(400, 395);
    EXPECT_EQ(disk.selectedVolume, 1);
    EXPECT_FALSE(dialog.volumeDialogVisible);
    const FrameWidgets after = draw();
    EXPECT_EQ(after.find("Window", "Volume: data"), nullptr);
    EXPECT_EQ(after.all("Button")[1]->icon, 0x25B6) << "the mark moved to the chosen volume";
    EXPECT_EQ(after.all("Button")[0]->icon, 0);
}

TEST_F(DiskCardFrames, ReadOnlyVolumeGetsAnInertGreyButtonAndCannotBeChosen) {
    draw();
    click(120, 272 + 52); // "backup", not writable
    ASSERT_TRUE(checks.waitUntilIdle(std::chrono::seconds(10)));
    const FrameWidgets open = draw();
    const WidgetDesc* use = open.find("Button", "Use this volume for testing");
    ASSERT_NE(use, nullptr);
    EXPECT_FALSE(use->interactive);
    EXPECT_TRUE(SameColor(use->fillColor, nvgRGBA(32, 32, 32, 255)));
    click(400, 395);
    EXPECT_EQ(disk.selectedVolume, 0);
    EXPECT_TRUE(dialog.volumeDialogVisible);
}

TEST_F(DiskCardFrames, CloseButtonHidesTheDialogWithoutChangingTheTestVolume) {
    draw();
    click(120, 272 + 26);
    draw();
    click(250 + 16, dialog.volumeDialogRect[1] + 16); // the close button at (6, 6) of the dialog
    EXPECT_FALSE(dialog.volumeDialogVisible);
    EXPECT_EQ(disk.selectedVolume, 0);
    EXPECT_EQ(draw().find("Window", "Volume: data"), nullptr);
}

TEST_F(DiskCardFrames, ModalDialogBlocksTheCardsButtons) {
    draw();
    click(120, 272 + 26);
    click(120, 272); // under the modal dialog's shade: no click
    EXPECT_EQ(dialog.dialogVolumeIndex, 1);
}

} // namespace

namespace {

// A volume the run's check refuses (its test folder is a plain file) says "Can test: No" and why in its
// dialog, and cannot be chosen; the check runs when the dialog opens, not in every frame.
TEST_F(DiskCardFrames, VolumeTheChecksRefuseSaysWhyAndCannotBeChosen) {
    vt_test_support::TempFolder dir;
    const std::string plain = (dir.path() / "plain").string();
    std::ofstream(plain).close();
    disk.volumes[1].resolvedPath = plain + "/";
    // The check answers only once the frame of the click has been drawn, as a disk slower than a
    // frame would (it ran out ahead of the frame on a busy machine).
    auto gate = std::make_shared<vt_test_support::GatedCheck>();
    checks.useCheck([gate](const std::string& folder, uint64_t bytes) {
        gate->waitUntilLet();
        return CheckTestFolderSpace(folder, bytes, SuperblockReads::Skipped);
    });
    draw();
    click(120, 272 + 26);
    const uint64_t checksAtOpening = checks.checksRun();
    const bool checkingAtOpening = dialog.check.checking;
    gate->let("");
    EXPECT_TRUE(checkingAtOpening) << "the answer comes from a thread of its own";
    ASSERT_TRUE(checks.waitUntilIdle(std::chrono::seconds(10)));
    FrameWidgets open;
    for (int i = 0; i < 5; ++i) {
        open = draw();
    }
    EXPECT_EQ(checks.checksRun(), checksAtOpening) << "no check in frames without an event";
    const std::string reason = "The path " + plain + "/ does not lead to a folder";
    EXPECT_FALSE(dialog.check.checking);
    EXPECT_EQ(dialog.check.refusal, reason);
    const WidgetDesc* info = open.find("VolumeInfo");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->data2, &dialog.check) << "the details show the dialog's own copy of the answer";
    EXPECT_EQ(VolumeInfoRows(disk.volumes[1], dialog.check)[4].value, "No");
    const WidgetDesc* use = open.find("Button", "Use this volume for testing");
    ASSERT_NE(use, nullptr);
    EXPECT_FALSE(use->interactive);
    const GuiRect at = use->rect;
    EXPECT_GT(at[1], 190 + 190) << "the dialog grew by the reason; the button stands below it";
    click(at[0] + at[2] / 2, at[1] + at[3] / 2);
    EXPECT_EQ(disk.selectedVolume, 0);
    EXPECT_FALSE(disk.volumeChosen);
    EXPECT_TRUE(dialog.volumeDialogVisible) << "the dialog stays, with its reason";

    // The folder becomes one: opening the dialog again checks again (the last answer shown meanwhile),
    // and once the new answer is in the volume can be chosen.
    fs::remove(plain);
    fs::create_directory(plain);
    click(250 + 16, dialog.volumeDialogRect[1] + 16); // closed
    click(120, 272 + 26);
    EXPECT_GT(checks.checksRun(), checksAtOpening);
    ASSERT_TRUE(checks.waitUntilIdle(std::chrono::seconds(10)));
    const FrameWidgets reopened = draw();
    EXPECT_EQ(dialog.check.refusal, "");
    EXPECT_TRUE(dialog.check.freeBytes.has_value()) << "the check's own free space";
    const WidgetDesc* now = reopened.find("Button", "Use this volume for testing");
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->interactive);
    click(400, 395);
    EXPECT_EQ(disk.selectedVolume, 1);
    EXPECT_TRUE(disk.volumeChosen) << "a choice of the user's";
}

} // namespace
