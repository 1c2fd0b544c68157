// The settings file: theme texts, the loader's messages and choices, the user's file beside the shipped
// default, and the written text.
#include "app/settings.h"

#include <grp.h>

#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/settings_saver.h"
#include "core_test_support.h"
#include "test_mounts.h"
#include "throttled_writes.h"
#include "toolkit/theme.h"
#include "toolkit/theme_store.h"

namespace {

using core_test::Lines;
using core_test::ReadText;
using core_test::TempFolder;
using core_test::WriteText;

// --- Theme texts ---------------------------------------------------------------------------------------

TEST(ParseThemeValues, GroupsAsStrtoulReadsThem) {
    struct Row {
        const char* text;
        bool valid;
        std::vector<uint32_t> values; // what was appended (also when invalid)
    };
    const std::vector<uint32_t> part = {0x0B6E4F, 0x07A0C3, 0xB5F44A, 0x88075F};
    const Row rows[] = {
        {"0B6E4F-07A0C3-B5F44A-88075F", true, part},
        {"-0B6E4F--07A0C3-B5F44A---88075F-", true, part}, // empty groups are skipped
        {"0x0B6E4F-0X07A0C3-+B5F44A- \t88075F", true, part},
        {"b5f44a-B5F44A-0-ffffff", true, {0xB5F44A, 0xB5F44A, 0, 0xFFFFFF}},
        {"12QQ-1-2-3", true, {0x12, 1, 2, 3}},            // the number ends at the first other character
        {"0x-1-2-3", true, {0, 1, 2, 3}},                 // strtoul reads the 0 of a lone "0x"
        {"1FFFFFFFF-1-2-3", true, {0xFFFFFFFF, 1, 2, 3}}, // cut to its low 32 bits
        {"0B6E4F-07A0C3-B5F44A", false, {0x0B6E4F, 0x07A0C3, 0xB5F44A}},
        {"1-2-3-4-5", false, {1, 2, 3, 4, 5}},
        {"XYZ-1-2-3", false, {}},
        {"1-2-3-XYZ", false, {1, 2, 3}},
        {"+-1-2-3", false, {}},                        // a sign without digits
        {" -1-2-3", false, {}},                        // blanks only
        {"1-2-3-FFFFFFFFFFFFFFFFF", false, {1, 2, 3}}, // beyond 64 bits
        {"", false, {}},
        {"----", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<uint32_t> values;
        EXPECT_EQ(ParseThemeValues(row.text, values), row.valid);
        EXPECT_EQ(values, row.values);
    }
}

// --- The loader's messages and choices ----------------------------------------------------------------

struct Applied {
    bool json = false;
    std::vector<std::string> lines;
};

Applied Apply(AppState& state, const std::string& text) {
    testing::internal::CaptureStdout();
    Applied a;
    a.json = ApplySettingsText(state, text);
    a.lines = Lines(testing::internal::GetCapturedStdout());
    return a;
}

const char* const kThreeThemes =
    R"("ColorThemeValues": ["0B6E4F-07A0C3-B5F44A-88075F", "111111-222222-333333-444444",
                                     "0xAAAAAA-0xBBBBBB-0xCCCCCC-0xDDDDDD"])";

const char* const kTooDeep = "settings.json nests lists or objects more than 64 levels deep";

TEST(ApplySettingsText, MessagesAndChosenValues) {
    const std::string added[3] = {"Added color theme: 0b6e4f 07a0c3 b5f44a 88075f",
                                  "Added color theme: 111111 222222 333333 444444",
                                  "Added color theme: aaaaaa bbbbbb cccccc dddddd"};
    struct Row {
        std::string text;
        bool json;
        std::vector<std::string> lines;
        size_t themes;
        int32_t index;
        float scale;
    };
    const std::string three = kThreeThemes;
    const Row rows[] = {
        {"{" + three + R"(, "ColorThemeIndex": 1.9, "GUIScale": 0.75})",
         true,
         {added[0], added[1], added[2]},
         3,
         1,
         0.75f},
        {"{" + three + R"(, "ColorThemeIndex": 2})", true, {added[0], added[1], added[2]}, 3, 2, 1.0f},
        // An index that names no theme is reported, and the first theme is in force.
        {"{" + three + R"(, "ColorThemeIndex": -1})",
         true,
         {added[0], added[1], added[2], "Invalid ColorThemeIndex!"},
         3,
         0,
         1.0f},
        {"{" + three + R"(, "ColorThemeIndex": 3})",
         true,
         {added[0], added[1], added[2], "Invalid ColorThemeIndex!"},
         3,
         0,
         1.0f},
        {"{" + three + R"(, "ColorThemeIndex": "1"})",
         true,
         {added[0], added[1], added[2], "ColorThemeIndex must be a number!"},
         3,
         0,
         1.0f},
        {"{" + three + "}", true, {added[0], added[1], added[2]}, 3, 0, 1.0f},
        {R"({"ColorThemeIndex": 0})", true, {"Invalid ColorThemeIndex!"}, 0, -1, 1.0f},
        {R"({"ColorThemeValues": "0B6E4F-07A0C3-B5F44A-88075F"})",
         true,
         {"ColorThemes must be an array!"},
         0,
         -1,
         1.0f},
        {R"({"ColorThemeValues": [7, "1-2-3", "1-2-3-4"]})",
         true,
         {"Theme values must be a string!", "Theme values must be in XXXX-XXXX-XXXX-XXXX format!",
          "Added color theme: 000001 000002 000003 000004"},
         1,
         0,
         1.0f},
        {R"({"GUIScale": "big"})", true, {"GUIScale must be a number!"}, 0, -1, 1.0f},
        {R"({"GUIScale": 1.5})", true, {}, 0, -1, 1.5f},
        {R"({"GUIScale": 3})", true, {}, 0, -1, 3.0f},
        {R"({"GUIScale": 0.5})", true, {}, 0, -1, 0.5f},
        // Scales that would divide by zero or overflow the window size are replaced by 1.0.
        {R"({"GUIScale": 0})", true, {"GUIScale 0 is outside 0.5 to 3: using 1.0"}, 0, -1, 1.0f},
        {R"({"GUIScale": -2})", true, {"GUIScale -2 is outside 0.5 to 3: using 1.0"}, 0, -1, 1.0f},
        {R"({"GUIScale": 0.49})", true, {"GUIScale 0.49 is outside 0.5 to 3: using 1.0"}, 0, -1, 1.0f},
        {R"({"GUIScale": 1e300})", true, {"GUIScale 1e+300 is outside 0.5 to 3: using 1.0"}, 0, -1, 1.0f},
        {R"([1, 2, {"GUIScale": 2}])", true, {}, 0, -1, 1.0f}, // not an object: nothing is read
        {R"("text")", true, {}, 0, -1, 1.0f},
        {"{", false, {"settings.json is corrupted!"}, 0, -1, 1.0f},
        {"", false, {"settings.json is corrupted!"}, 0, -1, 1.0f},
        {"\xff\xfe{}", false, {"settings.json is corrupted!"}, 0, -1, 1.0f},
        // Nesting: as deep as 64 levels is read; deeper is no settings file (and would exhaust the
        // stack when the document is copied or written).
        {std::string(64, '[') + std::string(64, ']'), true, {}, 0, -1, 1.0f},
        {"{\"a\": " + std::string(63, '[') + std::string(63, ']') + R"(, "GUIScale": 1.5})",
         true,
         {},
         0,
         -1,
         1.5f},
        {std::string(65, '[') + std::string(65, ']'),
         false,
         {kTooDeep, "settings.json is corrupted!"},
         0,
         -1,
         1.0f},
        {std::string(100000, '[') + std::string(100000, ']'),
         false,
         {kTooDeep, "settings.json is corrupted!"},
         0,
         -1,
         1.0f},
        {R"({"GUIScale": 1.5, "x": )" + std::string(100000, '['),
         false,
         {kTooDeep, "settings.json is corrupted!"},
         0,
         -1,
         1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 80));
        AppState state;
        const Applied a = Apply(state, row.text);
        EXPECT_EQ(a.json, row.json);
        EXPECT_EQ(a.lines, row.lines);
        EXPECT_EQ(state.colorThemes.size(), row.themes);
        EXPECT_EQ(state.colorThemeIndex, row.index);
        EXPECT_FLOAT_EQ(state.guiScale, row.scale);
        if (row.index >= 0) {
            EXPECT_EQ(LoadThemeColors(), state.colorThemes[size_t(row.index)]);
        }
    }
    SetThemeColors(kDefaultColorTheme);
}

TEST(ApplySettingsText, EveryTextIsKeptAndOnlyValidOnesBecomeThemes) {
    AppState state;
    Apply(state, R"({"ColorThemeValues": ["nonsense", "1-2-3-4", 5, "5-6-7-8"],
                     "ColorThemeNames": ["Bad", 3, "One", "Two"], "ColorThemeIndex": 1})");
    EXPECT_EQ(state.colorThemeValues, (std::vector<std::string>{"nonsense", "1-2-3-4", "5-6-7-8"}));
    EXPECT_EQ(state.colorThemeNames, (std::vector<std::string>{"Bad", "One", "Two"}));
    ASSERT_EQ(state.colorThemes.size(), 2u);
    EXPECT_EQ(state.colorThemes[1], (ColorTheme{5, 6, 7, 8}));
    EXPECT_EQ(state.colorThemeIndex, 1);
    EXPECT_TRUE(state.settingsJson.is_object());
    SetThemeColors(kDefaultColorTheme);
}

TEST(ColorThemeLabel, NamesStayWithTheirThemesWhenAnInvalidTextComesFirst) {
    AppState state;
    Apply(state, R"({"ColorThemeValues": ["XYZ-1-2-3", "1-2-3-4", "5-6-7-8", "9-A-B-C"],
                     "ColorThemeNames": ["Broken", "First", "Second"]})");
    ASSERT_EQ(state.colorThemes.size(), 3u);
    struct Row {
        int32_t index;
        std::string label;
    };
    const Row rows[] = {
        {0, "First"}, {1, "Second"}, {2, "9-A-B-C"}, // no name beside its text: the raw text
        {-1, ""},     {3, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(ColorThemeLabel(state, row.index), row.label);
    }
    SetThemeColors(kDefaultColorTheme);
}

// --- The written text ---------------------------------------------------------------------------------

TEST(SettingsText, WithoutASettingsFile) {
    AppState state;
    EXPECT_EQ(SettingsText(state), "{\n"
                                   "    \"ColorThemeIndex\": -1,\n"
                                   "    \"ColorThemeNames\": [],\n"
                                   "    \"ColorThemeValues\": [],\n"
                                   "    \"GUIScale\": 1.0\n"
                                   "}");
}

TEST(SettingsText, ScalesAndTextsAreWrittenAsRead) {
    for (const float scale : {0.75f, 1.5f}) {
        AppState state;
        state.guiScale = scale;
        state.colorThemeValues = {"bad", "1-2-3-4"};
        state.colorThemeNames = {"Grüne"};
        state.colorThemeIndex = 0;
        const std::string text = SettingsText(state);
        EXPECT_NE(text.find(scale == 0.75f ? "\"GUIScale\": 0.75\n" : "\"GUIScale\": 1.5\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("        \"bad\",\n        \"1-2-3-4\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\"Grüne\""), std::string::npos) << text; // not escaped
    }
}

TEST(SettingsText, AScaleLoweredToFitTheScreenIsWrittenAsAsked) {
    AppState state;
    state.guiScale = 1.5f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(FitGuiScaleToScreen(state, 1024, 768));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(SettingsText(state).find("\"GUIScale\": 1.5\n"), std::string::npos) << SettingsText(state);
    // A scale that fits replaces the asked one.
    state.guiScale = 0.75f;
    EXPECT_FALSE(FitGuiScaleToScreen(state, 1024, 768));
    EXPECT_NE(SettingsText(state).find("\"GUIScale\": 0.75\n"), std::string::npos) << SettingsText(state);
}

TEST(SettingsText, TheShippedDefaultComesBackAsItWas) {
    const std::string shipped =
        ReadText((core_test::ResourcesDir() / "assets/config/settings.json").string());
    ASSERT_FALSE(shipped.empty());
    AppState state;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ApplySettingsText(state, shipped));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nlohmann::json::parse(SettingsText(state)), nlohmann::json::parse(shipped));
    // The first shipped theme is the toolkit's own default theme.
    ASSERT_FALSE(state.colorThemes.empty());
    EXPECT_EQ(state.colorThemes[0], kDefaultColorTheme);
    SetThemeColors(kDefaultColorTheme);
}

// --- The user's file and the shipped default ------------------------------------------------------------

class SettingsFiles : public ::testing::Test {
protected:
    SettingsFiles() : dir("settings") { LayOut(dir); }
    ~SettingsFiles() override { SetThemeColors(kDefaultColorTheme); }

    // The shipped file and the user's (empty) settings folder in `where`.
    void LayOut(const TempFolder& where) {
        user = where.file("config/veltrim/settings.json");
        shipped = where.file("shipped.json");
        WriteText(shipped, R"({"ColorThemeValues": ["1-2-3-4"], "ColorThemeNames": ["Shipped"],
                               "ColorThemeIndex": 0, "GUIScale": 1.5})");
        std::filesystem::create_directories(where.path() / "config/veltrim");
    }

    std::vector<std::string> Load(AppState& state) {
        testing::internal::CaptureStdout();
        LoadSettingsFrom(state, user, shipped);
        return Lines(testing::internal::GetCapturedStdout());
    }

    TempFolder dir;
    std::string user;
    std::string shipped;
};

TEST_F(SettingsFiles, WithoutAUserFileTheShippedDefaultIsReadAndNothingIsWritten) {
    AppState state;
    Load(state);
    EXPECT_FLOAT_EQ(state.guiScale, 1.5f);
    EXPECT_EQ(state.colorThemeNames, (std::vector<std::string>{"Shipped"}));
    EXPECT_FALSE(std::filesystem::exists(user));
}

TEST_F(SettingsFiles, WithNeitherFileTheDefaultsHold) {
    std::filesystem::remove(shipped);
    AppState state;
    EXPECT_EQ(Load(state), (std::vector<std::string>{"settings.json not found!"}));
    EXPECT_FLOAT_EQ(state.guiScale, 1.0f);
    EXPECT_TRUE(state.colorThemes.empty());
    EXPECT_EQ(state.colorThemeIndex, -1);
    EXPECT_FALSE(std::filesystem::exists(user));
}

TEST_F(SettingsFiles, TheUsersFileWinsOverTheShippedOne) {
    WriteText(user, R"({"GUIScale": 0.75, "ColorThemeValues": ["5-6-7-8"], "ColorThemeNames": ["Mine"]})");
    AppState state;
    EXPECT_EQ(Load(state), (std::vector<std::string>{"Added color theme: 000005 000006 000007 000008"}));
    EXPECT_FLOAT_EQ(state.guiScale, 0.75f);
    EXPECT_EQ(state.colorThemeNames, (std::vector<std::string>{"Mine"}));
    EXPECT_EQ(state.colorThemeIndex, 0);
}

// Valid JSON that names no usable theme: the shipped themes are offered, in force and written by the
// next save, and the file's other settings stay.
TEST_F(SettingsFiles, AUserFileWithoutAUsableThemeTakesTheShippedThemes) {
    const std::string fallback = "settings.json holds no usable color theme: the shipped themes are used.";
    const std::string added = "Added color theme: 000001 000002 000003 000004";
    struct Row {
        std::string text;
        std::vector<std::string> lines;
        float scale;
    };
    const Row rows[] = {
        {R"({"GUIScale": 0.75})", {fallback, added}, 0.75f},
        {"[]", {fallback, added}, 1.0f},
        {"null", {fallback, added}, 1.0f},
        {R"({"ColorThemeValues": {"a": "1-2-3-4"}, "ColorThemeNames": ["Mine"]})",
         {"ColorThemes must be an array!", fallback, added},
         1.0f},
        {R"({"ColorThemeValues": [1, 2], "ColorThemeIndex": 0})",
         {"Theme values must be a string!", "Theme values must be a string!", "Invalid ColorThemeIndex!",
          fallback, added},
         1.0f},
        {R"({"ColorThemeValues": ["XYZ"], "GUIScale": 1.5})",
         {"Theme values must be in XXXX-XXXX-XXXX-XXXX format!", fallback, added},
         1.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        WriteText(user, row.text);
        AppState state;
        SetThemeColors(kDefaultColorTheme);
        EXPECT_EQ(Load(state), row.lines);
        EXPECT_FLOAT_EQ(state.guiScale, row.scale);
        EXPECT_EQ(state.colorThemeNames, (std::vector<std::string>{"Shipped"}));
        ASSERT_EQ(state.colorThemes.size(), 1u);
        EXPECT_EQ(state.colorThemeIndex, 0);
        EXPECT_EQ(ColorThemeLabel(state, 0), "Shipped");
        EXPECT_EQ(LoadThemeColors(), (ColorTheme{1, 2, 3, 4}));
        // Reading alone writes nothing; the next save writes the shipped themes with the file's scale.
        EXPECT_EQ(ReadText(user), row.text);
        ASSERT_TRUE(SaveSettingsTo(state, user));
        const auto written = nlohmann::json::parse(ReadText(user));
        EXPECT_EQ(written["ColorThemeValues"], nlohmann::json::array({"1-2-3-4"}));
        EXPECT_EQ(written["ColorThemeNames"], nlohmann::json::array({"Shipped"}));
        EXPECT_EQ(written["ColorThemeIndex"], 0);
        EXPECT_EQ(written["GUIScale"], double(row.scale));
    }
}

TEST_F(SettingsFiles, AUserFileWithWrongTypesIsReportedAndKept) {
    const std::string text = R"({"GUIScale": "big", "ColorThemeValues": {}, "ColorThemeIndex": null})";
    WriteText(user, text);
    AppState state;
    EXPECT_EQ(Load(state), (std::vector<std::string>{
                               "ColorThemes must be an array!", "ColorThemeIndex must be a number!",
                               "GUIScale must be a number!",
                               "settings.json holds no usable color theme: the shipped themes are used.",
                               "Added color theme: 000001 000002 000003 000004"}));
    EXPECT_FLOAT_EQ(state.guiScale, 1.0f);
    EXPECT_EQ(ReadText(user), text);
    EXPECT_FALSE(std::filesystem::exists(user + ".bad"));
}

TEST_F(SettingsFiles, AnUnusableUserFileIsKeptAsideAndTheDefaultsAreWritten) {
    struct Row {
        const char* what;
        std::string text;
        std::string firstLine;
        bool fifo = false; // a FIFO in the file's place, which nothing writes into
    };
    const Row rows[] = {
        {"a FIFO", "", user + " is not a settings file (it is not a regular file)", true},
        {"100,000 nested lists", std::string(100000, '[') + std::string(100000, ']'), kTooDeep},
        {"empty", "", "settings.json is corrupted!"},
        {"not JSON", "GUIScale = 2", "settings.json is corrupted!"},
        {"cut short", R"({"GUIScale": 0.75, "ColorThemeValues": ["1-2)", "settings.json is corrupted!"},
        {"huge", "[" + std::string(2u << 20, ' ') + "]",
         user + " is not a settings file (it holds 2097154 bytes, "
                "more than 1048576)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(user + ".bad");
        if (row.fifo) {
            ASSERT_EQ(::mkfifo(user.c_str(), 0600), 0);
        } else {
            WriteText(user, row.text);
        }
        AppState state;
        const std::vector<std::string> lines = Load(state);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], row.firstLine);
        const std::string aside = "The unusable settings file was kept as " + user +
                                  ".bad; the default settings "
                                  "are used.";
        EXPECT_NE(std::find(lines.begin(), lines.end(), aside), lines.end());
        // The user's file is kept as it was, and the shipped settings are in force and written.
        if (row.fifo) {
            EXPECT_TRUE(std::filesystem::is_fifo(user + ".bad"));
        } else {
            EXPECT_EQ(ReadText(user + ".bad"), row.text);
        }
        EXPECT_FLOAT_EQ(state.guiScale, 1.5f);
        EXPECT_EQ(state.colorThemeNames, (std::vector<std::string>{"Shipped"}));
        const auto written = nlohmann::json::parse(ReadText(user), nullptr, false);
        ASSERT_TRUE(written.is_object()) << ReadText(user);
        EXPECT_EQ(written["GUIScale"], 1.5);
        EXPECT_EQ(written["ColorThemeNames"], nlohmann::json::array({"Shipped"}));
    }
}

TEST_F(SettingsFiles, AnUnusableUserFileThatCannotBeMovedIsNotOverwritten) {
    WriteText(user, "{ broken");
    // A folder with something in it where the kept copy would go: the rename fails.
    std::filesystem::create_directories(user + ".bad/inside");
    AppState state;
    const std::vector<std::string> lines = Load(state);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("The unusable settings file " + user + " could not be kept aside (", 0), 0u)
        << lines[1];
    EXPECT_EQ(ReadText(user), "{ broken");
    EXPECT_FLOAT_EQ(state.guiScale, 1.5f); // the shipped settings serve this run
    // Nor does a later change write over the only copy.
    state.guiScale = 0.75f;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveSettingsTo(state, user));
    EXPECT_FALSE(SaveSettingsTo(state, user));
    EXPECT_EQ(Lines(testing::internal::GetCapturedStdout()),
              std::vector<std::string>{user + " could not be read, so it is not written over: settings "
                                              "changes last until the program ends."});
    EXPECT_EQ(ReadText(user), "{ broken");
}

TEST_F(SettingsFiles, AnUnreadableUserFileIsLeftAloneAndTheShippedDefaultServes) {
    // A folder where the file should be: it cannot be read, and it is not the program's to move.
    std::filesystem::create_directories(user);
    AppState state;
    const std::vector<std::string> lines = Load(state);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], user + " could not be read: it is a folder");
    EXPECT_EQ(lines[1], "Added color theme: 000001 000002 000003 000004");
    EXPECT_FLOAT_EQ(state.guiScale, 1.5f);
    EXPECT_TRUE(std::filesystem::is_directory(user));
    EXPECT_FALSE(std::filesystem::exists(user + ".bad"));
}

// The user's file belongs to root with mode 0600 (left by a run under sudo) in the user's own folder,
// which lets the user replace it. The loading and saving run as the user nobody.
TEST_F(SettingsFiles, AFileTheUserCannotReadIsNeverWrittenOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file that the user nobody cannot read";
    }
    // Both files where the user nobody can reach them, wherever the build tree lies.
    TempFolder reachable("settings-nobody", TempFolder::Reach::AllUsers);
    LayOut(reachable);
    const std::string text = R"({"GUIScale": 0.75, "ColorThemeValues": ["5-6-7-8"]})";
    WriteText(user, text);
    ASSERT_EQ(::chmod(user.c_str(), 0600), 0);
    const std::string folder = std::filesystem::path(user).parent_path().string();
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        AppState state;
        LoadSettingsFrom(state, user, shipped);
        // The change of scale and then of theme, as the Settings window makes them.
        state.guiScale = 1.0f;
        const bool first = SaveSettingsTo(state, user);
        state.colorThemeIndex = 0;
        const bool second = SaveSettingsTo(state, user);
        std::fflush(stdout);
        ::_exit((first ? 1 : 0) | (second ? 2 : 0) | (state.guiScale == 1.0f ? 0 : 4));
    }
    ::close(out[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    EXPECT_EQ(Lines(printed), (std::vector<std::string>{
                                  user + " could not be read: Permission denied",
                                  "Added color theme: 000001 000002 000003 000004",
                                  user + " could not be read, so it is not written over: settings changes "
                                         "last until the program ends.",
                              }));
    // Root's file is as it was, and nothing else was made beside it.
    EXPECT_EQ(ReadText(user), text);
    struct stat st {};
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFiles, SavingMakesTheFoldersAndRoundTrips) {
    const std::string deep = dir.file("a/b/c/settings.json");
    AppState state;
    state.guiScale = 0.75f;
    state.colorThemeValues = {"1-2-3-4", "5-6-7-8"};
    state.colorThemeNames = {"One", "Two"};
    ASSERT_TRUE(SaveSettingsTo(state, deep));
    AppState again;
    testing::internal::CaptureStdout();
    LoadSettingsFrom(again, deep, shipped);
    testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(again.guiScale, 0.75f);
    EXPECT_EQ(again.colorThemeValues, state.colorThemeValues);
    EXPECT_EQ(again.colorThemeNames, state.colorThemeNames);
    // Saving again replaces the file whole; no temporary file stays behind.
    state.colorThemeValues.clear();
    ASSERT_TRUE(SaveSettingsTo(state, deep));
    EXPECT_EQ(ReadText(deep), SettingsText(state));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() / "a/b/c")) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsFiles, SavingWhereNoFolderCanBeMadeFails) {
    WriteText(dir.file("plain"), "x");
    core_test::TraceCatcher traces;
    AppState state;
    EXPECT_FALSE(SaveSettingsTo(state, dir.file("plain/veltrim/settings.json")));
    EXPECT_NE(traces.text().find("Failed to make the settings folder"), std::string::npos) << traces.text();
    EXPECT_FALSE(SaveSettingsTo(state, ""));
}

// --- Saves off the frame's thread ----------------------------------------------------------------------

// Waits (a generous deadline that only ends a hung test) until the saver has nothing under way.
bool WaitUntilSaved(const SettingsSaver& saver) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (saver.busy() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !saver.busy();
}

// While the disk holds the write of the settings file (its writes throttled to a crawl, as a run on the
// same volume or a failing disk holds them), asking for saves never waits on it; once it answers, the one
// under way ends and only the newest text asked for meanwhile follows.
TEST(SettingsSaver, WhileTheDiskHoldsAWriteOnlyTheNewestTextIsWrittenNext) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the settings folder is an ext4 image on a loop device";
    }
    TempFolder dir("settings-held");
    vt_test_support::TestMount volume(vt_test_support::TestMount::Kind::LoopExt4, dir.path());
    if (!volume.ok()) {
        GTEST_SKIP() << volume.why();
    }
    const std::string path = (dir.path() / "loop" / "veltrim" / "settings.json").string();
    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "loop").c_str(), &st), 0);
    vt_test_support::ThrottledWrites held(st.st_dev, 64); // one 4 KiB block takes a minute
    if (!held.why.empty()) {
        GTEST_SKIP() << held.why;
    }
    ASSERT_TRUE(held.hold(getpid()));

    SettingsSaver saver;
    saver.save(path, "text 1");
    // Held: a thread waits in the kernel at two looks 100 ms apart (a moment's wait, as a folder's lookup
    // takes, is not the held write).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool heldByTheDisk = false;
    while (!heldByTheDisk && std::chrono::steady_clock::now() < until) {
        if (vt_test_support::ThreadsWaitingOnTheDisk(getpid()) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            heldByTheDisk = vt_test_support::ThreadsWaitingOnTheDisk(getpid()) > 0;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    for (int i = 2; i <= 10; ++i) {
        saver.save(path, "text " + std::to_string(i));
    }
    const uint64_t endedWhileHeld = saver.ended();
    const bool busyWhileHeld = saver.busy();
    held.lift();
    ASSERT_TRUE(WaitUntilSaved(saver));
    EXPECT_TRUE(heldByTheDisk) << "the first write was never held by the disk";
    EXPECT_EQ(endedWhileHeld, 0u) << "a save ended while the disk held the first";
    EXPECT_TRUE(busyWhileHeld);
    EXPECT_EQ(saver.ended(), 2u) << "the first text and then the newest only";
    EXPECT_EQ(saver.failure(), "");
    EXPECT_EQ(ReadText(path), "text 10");
}

// A save that fails keeps its reason for the screen until a later save succeeds; a user file that could
// not be read at start is never written, and says so in the same place.
TEST_F(SettingsFiles, AFailedSaveKeepsItsReasonForTheScreen) {
    SettingsSaver saver;
    std::filesystem::create_directories(user); // a folder where the file goes
    saver.save(user, "{}");
    ASSERT_TRUE(WaitUntilSaved(saver));
    EXPECT_EQ(saver.failure(), "a folder has that name");
    std::filesystem::remove(user);
    saver.save(user, "{}");
    ASSERT_TRUE(WaitUntilSaved(saver));
    EXPECT_EQ(saver.failure(), "");
    EXPECT_EQ(ReadText(user), "{}");

    AppState state;
    state.settingsFileKept = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SaveSettings(state));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(SettingsSaveFailure(state),
              "the settings file could not be read, so changes last until the program ends");
}

TEST(UserSettingsPath, FollowsTheConfigFolderConvention) {
    struct Row {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string path;
    };
    const Row rows[] = {
        {"/srv/conf", "/home/ada", "/srv/conf/veltrim/settings.json"},
        {std::nullopt, "/home/ada", "/home/ada/.config/veltrim/settings.json"},
        {"", "/home/ada", "/home/ada/.config/veltrim/settings.json"},
        {"relative/conf", "/home/ada", "/home/ada/.config/veltrim/settings.json"}, // not absolute: ignored
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        core_test::ScopedEnv xdg("XDG_CONFIG_HOME", row.xdg);
        core_test::ScopedEnv home("HOME", row.home);
        EXPECT_EQ(UserSettingsPath(), row.path);
    }
    EXPECT_EQ(ShippedSettingsPath(), "assets/config/settings.json");
}

} // namespace
