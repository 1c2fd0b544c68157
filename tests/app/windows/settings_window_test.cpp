// The settings window through the frame driver: scales with their check marks, the window size asked
// for (the headless window layer records it), the theme arrows, and the web pages.
#include "app/windows/windows.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/app_clock.h"

#include "entry/window_headless.h"
#include "windows_test_support.h"

using namespace windows_test;

namespace {

constexpr float kW = 860, kH = 620;
// 250 and 120 for a view of 860 by 620. Clicks and expected places are given relative to this
// corner.
constexpr float kX = kW / 2 - 180, kY = kH / 2 - 190; // the window at its first showing
constexpr int32_t kCheck = 0x2713;

const ColorTheme kThemeA{0x112233, 0x445566, 0x778899, 0xAABBCC};
const ColorTheme kThemeB{0x010203, 0x040506, 0x070809, 0x0A0B0C};
const ColorTheme kThemeC{0xF00000, 0x00F000, 0x0000F0, 0x808080};

// Members are destroyed in reverse order, so state and its settings saver go before the
// environment overrides, and the temporary directory goes last.
class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_.str("config"));
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        // The test's own directory comes first, so a script placed there is found before a system
        // program of the same name.
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string() + ":/usr/bin:/bin");
        host_ = std::make_unique<ScopedEnv>("VELTRIM_RESULTS_HOST", "results.example.org");
        // The record is kept outside the fixture, so calls from an earlier test could still be in
        // it.
        entry::headless::clearRecordedCalls();
    }
    void useThreeThemes(int32_t index) {
        state.colorThemes = {kThemeA, kThemeB, kThemeC};
        state.colorThemeValues = {"112233-445566-778899-AABBCC", "010203-040506-070809-0A0B0C",
                                  "F00000-00F000-0000F0-808080"};
        // One name fewer than themes, on purpose: index 2 is a valid theme without a name, which
        // the label test needs.
        state.colorThemeNames = {"First", "Second"};
        state.colorThemeIndex = index;
    }
    void draw() { DrawSettingsWindow(state, &shown, kW, kH); }
    FrameWidgets idle() {
        return harness.idle([&] { draw(); });
    }
    // Takes a point relative to the window's corner, so it hits the right widget only while the
    // window stands where it first showed.
    FrameWidgets click(float x, float y) {
        return harness.click(kX + x, kY + y, [&] { draw(); });
    }
    // The settings file once its write, which runs off the frame's thread, has ended.
    nlohmann::json savedSettings() const {
        // The limit keeps a write that never ends from hanging the test run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (state.settingsSaver.busy() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Without exceptions, a missing or broken file gives a value that is not an object.
        // Callers assert is_object() first, because value() throws on anything else.
        return nlohmann::json::parse(ReadFile(dir_.path() / "config" / "veltrim" / "settings.json"), nullptr,
                                     false);
    }
    // The scale buttons' check marks in drawing order.
    static std::vector<bool> Marks(const FrameWidgets& f) {
        std::vector<bool> marks;
        for (const char* text : {"Small", "Normal", "Big"}) {
            const WidgetDesc* b = f.find("Button", text);
            // A button that was not drawn counts as unmarked, so the result has three entries in
            // any case.
            marks.push_back(b != nullptr && b->icon == kCheck);
        }
        return marks;
    }
    // The theme's name label: the label that is not the version text.
    static const WidgetDesc* ThemeLabel(const FrameWidgets& f) {
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Label" && d.text != GetVersionText()) {
                return &d;
            }
        }
        return nullptr;
    }
    // The pointers lead into f.drawn, so the frame must outlive them. Callers that use an arrow or
    // a label afterwards keep the frame in a variable.
    std::vector<const WidgetDesc*> Arrows(const FrameWidgets& f) {
        std::vector<const WidgetDesc*> arrows;
        for (const WidgetDesc& d : f.drawn) {
            if (d.typeName == "Image" && d.interactive) {
                arrows.push_back(&d);
            }
        }
        return arrows;
    }

    TempDir dir_;
    fs::path bin_;
    std::unique_ptr<ScopedEnv> config_, path_, host_;
    FrameHarness harness;
    AppState state;
    bool shown = true;
};

// Scales other than the three offered still mark a button: 0.5 marks Small and 2.0 marks Big.
TEST_F(SettingsWindow, CheckMarkFollowsTheScale) {
    struct Case {
        float scale;
        std::vector<bool> marks;
    };
    for (const Case& c : {Case{0.75f, {true, false, false}}, Case{0.5f, {true, false, false}},
                          Case{1.0f, {false, true, false}}, Case{1.5f, {false, false, true}},
                          Case{2.0f, {false, false, true}}}) {
        state.guiScale = c.scale;
        EXPECT_EQ(Marks(idle()), c.marks) << c.scale;
    }
}

TEST_F(SettingsWindow, ScaleButtonsSetTheScaleSkipAFrameResizeAndSave) {
    // Starting at Small makes each step a real change: 0.75 to 1.5, back to 0.75, then to 1.0.
    state.guiScale = 0.75f;
    struct Case {
        const char* button;
        float x;
        float scale;
        const char* resize;
    };
    // The sizes asked for are the 860 by 620 view times the scale: 1.5 gives 1290 by 930, and 0.75
    // gives 645 by 465.
    const Case cases[] = {
        {"Big", 240, 1.5f, "resizeWindow 0 1290 930"},
        {"Small", 20, 0.75f, "resizeWindow 0 645 465"},
        {"Normal", 130, 1.0f, "resizeWindow 0 860 620"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a resize found below belongs to this click.
        entry::headless::clearRecordedCalls();
        state.skipFrames = 0;
        click(c.x + 50, 115);
        EXPECT_EQ(state.guiScale, c.scale) << c.button;
        EXPECT_EQ(state.skipFrames, 1) << c.button;
        const std::vector<std::string> calls = entry::headless::recordedCalls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.resize), calls.end()) << c.button;
        const nlohmann::json saved = savedSettings();
        ASSERT_TRUE(saved.is_object()) << c.button;
        // The default 0.0 is none of the tested scales, so a missing key fails. Comparing exactly
        // is sound because 0.75, 1.0 and 1.5 have exact binary values.
        EXPECT_EQ(saved.value("GUIScale", 0.0), c.scale) << c.button;
    }
}

TEST_F(SettingsWindow, ClickFrameDrawsTheLaterButtonsWithTheNewMarks) {
    state.guiScale = 1.5f;
    // The mark of each button is decided just before it is added: Small's own mark was decided before
    // its click was seen, Normal and Big already show the new scale.
    EXPECT_EQ(Marks(click(70, 115)), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Marks(idle()), (std::vector<bool>{true, false, false}));
}

TEST_F(SettingsWindow, ThemeArrowsWrapAndApplyTheTheme) {
    useThreeThemes(2);
    const FrameWidgets first = idle();
    ASSERT_EQ(Arrows(first).size(), 2u);
    EXPECT_EQ(Arrows(first)[0]->value, 0.0f);
    EXPECT_EQ(Arrows(first)[1]->value, 180.0f);

    struct Step {
        const char* arrow;
        float x;
        int32_t index;
        ColorTheme theme;
    };
    // Each step starts from the index the one before left, so their order matters: 2, then 0 by
    // wrapping, 2 by wrapping back, 1, and 2 again. The arrows are hit 13 inside their corners at
    // x 35 and 299, y 232.
    const Step steps[] = {
        {"next from the last", 299 + 13, 0, kThemeA},
        {"previous from the first", 35 + 13, 2, kThemeC},
        {"previous", 35 + 13, 1, kThemeB},
        {"next", 299 + 13, 2, kThemeC},
    };
    for (const Step& s : steps) {
        click(s.x, 232 + 13);
        EXPECT_EQ(state.colorThemeIndex, s.index) << s.arrow;
        EXPECT_EQ(LoadThemeColors(), s.theme) << s.arrow;
        const nlohmann::json saved = savedSettings();
        ASSERT_TRUE(saved.is_object()) << s.arrow;
        // The default -9 differs from each expected index, so a missing key cannot pass.
        EXPECT_EQ(saved.value("ColorThemeIndex", -9), s.index) << s.arrow;
    }
}

TEST_F(SettingsWindow, ThemeLabelIsTheNameElseTheRawTextNeverOutOfRange) {
    struct Case {
        int32_t index;
        std::string label; // empty: no name label
    };
    // With three themes and two names, index 2 falls back to the theme's raw text, while -1 and 7
    // lie outside the list and give no label.
    for (const Case& c : {Case{0, "First"}, Case{1, "Second"}, Case{2, "F00000-00F000-0000F0-808080"},
                          Case{-1, ""}, Case{7, ""}}) {
        useThreeThemes(c.index);
        const FrameWidgets f = idle();
        const WidgetDesc* label = ThemeLabel(f);
        if (c.label.empty()) {
            EXPECT_EQ(label, nullptr) << c.index;
        } else {
            ASSERT_NE(label, nullptr) << c.index;
            EXPECT_EQ(label->text, c.label);
            EXPECT_TRUE(label->centred);
            EXPECT_EQ(label->fontFace, "sans-bold");
        }
        EXPECT_EQ(Arrows(f).size(), 2u) << "the arrows lead out of any index: " << c.index;
    }
}

// The version text fills the band between the title bar (30 high) and the scale buttons (at y 100),
// centred, in the accent colour, with themes or without.
TEST_F(SettingsWindow, VersionTextStandsAboveTheScaleButtons) {
    for (bool themes : {true, false}) {
        SCOPED_TRACE(themes ? "three themes" : "no theme");
        if (themes) {
            useThreeThemes(0);
        } else {
            // The state is shared by both passes, so the three themes of the first must be taken
            // out again.
            state.colorThemes.clear();
            state.colorThemeValues.clear();
            state.colorThemeNames.clear();
            state.colorThemeIndex = -1;
        }
        const FrameWidgets f = idle();
        // With themes the second label is the name of theme 0; without them only the version text
        // remains.
        ASSERT_EQ(f.count("Label"), themes ? 2 : 1);
        const WidgetDesc* version = f.find("Label", GetVersionText());
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(std::string(version->text), "Brennova Veltrim v1.0.8");
        EXPECT_TRUE(version->centred);
        EXPECT_EQ(version->fontFace, "sans");
        EXPECT_EQ(version->fontSize, 18);
        const GuiRect& r = version->rect; // x, y, w, h
        EXPECT_GE(r[1], kY + 30);
        EXPECT_LE(r[1] + r[3], kY + 100);
        // 250 + 180 is 430, the middle of the 860 wide view.
        EXPECT_FLOAT_EQ(r[0] + r[2] / 2, kX + 180) << "centred in the window";
        const NVGcolor accent = GetThemeColors()[1];
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(version->textColor.rgba[i], accent.rgba[i]);
        }
    }
}

TEST_F(SettingsWindow, ArrowsFromNoChosenThemeGoToTheLastOrTheFirst) {
    useThreeThemes(-1);
    click(35 + 13, 232 + 13);
    EXPECT_EQ(state.colorThemeIndex, 2);
    // The first click left index 2, from which next would reach 0 by wrapping. Only starting again
    // at -1 shows that the arrow leads out of no choice.
    useThreeThemes(-1);
    click(299 + 13, 232 + 13);
    EXPECT_EQ(state.colorThemeIndex, 0);
}

TEST_F(SettingsWindow, WithoutThemesNoLabelNorArrows) {
    // Text and name are present while colorThemes stays empty, so neither may bring up a label or
    // arrows by itself.
    state.colorThemeValues = {"not-a-theme"};
    state.colorThemeNames = {"Broken"};
    state.colorThemeIndex = 0; // points at nothing: the list of valid themes is empty
    const FrameWidgets f = idle();
    EXPECT_EQ(ThemeLabel(f), nullptr);
    EXPECT_TRUE(Arrows(f).empty());
    EXPECT_TRUE(f.has("ThemeColors"));
    EXPECT_TRUE(f.has("Button", "Credits"));
}

TEST_F(SettingsWindow, CreditsAndFeedbackOpenTheSitesPages) {
    const std::string args = dir_.str("args");
    // The script appends one line per argument, so the file shows both clicks in order and would
    // show an extra argument too.
    WriteScript(bin_ / "xdg-open", "printf '%s\\n' \"$@\" >> '" + args + "'\n");
    click(170, 305);
    // The script runs as its own process, so its output is waited for. Waiting before the second
    // click also keeps the two lines in order.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(args).empty(); }));
    click(170, 345);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(args).find("feedback") != std::string::npos; }));
    EXPECT_EQ(ReadFile(args), "https://results.example.org/credits\nhttps://results.example.org/feedback\n");
}

TEST(ThemeIndexTest, ArrowsWrapAndLeadOutOfNoTheme) {
    struct Case {
        int32_t index;
        size_t count;
        int32_t previous;
        int32_t next;
    };
    // An index outside the list counts as no choice: 5 of 3 gives 2 for previous and 0 for next,
    // just as -1 does. A single theme leads back to itself, and an empty list gives -1 both ways,
    // even from index 0.
    const Case cases[] = {
        {0, 3, 2, 1}, {1, 3, 0, 2}, {2, 3, 1, 0},    {-1, 3, 2, 0},
        {5, 3, 2, 0}, {0, 1, 0, 0}, {-1, 0, -1, -1}, {0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreviousThemeIndex(c.index, c.count), c.previous) << c.index << " of " << c.count;
        EXPECT_EQ(NextThemeIndex(c.index, c.count), c.next) << c.index << " of " << c.count;
    }
}

} // namespace
