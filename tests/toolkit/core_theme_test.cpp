// Theme colours, their text colours and hex form, the type registry, and widget ids.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "gui_frame_driver.h"
#include "toolkit/gui.h"

namespace {

TEST(CoreCrc32, MatchesTheStandardCheckValue) {
    EXPECT_EQ(ComputeCrc32("123456789", 9), 0xCBF43926u);
    // A zero-length input gives 0, so 0 is a value the checksum can really produce.
    // ZeroCrcIsMappedToANonZeroId covers what the id derivation does with it.
    EXPECT_EQ(ComputeCrc32("", 0), 0u);
}

TEST(CoreWidgetIds, DerivedFromTypeTextAndDataUnlessExplicit) {
    // The two ints matter just for their different addresses; their values are not read.
    int a = 0, b = 0;
    WidgetDesc d = MakeDefaultWidgetDesc("CheckBox", true);
    d.text = "Flush";
    d.data = &a;
    char expected[256];
    // The id's key is the type, the text and the data pointer as %p prints it, joined without
    // separators. snprintf returns the length without the terminator, so the NUL byte stays out of
    // the checksum.
    const int n =
        std::snprintf(expected, sizeof(expected), "%s%s%p", "CheckBox", "Flush", static_cast<void*>(&a));
    EXPECT_EQ(DeriveWidgetId(d), ComputeCrc32(expected, size_t(n)));
    WidgetDesc other = d;
    other.data = &b;
    EXPECT_NE(DeriveWidgetId(other), DeriveWidgetId(d));
    // An explicit id wins even though type, text and data are all still set.
    d.id = 42;
    EXPECT_EQ(DeriveWidgetId(d), 42u);
}

// Four bytes that, placed between prefix and suffix, make the CRC-32 of the whole zero: the CRC is
// affine in those 32 bits, so one linear system over GF(2) gives them.
bool ForceZeroCrc(const std::string& prefix, const std::string& suffix, std::string& out) {
    // Places x between the two strings, low byte first. The result loop at the end emits its bytes
    // in the same order, so bit b means the same in both places.
    auto crcWith = [&](uint32_t x) {
        std::string s = prefix;
        for (int i = 0; i < 4; ++i) {
            s.push_back(static_cast<char>((x >> (8 * i)) & 0xFF));
        }
        s += suffix;
        return ComputeCrc32(s.data(), s.size());
    };
    // The constant part of the affine map. XORing it out of crcWith(1u << b) leaves what bit b
    // alone changes.
    const uint32_t base = crcWith(0);
    std::array<uint32_t, 32> cols{}; // column b: the effect of bit b of x
    for (int b = 0; b < 32; ++b) {
        cols[b] = crcWith(1u << b) ^ base;
    }
    // Solve sum(x_b * cols[b]) == base by elimination on rows (bits of the CRC).
    std::array<uint64_t, 32> rows{}; // low 32 bits: coefficients; bit 32: right-hand side
    // Row r is one equation: the XOR of bit r of the chosen columns must equal bit r of base,
    // since cancelling base is what makes the checksum zero.
    for (int r = 0; r < 32; ++r) {
        for (int b = 0; b < 32; ++b) {
            rows[r] |= uint64_t((cols[b] >> r) & 1u) << b;
        }
        rows[r] |= uint64_t((base >> r) & 1u) << 32;
    }
    // Rows above pivotRow already belong to an unknown. A pivotOf entry of -1 marks an unknown
    // without a row, which stays 0 in the solution.
    int pivotRow = 0;
    std::array<int, 32> pivotOf{};
    pivotOf.fill(-1);
    for (int b = 0; b < 32 && pivotRow < 32; ++b) {
        int found = -1;
        for (int r = pivotRow; r < 32; ++r) {
            if ((rows[r] >> b) & 1u) {
                found = r;
                break;
            }
        }
        if (found < 0) {
            continue;
        }
        std::swap(rows[found], rows[pivotRow]);
        // Clears the column above the pivot as well as below it, so each pivot row ends up giving
        // its unknown directly and no back substitution is needed.
        for (int r = 0; r < 32; ++r) {
            if (r != pivotRow && ((rows[r] >> b) & 1u)) {
                rows[r] ^= rows[pivotRow];
            }
        }
        pivotOf[b] = pivotRow++;
    }
    uint32_t x = 0;
    for (int b = 0; b < 32; ++b) {
        if (pivotOf[b] >= 0 && ((rows[pivotOf[b]] >> 32) & 1u)) {
            x |= 1u << b;
        }
    }
    // An inconsistent system would still yield some x, so the result is checked against the real
    // checksum.
    if (crcWith(x) != 0) {
        return false;
    }
    out.clear();
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((x >> (8 * i)) & 0xFF));
    }
    // The key is built from the text as a C string, which a zero byte would cut short. Such a
    // solution is refused, and the caller tries another prefix.
    return out.find('\0') == std::string::npos;
}

TEST(CoreWidgetIds, ZeroCrcIsMappedToANonZeroId) {
    // How %p prints a null pointer depends on the C library, for instance "(nil)" in glibc, so the
    // suffix is taken at run time.
    char nullText[32];
    std::snprintf(nullText, sizeof(nullText), "%p", static_cast<void*>(nullptr));
    std::string text;
    bool forced = false;
    // Another lead letter changes the prefix and with it the four solved bytes, which gives a
    // fresh chance of a solution without a zero byte.
    for (char lead = 'a'; lead <= 'z' && !forced; ++lead) {
        std::string tail;
        if (ForceZeroCrc(std::string("Label") + lead, nullText, tail)) {
            text = std::string(1, lead) + tail;
            forced = true;
        }
    }
    ASSERT_TRUE(forced);
    WidgetDesc d = MakeDefaultWidgetDesc("Label", false);
    d.text = text;
    const std::string formatted = "Label" + text + nullText;
    // Checks the forged text itself first, so that a failure of the next line can be blamed on the
    // mapping and not on the solver. The descriptor's data is left at its default, which the key
    // expects to be null.
    ASSERT_EQ(ComputeCrc32(formatted.data(), formatted.size()), 0u);
    EXPECT_EQ(DeriveWidgetId(d), kZeroCrcWidgetId);

    // Such a widget is an ordinary widget: it can be pressed and focused.
    GuiFrameDriver driver;
    GuiRect rect{0, 0, 200, 200};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(0, 0, 0, 255));
        WidgetDesc w = MakeDefaultWidgetDesc("Label", true);
        w.text = text;
        w.rect = GuiRect{10, 40, 50, 50};
        AddWidget(w);
    };
    driver.probe("Label", true);
    driver.probe("Window", true);
    // The point (20, 50) lies inside the label, which covers x 10 to 60 and y 40 to 90. The window
    // sits at the origin, so relative and screen positions agree.
    GuiFrameInput press;
    press.x = 20;
    press.y = 50;
    press.down = true;
    GuiFrameInput release = press;
    release.down = false;
    const auto frames = driver.runFrames({press, release}, screen);
    // frames[1] is the release frame: the focus taken by the press outlasts the button.
    EXPECT_EQ(frames[1].focusedId, kZeroCrcWidgetId);
}

TEST(CoreTheme, DefaultsAndTheirHexText) {
    GuiFrameDriver driver; // resets the context and the theme
    EXPECT_EQ(GetThemeColorsHex(), "0b6e4f-07a0c3-b5f44a-88075f");
    const auto& text = GetThemeTextColors();
    EXPECT_TRUE(text[0].r == 1.0f && text[1].r == 0.0f && text[2].r == 0.0f && text[3].r == 1.0f);
    // 0x6e, the green byte of the first default colour, is 110; channels are kept as fractions of
    // 255.
    EXPECT_FLOAT_EQ(GetThemeColors()[0].g, 110.0f / 255.0f);
    EXPECT_EQ(GuiContext{}.theme[2].r, GetThemeColors()[2].r); // the fresh context starts on the defaults
}

TEST(CoreTheme, SetColorsComeBackExactlyAndPickReadableText) {
    GuiFrameDriver driver;
    SetThemeColors(ColorTheme{0x000000, 0xFFFFFF, 0x808080, 0x7F7F7F});
    EXPECT_EQ(GetThemeColorsHex(), "000000-ffffff-808080-7f7f7f");
    const auto& text = GetThemeTextColors();
    // Grey 128 has luminance 0.502 (black text), grey 127 has 0.498 (white text).
    EXPECT_EQ(text[0].r, 1.0f);
    EXPECT_EQ(text[1].r, 0.0f);
    EXPECT_EQ(text[2].r, 0.0f);
    EXPECT_EQ(text[3].r, 1.0f);
    // The values include a leading zero digit and a zero red byte, so lost padding or swapped
    // channels would show in the text.
    for (uint32_t v : {0x012345u, 0xFEDCBAu, 0x00FF01u}) {
        SetThemeColors(ColorTheme{v, v, v, v | 0xFF000000u}); // bits above the low 24 are dropped
        char expected[32];
        std::snprintf(expected, sizeof(expected), "%06x-%06x-%06x-%06x", v, v, v, v);
        EXPECT_EQ(GetThemeColorsHex(), expected);
        // The casts truncate instead of rounding, so a channel stored slightly too low would come
        // back one less and fail here.
        EXPECT_EQ(uint32_t(GetThemeColors()[3].r * 255.0f) << 16 |
                      uint32_t(GetThemeColors()[3].g * 255.0f) << 8 |
                      uint32_t(GetThemeColors()[3].b * 255.0f),
                  v);
    }
}

// The results upload reads the hex text on its own thread while the settings window changes the theme.
TEST(CoreTheme, HexTextReadFromAnotherThreadIsNeverTorn) {
    GuiFrameDriver driver;
    const ColorTheme a{0x111111, 0x222222, 0x333333, 0x444444};
    const ColorTheme b{0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD};
    // The third entry is the default theme, which the reader may see before the first
    // SetThemeColors. A mixture such as 111111-bbbbbb-cccccc-dddddd is in none of them and counts
    // as torn.
    const std::set<std::string> allowed{"111111-222222-333333-444444", "aaaaaa-bbbbbb-cccccc-dddddd",
                                        "0b6e4f-07a0c3-b5f44a-88075f"};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (!allowed.count(GetThemeColorsHex())) {
                torn.fetch_add(1);
            }
        }
    });
    // Starts with b, because 0 is even, and swaps the whole theme on each pass.
    for (int i = 0; i < 20000; ++i) {
        SetThemeColors(i % 2 ? a : b);
    }
    // Must come before join, or the reader would loop without end.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(CoreWidgetTypes, SecondRegistrationReplacesTheFirst) {
    GuiFrameDriver driver;
    int first = 0, second = 0;
    RegisterWidgetType("Button", [&](WidgetDesc&, bool, bool) { ++first; });
    GuiRect rect{0, 0, 200, 200};
    bool shown = true;
    auto screen = [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(0, 0, 0, 255));
        AddButton("B", true, 0, 0, 0, GuiRect{0, 40, 10, 10}, nvgRGBA(0, 0, 0, 255), 0.0f);
    };
    driver.probe("Window", true);
    // One frame with the first handler, then two with the second. Counts of 1 and 2 show that the
    // old handler is no longer called and that the new one runs once per frame.
    driver.runFrame(GuiFrameInput{}, screen);
    RegisterWidgetType("Button", [&](WidgetDesc&, bool, bool) { ++second; });
    driver.runFrame(GuiFrameInput{}, screen);
    driver.runFrame(GuiFrameInput{}, screen);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(CoreWidgetTypes, StockRegistrationCoversAllThirteenBuiltInTypes) {
    // Starts from an empty registry, so types registered by earlier tests cannot hide a missing
    // one or appear as extras.
    GetGuiContext() = GuiContext{};
    RegisterStockWidgetTypes();
    std::set<std::string> names;
    for (const auto& entry : GetGuiContext().widgetTypes) {
        // The comparison of names below would accept a type whose handler is empty, so each
        // handler is tested here.
        EXPECT_TRUE(static_cast<bool>(entry.second)) << entry.first;
        names.insert(entry.first);
    }
    const std::set<std::string> expected{"Window",    "Label",      "Image",      "Button",   "Slider",
                                         "EditBox",   "EditBoxNum", "CheckBox",   "DropDown", "TextView",
                                         "GraphView", "SearchBox",  "ThemeColors"};
    EXPECT_EQ(names, expected);
}

TEST(CoreWidgetCalls, FillTheDescriptorsTheirTypesRead) {
    GuiFrameDriver driver;
    for (const char* type : {"Window", "EditBox", "Image", "Button"}) {
        driver.probe(type, true); // recorded, not drawn: this driver has no drawing context
    }
    // The window's origin is added to the positions of its widgets but not to their sizes: the
    // edit box at (1, 2) ends up at (11, 22), still 3 by 4.
    GuiRect rect{10, 20, 400, 400};
    bool shown = true;
    std::string password;
    driver.runFrame(GuiFrameInput{}, [&](GuiFrameResult&) {
        AddWindow("Main", &rect, &shown, 0, nvgRGBA(0, 0, 0, 255));
        AddEditBox("Password", &password, true, GuiRect{1, 2, 3, 4});
        AddImage(7, 0, GuiRect{5, 5, 200, 100}, GuiRect{0, 0, -1, -1});
        // Here x is -1 but the width is 50, so the rectangle is kept as given: the width selects
        // the fallback, not x.
        AddImage(7, 0, GuiRect{5, 5, 200, 100}, GuiRect{-1, 0, 50, 60});
        AddClickableImage(8, 0, GuiRect{0, 0, 30, 30}, 90.0f);
        AddButton("B", false, 0x2716, 0, 0, GuiRect{0, 0, 10, 10}, nvgRGBA(1, 2, 3, 4), 0.1f);
    });
    // The list can still be read after the frame and follows the order of the calls, with the
    // window at index 0.
    const auto& w = GetGuiContext().widgets;
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[1].flags, 1u);
    EXPECT_EQ(w[1].data, &password);
    EXPECT_EQ(w[1].rect, (GuiRect{11, 22, 3, 4}));
    EXPECT_EQ(w[2].imageRect, (GuiRect{5, 5, 200, 100})); // width -1: the widget's own rectangle (relative)
    EXPECT_EQ(w[3].imageRect, (GuiRect{-1, 0, 50, 60}));
    // The last argument of AddClickableImage arrives in value, and the widget is marked for
    // redrawing as well as for input.
    EXPECT_TRUE(w[4].interactive && w[4].redrawAlways);
    EXPECT_EQ(w[4].value, 90.0f);
    // A disabled button is still declared with its icon and value; it just takes no input.
    EXPECT_FALSE(w[5].interactive);
    EXPECT_EQ(w[5].icon, 0x2716);
    EXPECT_EQ(w[5].value, 0.1f);
}

} // namespace
