// The frame cycle: clicks, focus, window order, modality, dragging and widgets added while drawing.
#include <gtest/gtest.h>

#include <map>

#include <string>
#include <vector>

#include "bx/debug.h"
#include "gui_frame_driver.h"
#include "toolkit/gui.h"

namespace {

// Feeds scripted pointer input through the GUI one frame at a time and checks what each frame
// reported: clicks, hot, active and focused ids, window order and drawn widgets. A test supplies a
// screen callback that declares its windows and widgets again in every frame, and the driver
// returns one result per input. Hit testing comes at the end of a frame, so a press in frame N
// gives its click and focus in frame N + 1; hence the pairs of a press and a following frame. The
// GUI context is global and keeps focus, order and the active widget between driver calls within a
// test.
const NVGcolor kGrey = nvgRGBA(60, 60, 60, 255);

GuiFrameInput At(int32_t x, int32_t y, bool down = false) {
    GuiFrameInput in;
    in.x = x;
    in.y = y;
    in.down = down;
    return in;
}

// Every test probes without drawing: the stock callbacks are replaced by recorders.
class CoreFrameCycle : public ::testing::Test {
protected:
    // The recorders fill each frame's drawn list. A type that a test registers with its own
    // callback, such as "Card" or "Spawner", runs that callback instead and leaves no entry there,
    // which matters wherever a test counts or indexes drawn.
    void SetUp() override {
        for (const char* type : {"Window", "Button", "Label", "Probe"}) {
            driver.probe(type, /*replace=*/true);
        }
    }

    // Recomputes the id a widget gets from its type, text and data pointer, leaving the rest of
    // the description at its defaults. It therefore matches only widgets declared without an
    // explicit id and with a value of 0; the value is part of the id too, so a button declared
    // with another value needs a different lookup.
    uint64_t IdOf(const char* type, const char* text, void* data = nullptr) {
        WidgetDesc d = MakeDefaultWidgetDesc(type, true);
        d.text = text;
        d.data = data;
        return DeriveWidgetId(d);
    }

    GuiFrameDriver driver;
};

// One window at (100, 100, 300, 200) with a button at (20, 40, 100, 30) inside it.
struct OneButtonScreen {
    GuiRect windowRect{100.0f, 100.0f, 300.0f, 200.0f};
    bool shown = true;
    // A parent argument of 0 attaches the button to the window added just before it, so the two
    // calls must stay in this order. AddButton returns whether the click is reported in this
    // frame, and the result is stored by name for the test to read.
    void operator()(GuiFrameResult& f) {
        AddWindow("Main", &windowRect, &shown, 0, kGrey);
        f.clicks["ok"] = AddButton("OK", true, 0, 0, 0, GuiRect{20.0f, 40.0f, 100.0f, 30.0f}, kGrey, 0.0f);
    }
};

// A click is reported on the press, not on the release: the button goes down in frame 1, the click
// arrives in frame 2, and frame 3, still held, must not repeat it. The hot state lags by one frame
// as well, because frame 0 finds the button under the pointer only after drawing it.
TEST_F(CoreFrameCycle, ClickComesOnceInTheFrameAfterThePress) {
    OneButtonScreen screen;
    const GuiFrameInput over = At(150, 150), pressed = At(150, 150, true);
    const auto frames = driver.runFrames({over, pressed, pressed, pressed, over, over}, std::ref(screen));
    const std::vector<bool> expected{false, false, true, false, false, false};
    const uint64_t button = IdOf("Button", "OK");
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].clicks.at("ok"), expected[i]) << "frame " << i;
    }
    // Pressed at the end of frame 1; drawn active (and focused) in frame 2 only.
    EXPECT_EQ(frames[1].activeId, button);
    // The active id lasts for one frame. Were it kept while the button is held, frame 3 would
    // report a second click.
    EXPECT_EQ(frames[2].activeId, 0u);
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const DrawnWidget& d : frames[i].drawn) {
            if (d.id == button) {
                EXPECT_EQ(d.active, i == 2) << "frame " << i;
                EXPECT_EQ(d.hot, i >= 1) << "frame " << i;
            }
        }
    }
    // Focus moves when the click is handled in frame 2, not at the press, and it stays after the
    // release.
    EXPECT_EQ(frames[1].focusedId, 0u);
    EXPECT_EQ(frames[5].focusedId, button);
}

// The pointer is inside the button's rectangle when the press comes, so only the lack of a window
// can keep the click away. The focus is set to an arbitrary id beforehand because a press on empty
// space would normally clear it; finding it intact shows that the whole frame was skipped, as does
// the unchanged frame counter.
TEST_F(CoreFrameCycle, ButtonAddedWithoutAnyWindowIsDroppedAndFrameDoesNothing) {
    const uint64_t before = GetGuiContext().frameCounter;
    SetFocusedId(77);
    const auto frames = driver.runFrames({At(10, 10, true), At(10, 10)}, [](GuiFrameResult& f) {
        f.clicks["b"] = AddButton("B", true, 0, 0, 0, GuiRect{0, 0, 50, 50}, kGrey, 0.0f);
    });
    EXPECT_FALSE(frames[1].clicks.at("b"));
    EXPECT_TRUE(frames[1].drawn.empty());
    EXPECT_EQ(GetGuiContext().widgets.size(), 0u);
    EXPECT_EQ(frames[1].focusedId, 77u); // the press did not clear the focus
    EXPECT_EQ(GetGuiContext().frameCounter, before);
}

// Gaining focus and losing it differ in timing. A press on a widget or window hands over the focus
// in the following frame, whereas a press that hits nothing clears it at the end of the same
// frame, so frame 6 already reads 0. The label is no target itself: the press at (150, 210) passes
// through it to the window.
TEST_F(CoreFrameCycle, PressesMoveAndClearTheFocus) {
    GuiRect rect{100.0f, 100.0f, 300.0f, 200.0f};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        AddButton("OK", true, 0, 0, 0, GuiRect{20.0f, 40.0f, 100.0f, 30.0f}, kGrey, 0.0f);
        AddLabel("caption", false, "sans", GuiRect{20.0f, 100.0f, 100.0f, 30.0f}, kGuiWhite, 18.0f);
    };
    const uint64_t window = IdOf("Window", "Main");
    const uint64_t button = IdOf("Button", "OK");
    const auto frames = driver.runFrames({At(150, 150, true), At(150, 150), // press the button
                                          At(150, 210, true), At(150, 210), // the label: its window is hit
                                          At(150, 150, true), At(150, 150), // the button again
                                          At(20, 20, true), At(20, 20)},    // empty space
                                         screen);
    EXPECT_EQ(frames[1].focusedId, button);
    EXPECT_EQ(frames[3].focusedId, window);
    EXPECT_EQ(frames[5].focusedId, button);
    EXPECT_EQ(frames[6].focusedId, 0u);
    EXPECT_EQ(frames[7].focusedId, 0u);
}

// Rectangles include their far edges: 100 + 20 + 100 = 220 and 100 + 40 + 30 = 170 still hit,
// while x = 221 is one unit outside. Two widgets that touch therefore share the line between them.
TEST_F(CoreFrameCycle, PointerOnTheRightAndBottomEdgeHits) {
    OneButtonScreen screen;
    // The button spans x 120..220 and y 140..170 once its window's origin is added.
    const auto frames = driver.runFrames({At(220, 170, true), At(220, 170), At(221, 170, true), At(221, 170)},
                                         std::ref(screen));
    EXPECT_TRUE(frames[1].clicks.at("ok"));
    EXPECT_FALSE(frames[3].clicks.at("ok"));
}

// Clicks are matched by id, not by position. The pointer at (20, 60) is only inside the first
// button, yet the second has the same derived id and reports the click too. The explicit id 9 sets
// the third apart, which is how a caller keeps repeated captions independent.
TEST_F(CoreFrameCycle, WidgetsSharingTypeTextAndDataShareTheClick) {
    GuiRect rect{0.0f, 0.0f, 400.0f, 400.0f};
    bool shown = true;
    auto screen = [&](GuiFrameResult& f) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        f.clicks["a"] = AddButton("Same", true, 0, 0, 0, GuiRect{10, 50, 80, 30}, kGrey, 0.0f);
        f.clicks["b"] = AddButton("Same", true, 0, 0, 0, GuiRect{200, 50, 80, 30}, kGrey, 0.0f);
        f.clicks["c"] =
            AddButton("Same", true, 0, 9, 0, GuiRect{10, 150, 80, 30}, kGrey, 0.0f); // explicit id
    };
    const auto frames = driver.runFrames({At(20, 60, true), At(20, 60)}, screen);
    EXPECT_TRUE(frames[1].clicks.at("a"));
    EXPECT_TRUE(frames[1].clicks.at("b"));
    EXPECT_FALSE(frames[1].clicks.at("c"));
}

// The press stores the id derived with value 0.25. When the next frame declares the button with
// 0.5 its id is different, nothing matches the stored active id, and the click is lost. Callers
// whose value can change between two frames have to expect this.
TEST_F(CoreFrameCycle, ButtonWhoseValueChangesAfterThePressDoesNotClick) {
    GuiRect rect{0.0f, 0.0f, 400.0f, 400.0f};
    bool shown = true;
    float value = 0.25f;
    auto screen = [&](GuiFrameResult& f) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        f.clicks["v"] = AddButton("V", true, 0, 0, 0, GuiRect{10, 50, 80, 30}, kGrey, value);
    };
    auto frames = driver.runFrames({At(20, 60, true), At(20, 60)}, screen);
    EXPECT_TRUE(frames[1].clicks.at("v")); // same value: same id
    // The press and the frame that would report it are split over two driver calls so that the
    // value can change in between; this works because the active id survives in the global
    // context.
    frames = driver.runFrames({At(20, 60, true)}, screen);
    value = 0.5f;
    frames = driver.runFrames({At(20, 60)}, screen);
    EXPECT_FALSE(frames[0].clicks.at("v"));
}

// Both buttons cover 150..250 on each axis once their window origins are added: 0 + 150 for the
// back one and 100 + 50 for the front one. Which of them clicks is then decided by window order
// alone.
TEST_F(CoreFrameCycle, TopWindowWinsWhereWindowsOverlapAndPressRaisesAWindow) {
    GuiRect backRect{0.0f, 0.0f, 300.0f, 300.0f}, frontRect{100.0f, 100.0f, 300.0f, 300.0f};
    bool shown = true;
    auto screen = [&](GuiFrameResult& f) {
        AddWindow("Back", &backRect, &shown, 0, kGrey);
        f.clicks["back"] = AddButton("B", true, 0, 0, 0, GuiRect{150, 150, 100, 100}, kGrey, 0.0f);
        AddWindow("Front", &frontRect, &shown, 0, kGrey);
        f.clicks["front"] = AddButton("F", true, 0, 0, 0, GuiRect{50, 50, 100, 100}, kGrey, 0.0f);
    };
    const uint64_t back = IdOf("Window", "Back"), front = IdOf("Window", "Front");
    // (200, 200) lies on both buttons; the window declared last is on top.
    auto frames = driver.runFrames({At(200, 200, true), At(200, 200)}, screen);
    EXPECT_FALSE(frames[1].clicks.at("back"));
    EXPECT_TRUE(frames[1].clicks.at("front"));
    EXPECT_EQ(frames[1].windowOrder, (std::vector<uint64_t>{back, front}));

    // A press on the back window where the front one does not reach raises it.
    frames = driver.runFrames({At(50, 50, true), At(50, 50), At(200, 200, true), At(200, 200)}, screen);
    // The order lists windows from bottom to top, so the raised one comes last. Button "B" now
    // wins at the very point where "F" won before, which shows that hit testing follows the
    // current order and not the order of declaration.
    EXPECT_EQ(frames[1].windowOrder, (std::vector<uint64_t>{front, back}));
    EXPECT_TRUE(frames[3].clicks.at("back"));
    EXPECT_FALSE(frames[3].clicks.at("front"));
}

// Windows are sorted by group first, with plain ones below those flagged AlwaysOnTop; focus only
// reorders a window inside its own group, and the rest keep their relative order. The pointer at
// (-5, -5) is outside all windows, so those frames test sorting without any hover or press.
TEST_F(CoreFrameCycle, AlwaysOnTopOrderIsStableAndFocusOrdersWithinItsGroup) {
    GuiRect a{0, 0, 100, 100}, b{200, 0, 100, 100}, c{400, 0, 100, 100};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("TopA", &a, &shown, AlwaysOnTop, kGrey);
        AddWindow("Plain", &c, &shown, 0, kGrey);
        AddWindow("TopB", &b, &shown, AlwaysOnTop, kGrey);
    };
    const uint64_t ta = IdOf("Window", "TopA"), tb = IdOf("Window", "TopB"), plain = IdOf("Window", "Plain");
    // This is the order after grouping, not the order of the calls: "Plain" is added second but
    // sorts below both top windows.
    const std::vector<uint64_t> declared{plain, ta, tb};
    auto frames = driver.runFrames({At(-5, -5), At(-5, -5), At(-5, -5)}, screen);
    for (const auto& f : frames) {
        EXPECT_EQ(f.windowOrder, declared);
    }
    // Focusing the plain window keeps it under both top windows.
    frames = driver.runFrames({At(450, 50, true), At(450, 50)}, screen);
    EXPECT_EQ(frames[1].windowOrder, declared);
    // Focusing TopA puts it above TopB.
    frames = driver.runFrames({At(50, 50, true), At(50, 50), At(-5, -5)}, screen);
    EXPECT_EQ(frames[1].windowOrder, (std::vector<uint64_t>{plain, tb, ta}));
    // The raised order has to persist once the pointer has left and no press is going on; a sort
    // that fell back to declaration order would restore TopA, TopB here.
    EXPECT_EQ(frames[2].windowOrder, (std::vector<uint64_t>{plain, tb, ta}));
}

// A main window with a button and a modal dialog elsewhere on the screen.
struct ModalScreen {
    // The two windows do not overlap (x 0..400 and 500..700), so when the dialog keeps input from
    // the main window, modality is the cause and not one window covering the other.
    GuiRect mainRect{0.0f, 0.0f, 400.0f, 400.0f};
    GuiRect dialogRect{500.0f, 0.0f, 200.0f, 200.0f};
    bool mainShown = true;
    bool dialogShown = true;
    bool dialogFirst = false;
    void main(GuiFrameResult& f) {
        AddWindow("Main", &mainRect, &mainShown, Draggable, kGrey);
        f.clicks["main"] = AddButton("Go", true, 0, 0, 0, GuiRect{10, 50, 100, 30}, kGrey, 0.0f);
    }
    void dialog(GuiFrameResult& f) {
        AddWindow("Dialog", &dialogRect, &dialogShown, Modal | AlwaysOnTop | CloseButton, kGrey);
        f.clicks["dialog"] = AddButton("Yes", true, 0, 0, 0, GuiRect{10, 50, 100, 30}, kGrey, 0.0f);
    }
    // Both orders matter because AddButton returns its answer while the screen is still being
    // declared: with the dialog last, the main button is asked about its click before the modal
    // window has been added in that frame.
    void operator()(GuiFrameResult& f) {
        if (dialogFirst) {
            dialog(f);
            main(f);
        } else {
            main(f);
            dialog(f);
        }
    }
};

// Hot and active are treated differently under a modal window. The pointer still finds "Go" as the
// hot id, but it is not made active, so no click or focus follows, and it is drawn without the hot
// look. The dialog's own button must work as usual, with its click and focus one frame after the
// press.
TEST_F(CoreFrameCycle, ModalWindowBlocksClicksFocusAndHotDrawingOfOtherWindows) {
    for (bool dialogFirst : {false, true}) {
        SCOPED_TRACE(dialogFirst ? "dialog declared first" : "dialog declared last");
        ModalScreen screen;
        screen.dialogFirst = dialogFirst;
        const uint64_t go = IdOf("Button", "Go"), yes = IdOf("Button", "Yes");
        const auto frames = driver.runFrames({At(20, 60, true), At(20, 60), At(510, 60, true), At(510, 60)},
                                             std::ref(screen));
        EXPECT_FALSE(frames[1].clicks.at("main"));
        EXPECT_EQ(frames[0].hotId, go); // hot, but never active
        EXPECT_EQ(frames[0].activeId, 0u);
        // The second pass of the loop starts with the context the first pass left, including its
        // focus, so this rules out the blocked button without naming one particular value.
        EXPECT_NE(frames[1].focusedId, go);
        for (const DrawnWidget& d : frames[1].drawn) {
            if (d.id == go) {
                EXPECT_FALSE(d.hot);
            }
        }
        EXPECT_TRUE(frames[3].clicks.at("dialog"));
        EXPECT_EQ(frames[3].focusedId, yes);
    }
}

// Blocking at the press is not enough: here "Go" is already active when the dialog opens. The
// click has to be refused again in the frame that would report it, and the pending focus dropped
// with it.
TEST_F(CoreFrameCycle, WidgetPressedBeforeAModalAppearedNeitherClicksNorTakesFocus) {
    ModalScreen screen;
    // With the dialog declared first, the modal window is already known when AddButton for "Go" is
    // called in the same frame.
    screen.dialogFirst = true;
    screen.dialogShown = false;
    auto frames = driver.runFrames({At(20, 60, true)}, std::ref(screen));
    EXPECT_EQ(frames[0].activeId, IdOf("Button", "Go"));
    screen.dialogShown = true; // the dialog opens in the frame that would report the click
    frames = driver.runFrames({At(20, 60)}, std::ref(screen));
    EXPECT_FALSE(frames[0].clicks.at("main"));
    EXPECT_EQ(frames[0].focusedId, 0u);
    EXPECT_EQ(frames[0].windowOrder.back(), IdOf("Window", "Dialog")); // the modal stays on top
}

// A focused window normally rises within its group, and neither window here is AlwaysOnTop, so
// without a rule for modals the main window would stay above. The point (150, 150) lies in both
// windows, so the focus ending on the dialog also shows that hit testing sees it on top.
TEST_F(CoreFrameCycle, ModalWindowIsDrawnAboveAFocusedWindowEvenWithoutAlwaysOnTop) {
    GuiRect mainRect{0, 0, 400, 400}, dialogRect{100, 100, 200, 200};
    bool shown = true, dialogShown = false;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &mainRect, &shown, 0, kGrey);
        AddWindow("Dialog", &dialogRect, &dialogShown, Modal, kGrey);
    };
    driver.runFrames({At(50, 50, true), At(50, 50)}, screen); // the main window takes the focus
    dialogShown = true;
    const auto frames = driver.runFrames({At(150, 150, true), At(150, 150)}, screen);
    EXPECT_EQ(frames[0].windowOrder.back(), IdOf("Window", "Dialog"));
    EXPECT_EQ(frames[1].focusedId, IdOf("Window", "Dialog"));
}

// A modal window blocks new presses from activating or focusing others, but a window that already
// holds the focus still follows the drag. The press frame itself does not move it; the two held
// frames add (10, 5) and (20, 10), which gives (30, 15).
TEST_F(CoreFrameCycle, WindowFocusedBeforeAModalCanStillBeDragged) {
    ModalScreen screen;
    screen.dialogShown = false;
    // The point is below the "Go" button, which ends at y = 80, so the press reaches the window
    // itself.
    driver.runFrames({At(200, 300, true), At(200, 300)}, std::ref(screen)); // focus the main window
    ASSERT_EQ(GetFocusedId(), IdOf("Window", "Main"));
    screen.dialogShown = true;
    driver.runFrames({At(200, 300), At(200, 300, true), At(210, 305, true), At(230, 315, true)},
                     std::ref(screen));
    EXPECT_EQ(screen.mainRect, (GuiRect{30.0f, 15.0f, 400.0f, 400.0f}));
}

// Only frames in which the button is held move the window. The press in frame 0 adds nothing,
// frames 1 and 2 add (10, 5) each, and the release in frame 3 is ignored although the pointer
// travelled another 10, 10. The rectangle belongs to the caller and is updated in place through
// the pointer given to AddWindow.
TEST_F(CoreFrameCycle, DraggingMovesTheWindowAndItsWidgets) {
    GuiRect rect{100.0f, 100.0f, 300.0f, 200.0f};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, Draggable, kGrey);
        AddLabel("caption", false, "sans", GuiRect{20.0f, 40.0f, 100.0f, 30.0f}, kGuiWhite, 18.0f);
    };
    const auto frames = driver.runFrames(
        {At(300, 250, true), At(310, 255, true), At(320, 260, true), At(330, 270), At(340, 280)}, screen);
    EXPECT_EQ(rect, (GuiRect{120.0f, 110.0f, 300.0f, 200.0f})); // two held frames, moving 10, 5 each
    // Index 0 is the window and index 1 its label. The move is applied before the children are
    // placed, so the label already sits at 120 + 20, 110 + 40 in the same frame and does not trail
    // behind.
    const DrawnWidget& label = frames[2].drawn.at(1);
    ASSERT_EQ(label.typeName, "Label");
    EXPECT_EQ(label.rect, (GuiRect{140.0f, 150.0f, 100.0f, 30.0f})); // placed at the moved origin
}

// With MoveHostWindow the drag becomes a per-frame request to whoever owns the platform window,
// and the GUI rectangle stays put. The request follows the same rule as a normal drag: not on the
// press, yes while held, no on release.
TEST_F(CoreFrameCycle, HostWindowDragIsRequestedInsteadOfMovingTheWindow) {
    GuiRect rect{0.0f, 0.0f, 300.0f, 200.0f};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, Draggable | MoveHostWindow, kGrey);
    };
    const auto frames = driver.runFrames({At(50, 50, true), At(60, 60, true), At(60, 60)}, screen);
    EXPECT_FALSE(frames[0].hostDragRequested);
    EXPECT_TRUE(frames[1].hostDragRequested);
    EXPECT_FALSE(frames[2].hostDragRequested);
    EXPECT_EQ(rect, (GuiRect{0.0f, 0.0f, 300.0f, 200.0f}));
}

// A hidden window still becomes the current parent, so the button after it is dropped with it and
// does not fall back to the visible window before it. Both windows share one rectangle, so a
// fallback would show up as a click at (20, 60). The hidden window's record still exists and can
// be looked up, but has no children.
TEST_F(CoreFrameCycle, WidgetsOfAHiddenWindowAreDropped) {
    GuiRect a{0, 0, 400, 400}, b{0, 0, 400, 400};
    bool shown = true, hidden = false;
    auto screen = [&](GuiFrameResult& f) {
        AddWindow("Shown", &a, &shown, 0, kGrey);
        AddWindow("Hidden", &b, &hidden, 0, kGrey);
        f.clicks["b"] = AddButton("B", true, 0, 0, 0, GuiRect{10, 50, 100, 30}, kGrey, 0.0f);
    };
    const auto frames = driver.runFrames({At(20, 60, true), At(20, 60)}, screen);
    EXPECT_FALSE(frames[1].clicks.at("b"));
    EXPECT_EQ(frames[1].drawCountOf("Button"), 0);
    EXPECT_EQ(frames[1].drawCountOf("Window"), 1);
    EXPECT_EQ(FindWindowById(IdOf("Window", "Hidden"))->children.size(), 0u);
}

// Hit testing depends on the description and not on a draw callback, so a widget without one can
// still become hot and take focus. The address of cards is part of its id, hence the same pointer
// in the lookup.
TEST_F(CoreFrameCycle, UnregisteredTypeIsStoredAndHitTestedButNotDrawn) {
    GuiRect rect{0, 0, 400, 400};
    bool shown = true;
    int cards = 0;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        WidgetDesc graph = MakeDefaultWidgetDesc("BenchmarkGraph", true);
        graph.data = &cards;
        graph.rect = GuiRect{10, 50, 100, 100};
        AddWidget(graph);
    };
    const auto frames = driver.runFrames({At(20, 60, true), At(20, 60)}, screen);
    EXPECT_EQ(frames[0].hotId, IdOf("BenchmarkGraph", "", &cards));
    EXPECT_EQ(frames[1].focusedId, IdOf("BenchmarkGraph", "", &cards));
    EXPECT_EQ(frames[1].drawn.size(), 1u); // the window only
}

// A type name with no callback is said once per name, however many widgets and frames use it; a
// fresh context says it again.
TEST_F(CoreFrameCycle, UnregisteredTypeNameIsTracedOncePerName) {
    std::string traces;
    // The sink holds a reference to the local string, so the previous one must be put back before
    // the test returns. The checks in between are EXPECTs, which carry on after a failure and let
    // that last line run.
    const bx::DebugSink previous = bx::setDebugSink([&](std::string_view t) { traces += t; });
    GuiRect rect{0, 0, 400, 400};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        for (const char* type : {"BenchmarkGraf", "BenchmarkGraf", "SpeedGauj"}) {
            WidgetDesc d = MakeDefaultWidgetDesc(type, false);
            d.rect = GuiRect{10, 50, 100, 100};
            AddWidget(d);
        }
    };
    driver.runFrames({At(20, 60), At(20, 60), At(20, 60)}, screen);
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = traces.find(what); at != std::string::npos; at = traces.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string graf = "No widget type \"BenchmarkGraf\" is registered: its widgets draw nothing\n";
    const std::string gauj = "No widget type \"SpeedGauj\" is registered: its widgets draw nothing\n";
    EXPECT_EQ(count(graf), 1u) << traces;
    EXPECT_EQ(count(gauj), 1u) << traces;
    EXPECT_EQ(count("No widget type"), 2u) << traces; // the probed "Window" is registered

    // Replacing the context forgets the names already traced and also the registered callbacks.
    // The probes are registered again at once; without that, "Window" would count as unknown too.
    // The text gathered so far is kept, so the next count is a running total of 2.
    GetGuiContext() = GuiContext{};
    for (const char* type : {"Window", "Button", "Label", "Probe"}) {
        driver.probe(type, /*replace=*/true);
    }
    driver.runFrames({At(20, 60)}, screen);
    EXPECT_EQ(count(graf), 2u) << traces;
    bx::setDebugSink(previous);
}

// A callback that declares many widgets and a whole window while the frame is being drawn.
TEST_F(CoreFrameCycle, CallbackAddingThousandsOfWidgetsAndAWindowDrawsEachOnce) {
    constexpr int kLeaves = 2000;
    GuiRect rect{0, 0, 800, 600}, nestedRect{100, 100, 200, 200};
    bool shown = true, nestedShown = true;
    RegisterWidgetType("Spawner", [&](WidgetDesc& desc, bool, bool) {
        for (int i = 0; i < kLeaves; ++i) {
            WidgetDesc leaf = MakeDefaultWidgetDesc("Probe", false);
            leaf.text = std::to_string(i);
            // The leaves name their parent explicitly and join the spawner's window. "Inner"
            // passes 0 instead and goes to "Nested", the window added just before it.
            leaf.parentId = desc.parentId;
            leaf.rect = GuiRect{float(i % 100), float(i / 100), 1, 1};
            AddWidget(leaf);
        }
        AddWindow("Nested", &nestedRect, &nestedShown, CloseButton, kGrey);
        AddButton("Inner", true, 0, 0, 0, GuiRect{10, 50, 50, 30}, kGrey, 0.0f);
    });
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        WidgetDesc spawner = MakeDefaultWidgetDesc("Spawner", false);
        AddWidget(spawner);
        AddLabel("after", false, "sans", GuiRect{0, 0, 10, 10}, kGuiWhite, 18.0f);
    };
    const auto frames = driver.runFrames({At(130, 160, true), At(130, 160), At(130, 160)}, screen);
    for (const auto& f : frames) {
        EXPECT_EQ(f.drawCountOf("Probe"), kLeaves);
        EXPECT_EQ(f.drawCountOf("Window", "Nested"), 1);
        EXPECT_EQ(f.drawCountOf("Button", "Inner"), 1);
        EXPECT_EQ(f.drawCountOf("Label", "after"), 1);
        EXPECT_EQ(f.windowOrder.size(), 2u);
    }
    // The five besides the leaves are the two windows, the spawner, the label "after" and the
    // button "Inner".
    EXPECT_EQ(GetGuiContext().widgets.size(), size_t(kLeaves) + 5);
    // The nested window's button is hit-tested like any other.
    EXPECT_EQ(frames[1].focusedId, IdOf("Button", "Inner"));
}

// A nested (redrawAlways) button added by a callback is drawn once, after its window's other widgets.
TEST_F(CoreFrameCycle, NestedButtonIsDrawnOnceAboveTheWidgetsDeclaredBeforeIt) {
    GuiRect rect{0, 0, 400, 400};
    bool shown = true;
    bool nestedClicked = false;
    RegisterWidgetType("Card", [&](WidgetDesc& desc, bool, bool) {
        nestedClicked |=
            AddNestedButton("nested", true, 0, 5, desc.parentId, GuiRect{10, 10, 50, 20}, kGrey, 0.0f);
    });
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        WidgetDesc card = MakeDefaultWidgetDesc("Card", false);
        AddWidget(card);
        AddLabel("over", false, "sans", GuiRect{0, 0, 100, 100}, kGuiWhite, 18.0f);
    };
    const auto frames = driver.runFrames({At(20, 20, true), At(20, 20)}, screen);
    for (const auto& f : frames) {
        ASSERT_EQ(f.drawn.size(), 3u);
        EXPECT_EQ(f.drawn[1].text, "over");
        EXPECT_EQ(f.drawn[2].text, "nested");
    }
    EXPECT_TRUE(frames[1].drawn[2].active);
    EXPECT_TRUE(nestedClicked);
}

// A card's button, added and drawn by the card's callback, lies beneath the bar drawn after it where the
// two overlap: the click there goes to the bar's button, the one on top; elsewhere the card's still clicks.
TEST_F(CoreFrameCycle, ClickGoesToTheWidgetDrawnLastNotToOneACallbackAddedBeneathIt) {
    GuiRect rect{0, 0, 400, 400};
    bool shown = true;
    RegisterWidgetType("Card", [&](WidgetDesc& desc, bool, bool) {
        AddButton("card", true, 0, 0, desc.parentId, GuiRect{10, 200, 100, 100}, kGrey, 0.0f);
    });
    auto screen = [&](GuiFrameResult& f) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        WidgetDesc card = MakeDefaultWidgetDesc("Card", false);
        AddWidget(card);
        f.clicks["bar"] = AddButton("bar", true, 0, 0, 0, GuiRect{0, 250, 400, 50}, kGrey, 0.0f);
    };
    struct Case {
        int x, y;
        const char* hot;
    } cases[] = {{50, 270, "bar"}, {50, 220, "card"}, {200, 270, "bar"}};
    for (const Case& c : cases) {
        const auto frames = driver.runFrames({At(c.x, c.y, true), At(c.x, c.y)}, screen);
        ASSERT_EQ(frames[1].drawn.size(), 3u);
        // Drawn in this order: the card's button, then the bar over it.
        EXPECT_EQ(frames[1].drawn[1].text, "card");
        EXPECT_EQ(frames[1].drawn[2].text, "bar");
        int activeCount = 0;
        for (const auto& d : frames[1].drawn) {
            if (d.active) {
                ++activeCount;
                EXPECT_EQ(d.text, c.hot) << c.x << "," << c.y;
            }
        }
        EXPECT_EQ(activeCount, 1) << c.x << "," << c.y;
        EXPECT_EQ(frames[1].clicks.at("bar"), std::string(c.hot) == "bar") << c.x << "," << c.y;
    }
}

// A panel that takes no input, drawn over a button, hides it from the pointer: a press there lands on the
// window's background. A label (text only) lets the pointer through; a button drawn over the panel takes it.
TEST_F(CoreFrameCycle, APanelDrawnOverAButtonTakesItsClicksAwayAndALabelDoesNot) {
    GuiRect rect{0, 0, 400, 400};
    bool shown = true;
    // The panel needs a registered callback of its own, because SetUp does not cover this type.
    driver.probe("Panel", true);
    auto screen = [&](GuiFrameResult& f) {
        AddWindow("Main", &rect, &shown, 0, kGrey);
        f.clicks["under"] = AddButton("under", true, 0, 0, 0, GuiRect{10, 200, 100, 100}, kGrey, 0.0f);
        WidgetDesc panel = MakeDefaultWidgetDesc("Panel", false);
        panel.rect = GuiRect{0, 250, 400, 50};
        AddWidget(panel);
        AddLabel("label", false, "sans", GuiRect{0, 200, 400, 20}, kGrey, 18);
        f.clicks["over"] = AddButton("over", true, 0, 0, 0, GuiRect{300, 250, 50, 50}, kGrey, 0.0f);
    };
    const uint64_t window = IdOf("Window", "Main");
    struct Case {
        int x, y;
        uint64_t hot;
        const char* clicked; // nullptr: no button clicks
    } cases[] = {
        {50, 270, window, nullptr},                  // the panel covers the button's lower half
        {50, 299, window, nullptr},                  //
        {50, 240, IdOf("Button", "under"), "under"}, // uncovered
        {50, 210, IdOf("Button", "under"), "under"}, // under the label
        {320, 270, IdOf("Button", "over"), "over"},  // drawn over the panel
        {200, 270, window, nullptr},                 // the panel alone
    };
    for (const Case& c : cases) {
        const auto frames = driver.runFrames({At(c.x, c.y, true), At(c.x, c.y)}, screen);
        EXPECT_EQ(frames[0].hotId, c.hot) << c.x << "," << c.y;
        for (const char* button : {"under", "over"}) {
            EXPECT_EQ(frames[1].clicks.at(button), c.clicked != nullptr && std::string(c.clicked) == button)
                << button << " at " << c.x << "," << c.y;
        }
        EXPECT_EQ(frames[1].focusedId, c.hot) << c.x << "," << c.y;
    }
}

// The window added during the frame is still the current parent, so the widget needs no parent id.
// Its callback has to be registered before AddWidget, which draws it on the spot and leaves its
// draw count at 1.
TEST_F(CoreFrameCycle, WidgetAddedAfterTheFrameEndedIsDrawnAtOnce) {
    GuiRect rect{0, 0, 400, 400};
    bool shown = true;
    driver.runFrame(At(20, 20), [&](GuiFrameResult&) { AddWindow("Main", &rect, &shown, 0, kGrey); });
    // After FinishGuiFrame the frame is still open for additions, which draw immediately.
    driver.probe("Late", true);
    WidgetDesc d = MakeDefaultWidgetDesc("Late", false);
    d.rect = GuiRect{5, 5, 10, 10};
    AddWidget(d);
    EXPECT_EQ(GetGuiContext().widgets.back().drawCount, 1u);
    EXPECT_EQ(d.rect, (GuiRect{5, 5, 10, 10})); // the window sits at the origin
}

} // namespace
