// The test details panel: its rows as a table, and the panel through the recording backend.
#include "widget_test_support.h"

using namespace widgets_test;

namespace {

TEST(TestInfoRows, DefaultRequestAndARandomMultiThreadedOne) {
    BenchmarkParameters p; // 512 MiB, 1 MiB blocks, 1 thread, sequential
    p.statusText = "12.50%";
    p.diskIdentifier = "nvme0n1";
    p.volumeName = "data";
    // Each tuple is label, value and text baseline; rows stand 20 apart, except for the gap of 40
    // after the status row (30 to 70).
    const std::vector<std::tuple<std::string, std::string, float>> want = {
        {"Status:", "12.50%", 30},           {"Test disk:", "nvme0n1", 70},     {"Volume:", "data", 90},
        {"Test file size:", "512 MB", 110},  {"Buffer size:", "1,024 KB", 130}, {"Threads:", "1", 150},
        {"File access:", "Sequential", 170},
    };
    const std::vector<InfoRow> rows = TestInfoRows(p);
    // Stops the test on a differing row count, since the loop indexes both lists by the same i.
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, std::get<0>(want[i]));
        EXPECT_EQ(rows[i].value, std::get<1>(want[i])) << rows[i].label;
        EXPECT_EQ(rows[i].baseline, std::get<2>(want[i])) << rows[i].label;
    }

    // The same request is changed in place, so the first three rows keep their inputs and just
    // rows 3 to 6 are checked again. 10ull << 30 is 10 * 1024 MiB, shown as 10,240 MB; 4096 bytes
    // are 4 KB.
    p.randomAccess = true;
    p.numThreads = 32;
    p.fileSize = 10ull << 30;
    p.buffSize = 4096;
    const std::vector<InfoRow> other = TestInfoRows(p);
    EXPECT_EQ(other[3].value, "10,240 MB");
    EXPECT_EQ(other[4].value, "4 KB");
    EXPECT_EQ(other[5].value, "32");
    EXPECT_EQ(other[6].value, "Random");
}

TEST(PaintTestInfo, BlackPanelWithHighlightAndRightAlignedValues) {
    RecordingNvg rec;
    ASSERT_TRUE(rec.loadFonts());
    BenchmarkParameters p;
    p.statusText = "Starting...";
    p.diskIdentifier = "sda";
    p.volumeName = "v";
    nvgBeginFrame(rec.context(), 860, 620, 1);
    PaintTestInfo(rec.context(), p, 305, 350, 250, 190);
    nvgEndFrame(rec.context());
    // The shapes below are picked by index, so the painter's drawing order is part of what is
    // tested.
    ASSERT_GE(rec.draws.size(), 3u);
    EXPECT_TRUE(SameColor(rec.draws[0].innerColor, nvgRGBA(0, 0, 0, 255)));
    // The panel's bottom edge: y 350 plus height 190.
    EXPECT_NEAR(rec.draws[0].bounds[3], 540, 1.5f);
    EXPECT_TRUE(SameColor(rec.draws[2].innerColor, nvgRGBA(255, 255, 255, 32))) << "the top highlight";
    int texts = 0;
    float rightmost = 0;
    for (const RecordedDraw& d : rec.draws) {
        if (d.kind == RecordedDraw::Triangles) {
            ++texts;
            rightmost = std::max(rightmost, d.bounds[2]);
        }
    }
    // Seven rows, each with one text batch for the label and one for the value.
    EXPECT_EQ(texts, 14);
    // As rightmost is a maximum, this limit binds every text, while the lower one needs just one
    // to reach 532.
    EXPECT_LE(rightmost, 305 + 230 + 3) << "values end at x + 230 (glyph quads carry a little padding)";
    EXPECT_GE(rightmost, 305 + 230 - 3);
}

} // namespace
