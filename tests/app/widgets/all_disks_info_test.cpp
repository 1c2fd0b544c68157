// The disk card strip: card places, arrows, scroll limits and the label's alpha as tables; the cards'
// animations, selection, scrolling and the disk-count label through frame scripts with a test clock.
#include "app/app_state.h"
#include "widget_test_support.h"

#include <algorithm>

using namespace widgets_test;

namespace {

TEST(CardRect, PlacesForOneAndFiveDisksAtEachScroll) {
    struct Case {
        int32_t scroll;
        size_t i;
        float x;
    };
    // x = 50 + 260 * (scroll + i).
    const std::vector<Case> cases = {
        {0, 0, 50},   {-1, 0, -210}, {-2, 0, -470}, // one disk
        {0, 4, 1090}, {-1, 4, 830},  {-2, 4, 570},  // the fifth of five
        {0, 2, 570},  {-1, 2, 310},  {-2, 2, 50},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SameRect(CardRect(CardPlace::Selected, c.scroll, c.i), {c.x, 40, 240, 320}))
            << c.scroll << "/" << c.i;
        EXPECT_TRUE(SameRect(CardRect(CardPlace::Other, c.scroll, c.i), {c.x, 165, 240, 195}));
        EXPECT_TRUE(SameRect(CardRect(CardPlace::Entry, c.scroll, c.i), {c.x, 360, 240, 195}));
    }
}

TEST(StripArrowsShown, LeftWhenScrolledRightWhileMoreThanThreeRemain) {
    struct Case {
        size_t disks;
        int32_t scroll;
        bool left, right;
    };
    const std::vector<Case> cases = {
        {0, 0, false, false},  {1, 0, false, false}, {3, 0, false, false},
        {3, -1, false, false}, {4, 0, false, true},  {4, -1, true, false},
        {5, 0, false, true},   {5, -1, true, true},  {5, -2, true, false},
    };
    for (const Case& c : cases) {
        const StripArrows a = StripArrowsShown(c.disks, c.scroll);
        EXPECT_EQ(a.left, c.left) << c.disks << " disks, scroll " << c.scroll;
        EXPECT_EQ(a.right, c.right) << c.disks << " disks, scroll " << c.scroll;
    }
}

TEST(ClampCardScroll, StaysBetweenTheLastFullRowAndZero) {
    const std::vector<std::tuple<int32_t, size_t, int32_t>> cases = {
        {0, 0, 0},   {-2, 0, 0}, {-2, 3, 0},  {-1, 2, 0},  {-2, 5, -2},    {-3, 5, -2},
        {-1, 5, -1}, {1, 5, 0},  {-9, 4, -1}, {-2, 4, -1}, {-100, 10, -7},
    };
    for (const auto& [scroll, disks, want] : cases) {
        EXPECT_EQ(ClampCardScroll(scroll, disks), want) << scroll << " with " << disks;
    }
}

TEST(DiskLabelAlpha, CappedAtOneAndZeroWhenSpent) {
    const std::vector<std::pair<float, float>> cases = {
        {2.0f, 1.0f}, {1.5f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {0.02f, 0.02f}, {0.0f, 0.0f}, {-0.01f, 0.0f}};
    for (const auto& [fade, alpha] : cases) {
        EXPECT_FLOAT_EQ(DiskLabelAlpha(fade), alpha) << fade;
    }
}

TEST(AnimatedCardRect, EasesEachComponentWithTClampedToTheAnimation) {
    CardAnimation a;
    a.from = {50, 320, 240, 195};
    a.to = {310, 40, 240, 320};
    a.start = 10;
    a.duration = 0.2f;
    a.easing = QuadIn;
    EXPECT_TRUE(SameRect(AnimatedCardRect(a, 9), a.from)) << "before the start";
    EXPECT_TRUE(SameRect(AnimatedCardRect(a, 10.1f), {50 + 260 * 0.25f, 250, 240, 195 + 125 * 0.25f}, 0.05f));
    EXPECT_TRUE(SameRect(AnimatedCardRect(a, 10.2f), a.to));
    EXPECT_TRUE(SameRect(AnimatedCardRect(a, 50), a.to)) << "after the end";
    a.easing = Linear;
    EXPECT_TRUE(SameRect(AnimatedCardRect(a, 10.1f), {180, 180, 240, 257.5f}, 0.05f));
    a.duration = 0;
    EXPECT_TRUE(SameRect(AnimatedCardRect(a, 10), a.to)) << "no duration: in place at once";
}

// The strip in a main window at (10, 20), as the main window adds it: (0, 40, 860, 310).
class Strip : public ::testing::Test {
protected:
    void SetUp() override {
        dialog = VolumeDialogState{};
        strip.animations.clear();
        SetClock(now);
        list.arrowImage = 7;
        list.disksLabel = "2 Disks";
    }
    // The clock runs on while a frame is drawn (slowly under the sanitizers): the frame sees `now` plus
    // the time it takes, which frameStart and frameEnd bound.
    FrameWidgets draw(const GuiFrameInput& in = {}) {
        SetClock(now);
        frameStart = SecondsSinceStart();
        FrameWidgets f = h.frame(in, [&](uint64_t parent, FrameWidgets&) {
            std::lock_guard<std::mutex> lock(list.disksMutex); // as the main window adds it
            AddAllDisksInfo(&list, &strip, parent, {0, 40, 860, 310});
        });
        frameEnd = SecondsSinceStart();
        return f;
    }
    // A drawn component lies where the disk's animation put it at some moment of the frame.
    ::testing::AssertionResult DrawnOnAnimation(const GuiRect& drawn, const std::string& disk, size_t k) {
        const CardAnimation& a = strip.animations.at(disk);
        const float lo = std::min(AnimatedCardRect(a, frameStart)[k], AnimatedCardRect(a, frameEnd)[k]);
        const float hi = std::max(AnimatedCardRect(a, frameStart)[k], AnimatedCardRect(a, frameEnd)[k]);
        const float got = drawn[k] - (k == 0 ? 10 : k == 1 ? 20 : 0);
        if (got < lo - 0.01f || got > hi + 0.01f) {
            return ::testing::AssertionFailure() << got << " outside " << lo << " .. " << hi;
        }
        return ::testing::AssertionSuccess();
    }
    // A press frame and a release frame; clickEnd is the latest time either of them saw.
    FrameWidgets click(float x, float y) {
        draw(GuiFrameInput{int32_t(x), int32_t(y), true});
        const float pressEnd = frameEnd;
        FrameWidgets f = draw(GuiFrameInput{int32_t(x), int32_t(y), false});
        clickEnd = std::max(pressEnd, frameEnd);
        return f;
    }
    void advance(double seconds) { now += seconds; }
    // Absolute card rectangles of the frame, in list order.
    static std::vector<GuiRect> Cards(const FrameWidgets& f) {
        std::vector<GuiRect> out;
        for (const WidgetDesc* d : f.all("DiskInfo")) {
            out.push_back(d->rect);
        }
        return out;
    }
    static GuiRect Abs(GuiRect r) {
        r[0] += 10;
        r[1] += 20;
        return r;
    }
    static std::vector<float> ArrowAngles(const FrameWidgets& f) {
        std::vector<float> out;
        for (const WidgetDesc* d : f.all("Image")) {
            out.push_back(d->value);
        }
        return out;
    }
    void disks(size_t n) {
        list.disks.clear();
        for (size_t i = 0; i < n; ++i) {
            list.disks.push_back(MakeDisk("sd" + std::string(1, char('a' + i)), {MakeVolume("v")}));
        }
    }

    double now = 100;
    float clickEnd = 0;
    float frameStart = 0, frameEnd = 0;
    FrameHarness h{10, 20};
    DiskListState list;
    VolumeDialogState dialog;
    VolumeTestChecks checks;
    CardStripState strip{&dialog, &checks};
};

TEST_F(Strip, OneDiskRisesToTheSelectedPlaceAndShowsNoArrow) {
    disks(1);
    EXPECT_TRUE(SameRect(Cards(draw())[0], Abs({50, 360, 240, 195}))) << "met first at the entry place";
    const CardAnimation& a = strip.animations.at("sda");
    EXPECT_TRUE(SameRect(a.from, {50, 360, 240, 195}));
    EXPECT_TRUE(SameRect(a.to, {50, 40, 240, 320}));
    EXPECT_EQ(a.easing, QuadIn);
    EXPECT_FLOAT_EQ(a.duration, 0.2f);
    advance(0.1);
    const GuiRect mid = Cards(draw())[0];
    EXPECT_TRUE(DrawnOnAnimation(mid, "sda", 1)) << "quadratic: about a quarter of the way at half time";
    // The curve the card was drawn on is a quarter of the way at half time; where on it the frame drew
    // the card depends on how long the frame took, which DrawnOnAnimation bounds.
    EXPECT_NEAR(AnimatedCardRect(a, a.start + a.duration / 2)[1], 360 - 320 * 0.25f, 0.5f)
        << "about a quarter of the way";
    advance(1); // well past the end, however long the frames took
    const FrameWidgets f = draw();
    EXPECT_TRUE(SameRect(Cards(f)[0], Abs({50, 40, 240, 320})));
    EXPECT_TRUE(ArrowAngles(f).empty());
}

TEST_F(Strip, CardsOfDisksWithoutNumbersKeepTheirOwnPlaces) {
    disks(3); // every id32 is 0
    draw();
    advance(0.1);
    const std::vector<GuiRect> waiting = Cards(draw());
    EXPECT_LT(waiting[0][1], 20 + 360 - 1) << "the first card rises at once";
    EXPECT_TRUE(SameRect(waiting[1], Abs({310, 360, 240, 195}))) << "the second waits 0.2 s";
    EXPECT_TRUE(SameRect(waiting[2], Abs({570, 360, 240, 195}))) << "the third waits 0.4 s";
    advance(1);
    const std::vector<GuiRect> settled = Cards(draw());
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_TRUE(SameRect(settled[0], Abs({50, 40, 240, 320})));
    EXPECT_TRUE(SameRect(settled[1], Abs({310, 165, 240, 195})));
    EXPECT_TRUE(SameRect(settled[2], Abs({570, 165, 240, 195})));
    EXPECT_EQ(strip.animations.size(), 3u);
}

TEST_F(Strip, NewlyDiscoveredDiskWaitsBelowThenRises) {
    disks(1);
    draw();
    advance(1);
    draw();
    std::vector<Disk> found = list.disks;
    found.push_back(MakeDisk("sdz"));
    found.back().discoveredAt = float(now) + 0.5f; // as discovery stamps it
    Rediscover(list, std::move(found));
    const float heldUntil = list.disks.back().discoveredAt + 0.2f; // the rise's length after it
    const double discovery = now;
    for (const double t : {0.0, 0.3, 0.65}) {
        now = discovery + t;
        const GuiRect card = Cards(draw())[1];
        // Held while the frame is within the hold (the clock runs on while it is drawn).
        if (frameEnd < heldUntil) {
            EXPECT_TRUE(SameRect(card, Abs({310, 360, 240, 195}))) << "held below at " << t;
        }
    }
    now = discovery + 0.75;
    const GuiRect rising = Cards(draw())[1];
    EXPECT_TRUE(DrawnOnAnimation(rising, "sdz", 1));
    const CardAnimation& rise = strip.animations.at("sdz");
    EXPECT_GE(rise.start, float(discovery)) << "the rise starts after the discovery";
    EXPECT_LE(rise.start, frameEnd);
    // A frame drawn well within the rise (every frame but a very slow one) shows the card on its way.
    if (frameStart > rise.start + 0.1f * rise.duration && frameEnd < rise.start + rise.duration) {
        EXPECT_LT(rising[1], 20 + 360 - 1);
        EXPECT_GT(rising[1], 20 + 165 + 1) << "still rising";
    }
    now = discovery + 1.2;
    EXPECT_TRUE(SameRect(Cards(draw())[1], Abs({310, 165, 240, 195})));
}

TEST_F(Strip, ClickOnAnotherCardMovesTheSelectionWithBothCardsAnimating) {
    disks(2);
    draw();
    advance(1);
    draw();
    const float clickedAt = float(now);
    click(10 + 310 + 100, 20 + 165 + 100);
    EXPECT_EQ(list.selectedDisk, 1u);
    for (const auto& [disk, from, to] :
         {std::tuple<std::string, GuiRect, GuiRect>{"sda", {50, 40, 240, 320}, {50, 165, 240, 195}},
          {"sdb", {310, 165, 240, 195}, {310, 40, 240, 320}}}) {
        const CardAnimation& a = strip.animations.at(disk);
        EXPECT_TRUE(SameRect(a.from, from)) << disk;
        EXPECT_TRUE(SameRect(a.to, to)) << disk;
        EXPECT_EQ(a.easing, QuadIn) << disk;
        // Both slides start with the click, in its frames (the clock runs on while they are drawn).
        EXPECT_GE(a.start, clickedAt) << disk;
        EXPECT_LE(a.start, clickEnd) << disk;
    }
    advance(0.1);
    const std::vector<GuiRect> mid = Cards(draw());
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(DrawnOnAnimation(mid[0], "sda", k)) << "the first card shrinks toward y 165";
        EXPECT_TRUE(DrawnOnAnimation(mid[1], "sdb", k)) << "the second grows toward y 40";
    }
    // A frame drawn well within the slides (every frame but a very slow one) shows both cards on their
    // way: a tenth of the slide in, they are more than a pixel from either end.
    const CardAnimation& slide = strip.animations.at("sda");
    if (frameStart > slide.start + 0.1f * slide.duration && frameEnd < slide.start + slide.duration) {
        EXPECT_GT(mid[0][1], 20 + 40 + 1);
        EXPECT_LT(mid[0][1], 20 + 165 - 1);
        EXPECT_GT(mid[1][1], 20 + 40 + 1);
        EXPECT_LT(mid[1][1], 20 + 165 - 1);
    }
    advance(1); // well past the end, however long the frames took
    const std::vector<GuiRect> end = Cards(draw());
    EXPECT_TRUE(SameRect(end[0], Abs({50, 165, 240, 195})));
    EXPECT_TRUE(SameRect(end[1], Abs({310, 40, 240, 320})));
}

TEST_F(Strip, FiveDisksScrollByOneCardPerArrowClick) {
    disks(5);
    draw();
    advance(2);
    FrameWidgets f = draw();
    EXPECT_EQ(ArrowAngles(f), std::vector<float>{180}) << "only the right arrow";
    const WidgetDesc* right = f.find("Image");
    EXPECT_TRUE(SameRect(right->rect, Abs({860 - 40 + 5, 260, 40, 40})));

    click(10 + 840, 20 + 280);
    EXPECT_EQ(list.cardScroll, -1);
    EXPECT_EQ(strip.animations.at("sda").easing, Linear);
    EXPECT_FLOAT_EQ(strip.animations.at("sda").to[0], -210);
    advance(0.1);
    const GuiRect sliding = Cards(draw())[0];
    EXPECT_TRUE(DrawnOnAnimation(sliding, "sda", 0));
    const CardAnimation& slide = strip.animations.at("sda");
    EXPECT_NEAR(AnimatedCardRect(slide, slide.start + slide.duration / 2)[0], 50 - 130, 0.5f)
        << "linear: half of 260 at half time, on the curve the card was drawn on";
    advance(1); // well past the end, however long the frames took
    f = draw();
    EXPECT_TRUE(SameRect(Cards(f)[0], Abs({-210, 40, 240, 320})));
    EXPECT_EQ(ArrowAngles(f), (std::vector<float>{0, 180})) << "both arrows";

    click(10 + 840, 20 + 280);
    EXPECT_EQ(list.cardScroll, -2);
    advance(1);
    EXPECT_EQ(ArrowAngles(draw()), std::vector<float>{0}) << "5 - 2 = 3 cards left: no right arrow";

    click(10 + 10, 20 + 280);
    EXPECT_EQ(list.cardScroll, -1);
}

TEST_F(Strip, ListThatShrinksBringsTheScrollBackToItsCards) {
    disks(5);
    list.cardScroll = -2;
    draw();
    advance(2);
    draw();
    std::vector<Disk> two(list.disks.begin(), list.disks.begin() + 2);
    for (Disk& d : two) {
        d.discoveredAt = float(now) + 0.5f;
    }
    Rediscover(list, std::move(two));
    draw();
    EXPECT_EQ(list.cardScroll, 0);
    advance(2);
    const FrameWidgets f = draw();
    EXPECT_TRUE(SameRect(Cards(f)[0], Abs({50, 40, 240, 320})));
    EXPECT_TRUE(SameRect(Cards(f)[1], Abs({310, 165, 240, 195})));
    EXPECT_TRUE(ArrowAngles(f).empty());
}

TEST_F(Strip, EmptyListDrawsNoCardButTheFadingLabel) {
    list.disksLabel = "0 Disk";
    list.labelFade = 2.0f;
    const FrameWidgets f = draw();
    EXPECT_TRUE(f.all("DiskInfo").empty());
    EXPECT_TRUE(f.all("Image").empty());
    EXPECT_NE(f.find("Label", "0 Disk"), nullptr);
}

// The label's fade is counted in seconds of the application clock: at any frame rate it shows for
// the design's 100 frames at 60 a second (1.67 s), opaque for the first half, its alpha never above 1.
// The clock also runs while a frame is drawn, so each frame is timed by what the clock read around it,
// and a frame that took longer than the step (a busy machine, the sanitizers) puts the next one at the
// clock's own time instead of moving the clock back (which the fade, as the program's clock never goes
// back, would not take back).
TEST_F(Strip, LabelFadesInTheSameTimeAtEveryFrameRate) {
    disks(2);
    for (const double fps : {60.0, 20.0, 5.0}) {
        draw();
        list.labelFade = 2.0f;
        const double shownFrom = frameStart;
        const double shownTo = frameEnd;
        double lastShown = -1;
        double lastOpaque = -1;
        double longestFrame = shownTo - shownFrom;
        for (int frame = 0; frame < 1000; ++frame) {
            now = std::max(now, double(SecondsSinceStart()));
            const FrameWidgets f = draw();
            longestFrame = std::max(longestFrame, double(frameEnd - frameStart));
            const WidgetDesc* label = f.find("Label", "2 Disks");
            if (label == nullptr) {
                break;
            }
            EXPECT_LE(label->textColor.a, 1.0f);
            lastShown = (frameStart + frameEnd) / 2 - (shownFrom + shownTo) / 2;
            if (label->textColor.a >= 1.0f) {
                lastOpaque = lastShown;
            }
            advance(1.0 / fps);
        }
        const double step = 1.0 / fps + longestFrame;
        EXPECT_NEAR(lastShown, 100.0 / 60.0, step + longestFrame + 0.01) << fps << " frames a second";
        EXPECT_NEAR(lastOpaque, 50.0 / 60.0, step + longestFrame + 0.01) << fps << " frames a second";
    }
}

// While the strip is absent (a benchmark runs) the fade does not advance; when the strip returns it
// goes on from where it was.
TEST_F(Strip, LabelFadeWaitsWhileTheStripIsAbsent) {
    disks(2);
    draw();
    list.labelFade = 1.5f;
    draw();
    // Where the fade stands as the strip goes (that frame's own time, however long it took).
    const float before = list.labelFade;
    for (int frame = 0; frame < 20; ++frame) {
        advance(0.5);
        h.frame(GuiFrameInput{}, nullptr); // frames without the strip
    }
    advance(0.5);
    const FrameWidgets f = draw();
    const WidgetDesc* label = f.find("Label", "2 Disks");
    ASSERT_NE(label, nullptr);
    EXPECT_FLOAT_EQ(label->textColor.a, 1.0f);
    EXPECT_NEAR(list.labelFade, before - 0.02f, 0.005f) << "one design frame after the return";
}

TEST_F(Strip, LabelStaysInTheStripsWindowAfterTheVolumeDialogWasShownAndHidden) {
    disks(2);
    list.labelFade = 2.0f;
    draw();
    advance(1);
    draw();
    const GuiRect where = Abs({0, 0.75f * 310, 860, 64});
    auto labelRect = [&](const FrameWidgets& f) -> GuiRect {
        list.labelFade = 2.0f; // keep it showing
        const WidgetDesc* label = f.find("Label", "2 Disks");
        return label ? label->rect : GuiRect{-1, -1, -1, -1};
    };
    EXPECT_TRUE(SameRect(labelRect(draw()), where)) << "before any dialog";

    click(10 + 80 + 50, 20 + 240 + 12); // sda's volume button opens the dialog
    FrameWidgets f = draw();
    ASSERT_NE(f.find("Window", "Volume: v"), nullptr);
    EXPECT_TRUE(SameRect(labelRect(f), where)) << "while the dialog is shown";

    click(250 + 16,
          dialog.volumeDialogRect[1] + 16); // its close button (the dialog grows upward by a long path)
    f = draw();
    ASSERT_EQ(f.find("Window", "Volume: v"), nullptr);
    EXPECT_TRUE(SameRect(labelRect(f), where)) << "after it was hidden";
    const WidgetDesc* main = f.find("Window", "Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(f.find("Label", "2 Disks")->parentId, main->effectiveId);
    for (const WidgetDesc* card : f.all("DiskInfo")) {
        EXPECT_EQ(card->parentId, main->effectiveId) << "cards in the main window too";
    }
}

// A discovery after a mount elsewhere: the same disks, stamped with the time of that discovery.
std::vector<Disk> FoundAgain(const std::vector<Disk>& disks, double now) {
    std::vector<Disk> found = disks;
    for (Disk& d : found) {
        d.discoveredAt = float(now) + 0.5f;
        d.selectedVolume = 0;
    }
    return found;
}

TEST_F(Strip, CardsInTheRowStayInPlaceWhenTheirDisksAreFoundAgain) {
    struct Case {
        const char* what;
        std::function<void(std::vector<Disk>&)> change;
    };
    const Case cases[] = {
        {"the same list (a tmpfs mounted elsewhere)", [](std::vector<Disk>&) {}},
        {"a volume mounted on the first disk",
         [](std::vector<Disk>& d) { d[0].volumes.push_back(MakeVolume("w")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strip.animations.clear();
        list.generation = 1;
        list.labelFade = 0;
        disks(2);
        draw();
        advance(2);
        const std::vector<GuiRect> settled = Cards(draw());
        std::vector<Disk> found = FoundAgain(list.disks, now);
        c.change(found);
        ReplaceDiskList(list, std::move(found));
        for (const double t : {0.0, 0.3, 0.65, 0.8, 1.2}) {
            advance(t == 0.0 ? 0.0 : 0.1);
            const std::vector<GuiRect> cards = Cards(draw());
            ASSERT_EQ(cards.size(), 2u);
            EXPECT_TRUE(SameRect(cards[0], settled[0])) << "no second entry, at " << t;
            EXPECT_TRUE(SameRect(cards[1], settled[1])) << "no second entry, at " << t;
        }
    }
}

TEST_F(Strip, ADiskPluggedInBeforeTheSelectedOneRisesWhileTheOthersMakeRoom) {
    list.generation = 1;
    disks(2);
    draw();
    advance(1);
    draw();
    click(10 + 310 + 100, 20 + 165 + 100); // sdb becomes the selected disk
    advance(1);
    draw();
    std::vector<Disk> found = FoundAgain(list.disks, now);
    Disk stick = MakeDisk("sdx", {MakeVolume("stick")});
    stick.discoveredAt = float(now) + 0.5f;
    found.insert(found.begin(), stick);
    ReplaceDiskList(list, std::move(found));
    EXPECT_EQ(list.selectedDisk, 2u) << "sdb stays the selected disk";
    const double discovery = now;
    now = discovery + 0.3;
    std::vector<GuiRect> cards = Cards(draw());
    EXPECT_TRUE(SameRect(cards[0], Abs({50, 360, 240, 195}))) << "the new card waits below";
    now = discovery + 1.5;
    cards = Cards(draw());
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_TRUE(SameRect(cards[0], Abs({50, 165, 240, 195})));
    EXPECT_TRUE(SameRect(cards[1], Abs({310, 165, 240, 195}))) << "sda moved one place to the right";
    EXPECT_TRUE(SameRect(cards[2], Abs({570, 40, 240, 320}))) << "sdb, still the selected card";
}

TEST_F(Strip, SelectedDiskUnpluggedSelectsTheFirstCardWhichGrows) {
    list.generation = 1;
    disks(3);
    draw();
    advance(1);
    draw();
    click(10 + 570 + 100, 20 + 165 + 100); // sdc
    advance(1);
    draw();
    std::vector<Disk> found = FoundAgain(list.disks, now);
    found.pop_back();
    ReplaceDiskList(list, std::move(found));
    EXPECT_EQ(list.selectedDisk, 0u);
    draw(); // the next frame starts the cards toward their new places
    advance(1);
    const std::vector<GuiRect> cards = Cards(draw());
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_TRUE(SameRect(cards[0], Abs({50, 40, 240, 320})));
    EXPECT_TRUE(SameRect(cards[1], Abs({310, 165, 240, 195})));
}

} // namespace
