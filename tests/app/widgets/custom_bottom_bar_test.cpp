// The bottom bar: its image band in the bar's own window, and the line above it.
#include "widget_test_support.h"

using namespace widgets_test;

namespace {

TEST(CustomBottomBar, ImageBandAtAFixedPlaceOfItsWindowWithTheLineAbove) {
    SetClock(100);
    FrameHarness h(10, 20);
    GuiRect otherRect{300, 300, 200, 100};
    bool otherShown = true;
    const FrameWidgets f = h.idle([&](uint64_t parent, FrameWidgets&) {
        AddCustomBottomBar(4, parent, {0, 40, 860, 310});
        // A window added after the bar is the latest one when the bar's callback runs.
        AddWindow("Other", &otherRect, &otherShown, 0, nvgRGBA(0, 0, 0, 255));
    });
    const WidgetDesc* band = f.find("Image");
    ASSERT_NE(band, nullptr);
    EXPECT_EQ(band->image, 4);
    EXPECT_EQ(band->parentId, f.find("Window", "Main")->effectiveId);
    EXPECT_TRUE(SameRect(band->rect, GuiRect{10, 370, 860, 270}));
    EXPECT_TRUE(SameRect(band->imageRect, GuiRect{0, 0, 8, 8}));

    // The dark line: (x, y + 308, w, 2) of the bar's absolute rectangle (10, 60, 860, 310).
    bool line = false;
    for (const RecordedDraw& d : h.recording().draws) {
        line = line || (d.kind == RecordedDraw::Fill && SameColor(d.innerColor, nvgRGBA(0, 0, 0, 64)) &&
                        std::abs(d.bounds[1] - 368) < 1.5f && std::abs(d.bounds[3] - 370) < 1.5f);
    }
    EXPECT_TRUE(line);
}

} // namespace
