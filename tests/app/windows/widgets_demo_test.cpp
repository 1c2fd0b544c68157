// The widgets demo through the frame driver: its widgets, the confirmation flow, the dialog centred on
// every frame's size, and its close button ending the program through the framework's exit path.
#include "app/windows/windows.h"

#include "entry/entry.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

class WidgetsDemo : public ::testing::Test {
protected:
    void TearDown() override { entry::exitRequested() = false; }

    FrameWidgets idle(float w = 860, float h = 620) {
        return harness.idle([&] { DrawWidgetsDemo(state, w, h); });
    }
    FrameWidgets click(const WidgetDesc& d) {
        const auto [x, y] = Centre(d);
        return harness.click(x, y, [&] { DrawWidgetsDemo(state, 860, 620); });
    }

    FrameHarness harness;
    AppState state;
};

// One script: each step starts from where the one before it left the demo.
TEST_F(WidgetsDemo, WidgetsConfirmFlowCentringAndClose) {
    FrameWidgets f = idle();
    ASSERT_TRUE(f.has("Window", "Ravo Widgets Demo"));
    EXPECT_TRUE(f.has("Window", "Hello"));
    EXPECT_FALSE(f.has("Window", "Please confirm"));
    for (const char* text : {"Sign in", "Delete", "Cancel"})
        EXPECT_TRUE(f.has("Button", text)) << text;
    for (const char* text : {"Login", "Diameter", "Summary"})
        EXPECT_TRUE(f.has("Label", text)) << text;
    EXPECT_TRUE(f.has("CheckBox", "Remember me"));
    EXPECT_EQ(f.count("Slider"), 1);
    EXPECT_EQ(f.count("TextView"), 1);
    const WidgetDesc* unit = f.find("EditBoxNum");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->text, "px");
    EXPECT_FLOAT_EQ(*static_cast<const float*>(unit->data), 150.0f);
    // Widgets sit inside the demo window at (120, 120).
    const WidgetDesc* del = f.find("Button", "Delete");
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->rect, (GuiRect{130, 473, 160, 28}));

    // "Delete" shows the confirmation, centred on the interface size; "Yes" hides it again.
    f = click(*del);
    f = idle();
    const WidgetDesc* confirm = f.find("Window", "Please confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->rect, (GuiRect{860 / 2 - 120, 620 / 2 - 60, 240, 120}));
    EXPECT_TRUE(f.has("Label", "Do you want to delete this file?"));
    f = idle(1290, 930); // centred again on a new size
    confirm = f.find("Window", "Please confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->rect[0], 1290 / 2 - 120);
    EXPECT_EQ(confirm->rect[1], 930 / 2 - 60);
    f = idle();
    const WidgetDesc* yes = f.find("Button", "Yes");
    ASSERT_NE(yes, nullptr);
    click(*yes);
    EXPECT_FALSE(idle().has("Window", "Please confirm"));

    // "No" hides it as well.
    click(*idle().find("Button", "Delete"));
    f = idle(); // the frame's widget list outlives the pointer into it
    const WidgetDesc* no = f.find("Button", "No");
    ASSERT_NE(no, nullptr);
    click(*no);
    EXPECT_FALSE(idle().has("Window", "Please confirm"));

    // The demo's close button (at its window's top left) asks the framework to end the program.
    EXPECT_FALSE(entry::exitRequested());
    harness.click(120 + 16, 120 + 16, [&] { DrawWidgetsDemo(state, 860, 620); });
    idle();
    EXPECT_TRUE(entry::exitRequested());
}

} // namespace
