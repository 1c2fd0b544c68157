// The text view with real fonts on the recording nanovg backend: rows as byte ranges (indentation, line
// endings, wrapped words, trailing spaces, invalid UTF-8), caret placement and hit testing, keys, wheel
// inertia, the scroll-bar drag, focus and presses through the frame cycle, and a missing font.
#include "gui_frame_driver.h"
#include "recording_nvg.h"
#include "toolkit/gui.h"
#include "toolkit/text_input.h"
#include "toolkit/text_view_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A SMART report is pretty-printed JSON with four-space indentation.
const char* const kReport = "{\n"
                            "    \"device\": {\n"
                            "        \"name\": \"/dev/sda\",\n"
                            "        \"protocol\": \"ATA\"\n"
                            "    },\n"
                            "    \"smart_status\": {\n"
                            "        \"passed\": true\n"
                            "    }\n"
                            "}";

// Gives the expected rows independently of the code under test. It splits at '\n' alone and keeps
// empty pieces, so a text ending in a newline would yield one more entry than the text view has
// rows; the report doesn't end in one, so the counts agree.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        // The last piece has no newline after it and is taken to the end of the text; computing a
        // length from npos would be meaningless there.
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos)
            return out;
        start = nl + 1;
    }
}

// Opens a nanovg frame on a recording backend with real fonts for each test, because breaking rows
// needs glyph widths. The GUI context and the scroll inertia are global, so SetUp resets them to
// keep one test's state out of the next. Tests call the layout functions directly inside the open
// frame, except those that run the frame driver, which cancel it first.
class WidgetsTextView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nvg.context(), nullptr);
        ASSERT_TRUE(nvg.loadFonts()) << "fonts under $VELTRIM_RESOURCES_DIR/assets/fonts";
        GetGuiContext() = GuiContext{};
        TextViewScrollInertia() = 0;
        vg = nvg.context();
        nvgBeginFrame(vg, 860, 620, 1);
    }
    // Cancelling drops whatever was queued; the tests look at recorded draws and need no finished
    // frame.
    void TearDown() override { nvgCancelFrame(vg); }

    std::vector<TextViewRow> Rows(const std::string& text, float width) {
        // Text measuring in nanovg uses the context's current font, size and alignment, so these
        // must be set before the rows are broken.
        nvgFontFace(vg, "sans");
        nvgFontSize(vg, 18);
        nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
        return BreakTextViewRows(vg, text, width);
    }

    // Rows must tile the text: contiguous, in order, ending at its end.
    static void ExpectTiling(const std::string& text, const std::vector<TextViewRow>& rows) {
        ASSERT_FALSE(rows.empty());
        // Holds the offset where the next row has to start. A row shows [start, contentEnd), and
        // [contentEnd, next) is its line end: the first row of "ab\r\ncd" has start 0, contentEnd
        // 2 and next 4.
        size_t at = 0;
        for (const TextViewRow& r : rows) {
            EXPECT_EQ(r.start, at);
            EXPECT_LE(r.start, r.contentEnd);
            EXPECT_LE(r.contentEnd, r.next);
            // Strict, since a row that takes no bytes would mean no progress through the text. An
            // empty line still passes because its newline belongs to it.
            EXPECT_LT(r.start, r.next);
            at = r.next;
        }
        EXPECT_EQ(at, text.size());
    }

    RecordingNvg nvg;
    // Borrowed from the recorder above, which owns the context and must outlive its use.
    NVGcontext* vg = nullptr;
};

TEST_F(WidgetsTextView, IndentedReportRowsKeepTheirIndentationAndDropTheLineEnds) {
    const std::string text = kReport;
    const std::vector<TextViewRow> rows = Rows(text, 600);
    ExpectTiling(text, rows);
    const std::vector<std::string> lines = Lines(text);
    // Stops the test on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(rows.size(), lines.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(text.substr(rows[i].start, rows[i].contentEnd - rows[i].start), lines[i]) << "row " << i;
}

TEST_F(WidgetsTextView, IndentedReportIsDrawnIndentedRowByRow) {
    TextViewState s;
    s.text = kReport;
    // -1 means no caret, so neither a caret nor its row shade is added to the recorded draws.
    s.caret = -1;
    nvg.draws.clear();
    LayoutTextView(vg, s, false, 0, 20, 30, 600, 400, 10);
    EXPECT_EQ(s.lineCount, 9);
    ASSERT_GT(s.lineHeight, 15);
    // The text area loses 8 units at the top and 8 at the bottom, and a partly fitting row isn't
    // counted.
    EXPECT_EQ(s.visibleLines, static_cast<int>((400 - 16) / s.lineHeight));
    std::vector<RecordedDraw> text;
    // Nanovg submits glyphs as triangles, while shapes arrive as fills or strokes, so the kind
    // picks out the text.
    for (const RecordedDraw& d : nvg.draws)
        if (d.kind == RecordedDraw::Triangles)
            text.push_back(d);
    ASSERT_EQ(text.size(), 9u) << "one text batch per row";
    // Each batch ends where its whole line, indentation included, ends: dropping the 4 or 8 leading
    // spaces would end rows 16 or 32 units early.
    nvgFontFace(vg, "sans");
    // Measured again with the same font and size as the rows, as the widget may have left other
    // text settings in the context.
    nvgFontSize(vg, 18);
    // Averaged over four spaces, matching one indentation level of the report.
    const float space = nvgTextBounds(vg, 0, 0, "    ", nullptr, nullptr) / 4;
    ASSERT_GT(space, 2);
    const std::vector<std::string> lines = Lines(kReport);
    for (size_t i = 0; i < text.size(); ++i) {
        float b[4] = {0, 0, 0, 0};
        // The origin is the widget's corner (20, 30) plus the 8 units of padding.
        nvgTextBounds(vg, 28, 38, lines[i].c_str(), nullptr, b);
        // The tolerance of half a space is small enough to notice a single missing one.
        EXPECT_NEAR(text[i].bounds[2], b[2], space / 2) << "row " << i << ": " << lines[i];
        // The left edge is the same for indented rows too, so the spaces are part of the drawn
        // text and not an offset of the row.
        EXPECT_NEAR(text[i].bounds[0], 27, 2) << "row " << i;
    }
    // Rows go down by one line height each.
    EXPECT_NEAR(text[1].bounds[1] - text[0].bounds[1], s.lineHeight, 3);
    // Everything is clipped to the text area.
    EXPECT_FLOAT_EQ(text[0].scissorExtent[0], (600 - 24) / 2.0f);
}

TEST_F(WidgetsTextView, LineEndingsWrappedWordsAndTrailingSpacesMapToBytes) {
    struct Case {
        const char* what;
        std::string text;
        float width;
        std::vector<std::string> contents;
    };
    // CR LF counts as one line end, a lone CR as one too, and a newline at the very end opens no
    // further row. Spaces belong to the row's content wherever they stand, since dropping them
    // would shift the mapping from glyphs to bytes.
    const std::vector<Case> cases = {
        {"CR LF", "ab\r\ncd\r\nef", 600, {"ab", "cd", "ef"}},
        {"lone CR", "ab\rcd", 600, {"ab", "cd"}},
        {"empty lines", "a\n\n\nb", 600, {"a", "", "", "b"}},
        {"trailing newline", "a\nb\n", 600, {"a", "b"}},
        {"leading spaces", "   abc", 600, {"   abc"}},
        {"trailing spaces", "abc   ", 600, {"abc   "}},
        {"spaces only", "    ", 600, {"    "}},
        {"indented blank line", "a\n    \nb", 600, {"a", "    ", "b"}},
    };
    for (const Case& c : cases) {
        const std::vector<TextViewRow> rows = Rows(c.text, c.width);
        ExpectTiling(c.text, rows);
        std::vector<std::string> contents;
        for (const TextViewRow& r : rows)
            contents.push_back(c.text.substr(r.start, r.contentEnd - r.start));
        // Comparing whole lists checks the number of rows along with their contents.
        EXPECT_EQ(contents, c.contents) << c.what;
    }
}

TEST_F(WidgetsTextView, LongWordsBreakMidWordWithoutLosingOrRepeatingBytes) {
    const std::string text = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // There is no space to break at, so a width of 60 forces breaks inside the word.
    const std::vector<TextViewRow> rows = Rows(text, 60);
    ASSERT_GT(rows.size(), 3u);
    ExpectTiling(text, rows);
    std::string joined;
    for (const TextViewRow& r : rows) {
        EXPECT_EQ(r.contentEnd, r.next) << "a broken word has no line end";
        joined += text.substr(r.start, r.next - r.start);
    }
    EXPECT_EQ(joined, text);
}

TEST_F(WidgetsTextView, IndentedRowsWrapInsideTheTextArea) {
    // A long indented line: its glyphs must stay within the width it is broken to.
    const std::string text =
        "        \"model_name\": \"an unusually long model name that has to wrap around\"";
    const float width = 300;
    const std::vector<TextViewRow> rows = Rows(text, width);
    ASSERT_GT(rows.size(), 1u);
    ExpectTiling(text, rows);
    for (const TextViewRow& r : rows) {
        // The end pointer is needed because a row isn't null-terminated. This full width, trailing
        // spaces included, only serves the failure message.
        const float advance =
            nvgTextBounds(vg, 0, 0, text.data() + r.start, text.data() + r.contentEnd, nullptr);
        // Trailing spaces of a wrapped row may overhang; the visible part may not.
        size_t visibleEnd = r.contentEnd;
        // Stops at the row's start, so a row made of spaces ends up with an empty visible part.
        while (visibleEnd > r.start && text[visibleEnd - 1] == ' ')
            --visibleEnd;
        const float visible =
            nvgTextBounds(vg, 0, 0, text.data() + r.start, text.data() + visibleEnd, nullptr);
        // One unit of slack covers rounding in the measured widths.
        EXPECT_LE(visible, width + 1) << text.substr(r.start, r.contentEnd - r.start) << " " << advance;
    }
}

TEST_F(WidgetsTextView, InvalidUtf8HidesOnlyItsOwnBytes) {
    TextViewState s;
    // The literal is split because the hex escape would otherwise take in the 'd', 'e' and 'f'
    // that follow.
    s.text = "abc\xFF"
             "def\nsecond line";
    s.caret = -1;
    nvg.draws.clear();
    LayoutTextView(vg, s, false, 0, 0, 0, 600, 300, 10);
    EXPECT_EQ(s.lineCount, 2);
    int batches = 0;
    // Adds 1 for each text batch, the comparison being converted from bool.
    for (const RecordedDraw& d : nvg.draws)
        batches += d.kind == RecordedDraw::Triangles;
    EXPECT_EQ(batches, 2) << "the row after the bad byte is drawn too";
    // The row with the bad byte is drawn as wide as its display copy with '?'.
    const std::string shown = SanitizeUtf8ForDisplay(s.text);
    EXPECT_EQ(shown.substr(0, 7), "abc?def");
}

TEST_F(WidgetsTextView, HitTestAndCaretPlacementAreInverseForEveryByte) {
    TextViewState s;
    // Adds a CR LF line end and trailing spaces to the report. The text stays plain ASCII, so each
    // byte is a character of its own and can be hit separately.
    s.text = std::string(kReport) + "\r\nlast   ";
    const float x = 10, y = 20, w = 500, h = 300;
    const float lh = TextViewLineHeight(vg);
    ASSERT_GT(lh, 0);
    // Runs up to and including the size, as the caret may also stand after the last byte.
    for (int c = 0; c <= static_cast<int>(s.text.size()); ++c) {
        s.caret = c;
        const TextViewPoint p = LayoutTextView(vg, s, true, 0, x, y, w, h, 0);
        // The widget starts at y = 20, so a placed caret has a positive y, while (0, 0) comes back
        // when nothing was laid out.
        ASSERT_GT(p.y, 0) << "caret " << c << " placed";
        const char at = c < static_cast<int>(s.text.size()) ? s.text[static_cast<size_t>(c)] : '\0';
        if (at == '\n' || at == '\r' || at == '\0')
            continue; // line ends and the end have no glyph of their own to hit
        // One unit to the right of the caret lies inside the glyph that starts there, not on the
        // border with the one before.
        const int32_t hit = TextViewHitTest(vg, s, x, y, w, h, p.x + 1, p.y);
        EXPECT_EQ(hit, c) << "byte " << c << " '" << at << "'";
    }
}

TEST_F(WidgetsTextView, HitTestEdgesOfRows) {
    TextViewState s;
    // Offsets used below: "first" is 0 .. 4 with its newline at 5, the indentation is 6 .. 9,
    // "second" is 10 .. 15 with its newline at 16, and the text ends at 22.
    s.text = "first\n    second\nthird";
    const float x = 0, y = 0, w = 500, h = 300;
    const float lh = TextViewLineHeight(vg);
    struct Case {
        float px, py;
        int32_t offset;
        int32_t caretLine;
    };
    // A y of 8 + lh * (n + 0.5) is the middle of row n below the padding. A hit beside a row snaps
    // to that row's start or end, but below the last row it returns -1, while caretLine still
    // tells which row was pointed at.
    const std::vector<Case> cases = {
        {2, 8 + lh * 0.5f, 0, 0},    // left of the first glyph: row start
        {480, 8 + lh * 0.5f, 5, 0},  // right of "first": before its newline
        {2, 8 + lh * 1.5f, 6, 1},    // left margin of an indented row: its first space
        {480, 8 + lh * 1.5f, 16, 1}, // right of "second"
        {480, 8 + lh * 2.5f, 22, 2}, // right of the last row: the end of the text
        {40, 8 + lh * 3.5f, -1, 3},  // below the last row
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextViewHitTest(vg, s, x, y, w, h, c.px, c.py), c.offset) << c.px << "," << c.py;
        EXPECT_EQ(s.caretLine, c.caretLine) << c.px << "," << c.py;
    }
    s.text.clear();
    // With no text there is no row to hit, so the answer is -1 and not offset 0.
    EXPECT_EQ(TextViewHitTest(vg, s, x, y, w, h, 10, 10), -1);
}

// Keys 1 and 2 move the caret left and right, 3 and 4 up and down, and 127 is backspace. Because
// an empty textAfter stands for an unchanged text, this table can't express a case that deletes
// everything.
struct KeyCase {
    int32_t caret;
    int key;
    bool readOnly;
    int32_t caretAfter;
    std::string textAfter; // empty = unchanged
};

TEST_F(WidgetsTextView, KeysMoveTheCaretAndEditWholeCharacters) {
    const std::string text = "line one\nline two\nline three"; // rows start at 0, 9 and 18; 28 bytes
    // Caret 11 is column 2 of the row starting at 9, so up leads to 2, and down from 2 leads back
    // to 11. Backspace at 5 removes byte 4, the space, giving "lineone". A caret of 100 is first
    // brought back to the end at 28, so typing puts it at 29 and backspace at 27. A caret of -1
    // stays at -1 and blocks editing.
    const std::vector<KeyCase> cases = {
        {0, 1, false, 0, ""},
        {3, 1, false, 2, ""},
        {28, 2, false, 28, ""},
        {27, 2, false, 28, ""},
        {-1, 2, false, -1, ""},
        {-1, 1, false, -1, ""},
        {11, 3, false, 2, ""},  // up keeps the column
        {2, 4, false, 11, ""},  // down keeps the column
        {20, 4, false, 20, ""}, // down from the last row stays
        {2, 3, false, 2, ""},   // up from the first row stays in it
        {5, 127, false, 4, "lineone\nline two\nline three"},
        {5, 127, true, 5, ""},
        {0, 127, false, 0, ""},
        {-1, 127, false, -1, ""},
        {5, 'X', false, 6, "line Xone\nline two\nline three"},
        {5, 'X', true, 5, ""},
        {-1, 'X', false, -1, ""},                                 // no caret: nowhere to type
        {5, 13, false, 6, "line \rone\nline two\nline three"},    // Return is inserted like any byte
        {5, 27, false, 6, "line \x1bone\nline two\nline three"},  // and Esc
        {5, 13, true, 5, ""},                                     // but not into a read-only text
        {5, 10, false, 5, ""},                                    // other control bytes are dropped
        {5, 0xC3, false, 5, ""},                                  // and so is a lone lead byte
        {100, 'X', false, 29, "line one\nline two\nline threeX"}, // caret past a shortened text
        {100, 127, false, 27, "line one\nline two\nline thre"},
        {100, 1, false, 27, ""},
        {0, -1, false, 0, ""},
        {0, 0, false, 0, ""},
    };
    for (const KeyCase& c : cases) {
        // Fresh state per case, since a key changes both the caret and the text.
        TextViewState s;
        s.text = text;
        s.caret = c.caret;
        s.readOnly = c.readOnly;
        TextViewApplyKey(vg, s, c.key, 0, 0, 500, 300);
        EXPECT_EQ(s.caret, c.caretAfter) << "key " << c.key << " at " << c.caret;
        EXPECT_EQ(s.text, c.textAfter.empty() ? text : c.textAfter) << "key " << c.key << " at " << c.caret;
    }
}

TEST_F(WidgetsTextView, CaretKeysStepOverMultiByteCharacters) {
    TextViewState s;
    // "a" is byte 0, the two-byte character takes 1 and 2, and "b" is byte 3. Right from 1 must
    // therefore land on 3 and left must return to 1, as a caret at 2 would split the character.
    s.text = "a\xC3\xA9"
             "b";
    s.caret = 1;
    TextViewApplyKey(vg, s, 2, 0, 0, 500, 300);
    EXPECT_EQ(s.caret, 3);
    TextViewApplyKey(vg, s, 1, 0, 0, 500, 300);
    EXPECT_EQ(s.caret, 1);
    s.caret = 3;
    TextViewApplyKey(vg, s, 127, 0, 0, 500, 300);
    // Backspace at 3 removes both bytes of the character, which moves the caret back by two.
    EXPECT_EQ(s.text, "ab");
    EXPECT_EQ(s.caret, 1);
}

TEST_F(WidgetsTextView, UpAndDownScrollWhenTheCaretLeavesTheShownRows) {
    TextViewState s;
    for (int i = 0; i < 40; ++i)
        s.text += "row " + std::to_string(i) + "\n";
    // Measure once so that visibleLines is known.
    LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 0);
    ASSERT_GT(s.visibleLines, 2);
    // Row 5 is now the first one shown and the caret stands in it, so moving up must pull the view
    // along to row 4.
    s.firstVisibleLine = 5;
    s.caret = static_cast<int32_t>(s.text.find("row 5\n"));
    TextViewApplyKey(vg, s, 3, 0, 0, 400, 200);
    EXPECT_EQ(s.caretLine, 4);
    EXPECT_EQ(s.firstVisibleLine, 4);
    s.firstVisibleLine = 0;
    s.caret = static_cast<int32_t>(s.text.find("row " + std::to_string(s.visibleLines) + "\n"));
    TextViewApplyKey(vg, s, 4, 0, 0, 400, 200);
    EXPECT_EQ(s.caretLine, s.visibleLines + 1);
    EXPECT_EQ(s.firstVisibleLine, 1);
}

struct WheelCase {
    const char* what;
    // The state before the first frame; the largest possible first row is lineCount -
    // visibleLines.
    int32_t lineCount, visibleLines, first;
    std::vector<int32_t> wheel;
    // Needs as many entries as wheel, one expected first row per frame, since the loop uses one
    // index for both.
    std::vector<int32_t> firstAfter;
};

TEST_F(WidgetsTextView, WheelScrollsWithSharedInertia) {
    // A wheel of 3 sets the inertia to -3, and each frame moves the rows by it before it shrinks
    // by one: 10, then 7, 5, 4 and at rest. In the last case wheel 2 gives 20 - 2 = 18, the
    // remaining -1 and a new wheel of 1 make -2 for 16, and the final -1 gives 15. At the ends the
    // row is clamped, with 30 - 10 = 20 the highest, and the inertia still runs out.
    const std::vector<WheelCase> cases = {
        {"wheel up 3", 30, 10, 10, {3, 0, 0, 0}, {7, 5, 4, 4}},
        {"wheel down 3", 30, 10, 0, {-3, 0, 0, 0}, {3, 5, 6, 6}},
        {"clamped at the top", 30, 10, 2, {3, 0, 0}, {0, 0, 0}},
        {"clamped at the bottom", 30, 10, 19, {-2, 0}, {20, 20}},
        {"a new wheel adds to the inertia", 50, 10, 20, {2, 1, 0}, {18, 16, 15}},
    };
    for (const WheelCase& c : cases) {
        TextViewScrollInertia() = 0;
        TextViewState s;
        s.lineCount = c.lineCount;
        s.visibleLines = c.visibleLines;
        s.firstVisibleLine = c.first;
        for (size_t i = 0; i < c.wheel.size(); ++i) {
            // The row counts are set by hand, so no layout is needed. The result 0 tells that the
            // scroll bar isn't being dragged, as opposed to the 2 expected in the drag test.
            EXPECT_EQ(TextViewApplyScroll(s, c.wheel[i], false, 0, 0, 100), 0);
            EXPECT_EQ(s.firstVisibleLine, c.firstAfter[i]) << c.what << " frame " << i;
        }
        EXPECT_EQ(TextViewScrollInertia(), 0) << c.what;
    }
    // A view whose rows all fit does not scroll and leaves the inertia to the others.
    TextViewScrollInertia() = 0;
    TextViewState small;
    small.lineCount = 3;
    small.visibleLines = 10;
    TextViewApplyScroll(small, 3, false, 0, 0, 100);
    EXPECT_EQ(small.firstVisibleLine, 0);
    // The inertia is shared between views, so one that can't scroll passes it on at full strength,
    // without taking a step off.
    EXPECT_EQ(TextViewScrollInertia(), -3);
    TextViewScrollInertia() = 0;
}

TEST_F(WidgetsTextView, ScrollBarDragMapsThePointerOverTheWholeWidget) {
    const float y = 100, h = 200;
    // The pointer's share of the height is scaled to the 20 possible first rows and cut to a whole
    // number: 248 gives 148 / 200 * 20 = 14.8, hence 14. Positions above and below the widget are
    // clamped to 0 and 20.
    const std::vector<std::pair<float, int32_t>> cases = {
        {100, 0}, {300, 20}, {200, 10}, {248, 14}, {500, 20}, {0, 0},
    };
    for (const auto& [mouseY, first] : cases) {
        TextViewScrollInertia() = 0;
        TextViewState s;
        s.lineCount = 30;
        s.visibleLines = 10;
        // 7 is not among the expected results, so a drag that changed nothing would be noticed.
        s.firstVisibleLine = 7;
        EXPECT_EQ(TextViewApplyScroll(s, 0, true, mouseY, y, h), 2);
        EXPECT_EQ(s.firstVisibleLine, first) << mouseY;
    }
    TextViewState flat;
    flat.lineCount = 30;
    flat.visibleLines = 10;
    flat.firstVisibleLine = 7;
    // Dividing by a height of 0 would give no usable row. The drag is still reported as 2, but the
    // position stays.
    EXPECT_EQ(TextViewApplyScroll(flat, 0, true, 50, 0, 0), 2);
    EXPECT_EQ(flat.firstVisibleLine, 7) << "a widget of height 0 keeps its position";
}

TEST_F(WidgetsTextView, CaretAtTheEndSitsAfterTheLastGlyphWithoutRowShade) {
    TextViewState s;
    s.text = "abc";
    s.caret = 3;
    nvg.draws.clear();
    // With the flag false this call draws; the later calls pass true, which gives the caret's
    // place without adding a row shade to the recording.
    const TextViewPoint end = LayoutTextView(vg, s, false, 0, 0, 0, 400, 200, 10);
    s.caret = 2;
    const TextViewPoint inside = LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 10);
    EXPECT_GT(end.x, inside.x);
    // A caret past the end of a text the caller shortened sits at the end.
    s.caret = 1000;
    const TextViewPoint past = LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 10);
    EXPECT_FLOAT_EQ(past.x, end.x);
    EXPECT_FLOAT_EQ(past.y, end.y);
    s.caret = 2;
    int shades = 0;
    // The shade is recognised by its colour, black with alpha 32. The recording covers the layouts
    // since the last clear, and the only drawing one had its caret at the end of the text.
    for (const RecordedDraw& d : nvg.draws)
        shades += d.kind == RecordedDraw::Fill && SameColor(d.innerColor, nvgRGBA(0, 0, 0, 32));
    EXPECT_EQ(shades, 0);
    // Inside the text the row is shaded.
    nvg.draws.clear();
    LayoutTextView(vg, s, false, 0, 0, 0, 400, 200, 10);
    shades = 0;
    for (const RecordedDraw& d : nvg.draws)
        shades += d.kind == RecordedDraw::Fill && SameColor(d.innerColor, nvgRGBA(0, 0, 0, 32));
    EXPECT_EQ(shades, 1);
}

TEST_F(WidgetsTextView, ScrollBarShowsOnlyWhenRowsOverflowWithAMinimumHandle) {
    TextViewState s;
    s.caret = -1;
    s.text = "one\ntwo";
    nvg.draws.clear();
    LayoutTextView(vg, s, false, 0, 0, 0, 400, 200, 10);
    // Taken while two rows fit the view, as the baseline without a scroll bar.
    const size_t fewDraws = nvg.draws.size();
    for (int i = 0; i < 400; ++i)
        s.text += "\nrow";
    nvg.draws.clear();
    LayoutTextView(vg, s, false, 0, 0, 0, 400, 200, 10);
    // The handle: the fill whose gradient starts from "FOCU" darkened by 50 and lightened by 15.
    NVGcolor focu = GetThemeColors()[2];
    NVGcolor top = focu;
    // Nanovg colours are floats from 0 to 1, so the byte steps are divided by 255. The results are
    // limited to that range, as a theme colour near its end would otherwise leave it.
    top.r = std::min(1.0f, focu.r - 50 / 255.0f + 15 / 255.0f);
    top.g = std::min(1.0f, focu.g - 50 / 255.0f + 15 / 255.0f);
    top.b = std::max(0.0f, std::min(1.0f, focu.b - 50 / 255.0f + 15 / 255.0f));
    const RecordedDraw* handle = nullptr;
    for (const RecordedDraw& d : nvg.draws)
        if (d.kind == RecordedDraw::Fill && SameColor(d.innerColor, top, 2 / 255.0f))
            handle = &d;
    ASSERT_NE(handle, nullptr) << "scroll-bar handle drawn";
    EXPECT_GT(nvg.draws.size(), fewDraws);
    const float trackHeight = 200 - 16;
    const float handleHeight = handle->bounds[3] - handle->bounds[1];
    // The track is 184 high, so a tenth is 18.4, less 3 for the inset. In proportion to the few of
    // 402 rows on show, the handle would be only some 5 units high and too small to grab.
    EXPECT_NEAR(handleHeight, trackHeight * 0.1f - 3, 2.5f) << "at least a tenth of the track";
    EXPECT_NEAR(handle->bounds[0], 400 - 18 + 1, 1.5f);
}

TEST_F(WidgetsTextView, PressPlacesTheCaretAndLosingTheFocusRemovesIt) {
    // The driver runs frames of its own on this context, so the one opened by SetUp has to be
    // closed first.
    nvgCancelFrame(vg);
    GuiFrameDriver driver(vg);
    GuiRect windowRect{100, 50, 600, 400};
    bool shown = true;
    TextViewState s;
    s.text = "alpha beta\ngamma";
    s.readOnly = true;
    // Called for each frame, as the widgets are declared anew every time while the caret lives on
    // in s. The window comes first because the text view's rectangle is relative to it.
    const auto declare = [&](GuiFrameResult&) {
        AddWindow("Report", &windowRect, &shown, 0, nvgRGBA(40, 40, 40, 255));
        AddTextView(&s, GuiRect{20, 40, 400, 300});
    };
    const float lh = TextViewLineHeight(vg);
    // Window corner, plus the widget's place in the window, plus 8 of padding: the first glyph
    // starts at (128, 98).
    const int32_t rowX = 100 + 20 + 8, rowY = 50 + 40 + 8;
    GuiFrameInput idle;
    GuiFrameInput pressFirst{rowX + 1, rowY + static_cast<int32_t>(lh / 2), true};
    GuiFrameInput holdFirst = pressFirst;
    GuiFrameInput release{rowX + 1, rowY + static_cast<int32_t>(lh / 2), false};
    // Five line heights down is still inside the widget, which is 300 high, but below its two
    // rows.
    GuiFrameInput pressBelow{rowX + 1, rowY + static_cast<int32_t>(lh * 5), true};
    GuiFrameInput holdBelow = pressBelow;
    // (5, 5) lies outside the window at (100, 50), so this press takes the focus away from the
    // text view.
    GuiFrameInput pressNothing{5, 5, true};
    driver.runFrames({idle, pressFirst, holdFirst, release}, declare);
    EXPECT_EQ(s.caret, 0) << "the press landed on the first glyph";
    // Starts with the pointer far away and the button up, so that the next frame counts as a new
    // press.
    driver.runFrames({{-1000, -1000, false}, pressBelow, holdBelow, release}, declare);
    EXPECT_EQ(s.caret, -1) << "a press below the last row places no caret";
    driver.runFrames({pressFirst, holdFirst, release}, declare);
    EXPECT_EQ(s.caret, 0);
    driver.runFrames({pressNothing, {5, 5, false}}, declare);
    EXPECT_EQ(s.caret, -1) << "no focus, no caret";
    EXPECT_EQ(s.text, "alpha beta\ngamma");
}

// The scroll bar follows the pointer while its button is held, and the frame of the release moves it
// too: when frames are slow the pointer's last motion and the release reach one frame, and the rows must
// stop where the button was let go. Afterwards the pointer moves nothing.
TEST_F(WidgetsTextView, ScrollBarDragEndsWhereTheButtonWasLetGo) {
    nvgCancelFrame(vg);
    GuiFrameDriver driver(vg);
    GuiRect windowRect{100, 50, 600, 400};
    bool shown = true;
    TextViewState s;
    for (int i = 0; i < 60; ++i) {
        s.text += "row " + std::to_string(i) + "\n";
    }
    s.readOnly = true;
    const auto declare = [&](GuiFrameResult&) {
        AddWindow("Report", &windowRect, &shown, 0, nvgRGBA(40, 40, 40, 255));
        AddTextView(&s, GuiRect{20, 40, 400, 300});
    };
    // The bar's x is 13 units inside the widget's right edge. "below" lies 50 units past the
    // bottom edge, so dragging there must stop at the last position.
    const int32_t barX = 100 + 20 + 400 - 13, top = 50 + 40 + 2, below = 50 + 40 + 350;
    // The button goes down on the bar in the second frame and is held in the third; a motion
    // counts as a drag only after such a press.
    driver.runFrames({{-1000, -1000, false}, {barX, top, true}, {barX, top, true}}, declare);
    ASSERT_LT(s.visibleLines, s.lineCount) << "the rows overflow the view";
    // The highest first row, at which the last row is still at the bottom of the view.
    const int32_t last = s.lineCount - s.visibleLines;
    EXPECT_EQ(s.firstVisibleLine, 0);
    driver.runFrames({{barX, below, true}}, declare);
    EXPECT_EQ(s.firstVisibleLine, last) << "held: the rows follow the pointer";
    driver.runFrames({{barX, top, true}}, declare);
    EXPECT_EQ(s.firstVisibleLine, 0);
    driver.runFrames({{barX, below, false}}, declare);
    EXPECT_EQ(s.firstVisibleLine, last) << "the release's own motion was lost";
    driver.runFrames({{barX, top, false}, {barX, top + 100, false}}, declare);
    EXPECT_EQ(s.firstVisibleLine, last) << "released: the pointer drags nothing";
}

TEST_F(WidgetsTextView, EditsOfTheSameLengthAndWidthChangesAreLaidOutAgain) {
    TextViewState s;
    s.caret = -1;
    s.text = "aaaa\nbbbb";
    LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 0);
    EXPECT_EQ(s.lineCount, 2);
    // Replacing the newline keeps the size at 9 bytes, so rows remembered by length alone would be
    // out of date.
    s.text[4] = ' '; // same length, one row now
    LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 0);
    EXPECT_EQ(s.lineCount, 1);
    s.text = "word word word word word word word word";
    LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 0);
    EXPECT_EQ(s.lineCount, 1);
    LayoutTextView(vg, s, true, 0, 0, 0, 100, 200, 0);
    EXPECT_GT(s.lineCount, 2) << "a narrower view wraps";
    // Two views with different texts in the same frame keep their own rows.
    TextViewState other;
    other.caret = -1;
    other.text = "1\n2\n3\n4";
    // The views take turns several times, so rows remembered for one would show up as a wrong
    // count in the other.
    for (int i = 0; i < 3; ++i) {
        LayoutTextView(vg, s, true, 0, 0, 0, 400, 200, 0);
        LayoutTextView(vg, other, true, 0, 0, 0, 400, 200, 0);
        EXPECT_EQ(s.lineCount, 1);
        EXPECT_EQ(other.lineCount, 4);
    }
}

TEST(WidgetsTextViewWithoutFont, LaysOutNothingAndDrawsNoText) {
    // Uses no fixture, because that one insists on loaded fonts.
    RecordingNvg nvg; // no fonts loaded: every font id is -1
    ASSERT_NE(nvg.context(), nullptr);
    nvgBeginFrame(nvg.context(), 400, 300, 1);
    TextViewState s;
    s.text = "some\ntext";
    s.caret = 2;
    const TextViewPoint p = LayoutTextView(nvg.context(), s, false, 0, 0, 0, 400, 300, 10);
    // Without a font there is no line height, and the number of visible lines must come out as 0
    // instead of being divided by it.
    EXPECT_EQ(s.lineHeight, 0);
    EXPECT_EQ(s.lineCount, 0);
    EXPECT_EQ(s.visibleLines, 0);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(TextViewHitTest(nvg.context(), s, 0, 0, 400, 300, 20, 20), -1);
    // Moving down needs rows to move between; with none laid out the call must simply return.
    TextViewApplyKey(nvg.context(), s, 4, 0, 0, 400, 300);
    // Other shapes may still be drawn, so the check is limited to text batches.
    for (const RecordedDraw& d : nvg.draws)
        EXPECT_NE(d.kind, RecordedDraw::Triangles);
    nvgCancelFrame(nvg.context());
}

} // namespace
