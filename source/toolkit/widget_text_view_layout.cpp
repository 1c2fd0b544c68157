// Row breaking, caret placement and hit testing of the "TextView" widget. All positions are byte offsets
// into the text; nanovg's glyph positions are mapped back to bytes through the pointer of each glyph.
#include "toolkit/gui_context.h"
#include "toolkit/text_input.h"
#include "toolkit/text_view_state.h"
#include "toolkit/widget_painters.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxRowGlyphs = 1000;

struct RowGlyphs {
    NVGglyphPosition pos[kMaxRowGlyphs];
    int count = 0;
};

// Leading spaces and tabs of [from, to): nanovg skips them at the start of a line; the view draws them.
size_t SkipIndent(const std::string& t, size_t from, size_t to) {
    while (from < to && (t[from] == ' ' || t[from] == '\t'))
        ++from;
    return from;
}

// Length of the line ending that closes [start, next), 0 when the row was wrapped instead.
size_t LineEndingLength(const std::string& t, size_t start, size_t next) {
    if (next > start + 1 && t[next - 2] == '\r' && t[next - 1] == '\n')
        return 2;
    if (next > start && (t[next - 1] == '\n' || t[next - 1] == '\r'))
        return 1;
    if (next > start + 1 && static_cast<unsigned char>(t[next - 2]) == 0xC2 &&
        static_cast<unsigned char>(t[next - 1]) == 0x85)
        return 2; // NEL
    return 0;
}

int MeasureGlyphs(NVGcontext* vg, const std::string& t, const TextViewRow& row, float x, float y,
                  RowGlyphs& g) {
    g.count = 0;
    if (row.contentEnd > row.start)
        g.count = nvgTextGlyphPositions(vg, x, y, t.data() + row.start, t.data() + row.contentEnd, g.pos,
                                        kMaxRowGlyphs);
    return g.count;
}

size_t GlyphOffset(const std::string& t, const NVGglyphPosition& p) {
    return static_cast<size_t>(p.str - t.data());
}

// x of the caret at byte offset c of a row whose glyphs were measured at rowX.
float CaretX(const std::string& t, const RowGlyphs& g, size_t c, float rowX) {
    if (g.count == 0)
        return rowX;
    for (int j = 0; j < g.count; ++j)
        if (GlyphOffset(t, g.pos[j]) >= c)
            return g.pos[j].x;
    return g.pos[g.count - 1].maxx;
}

// Last caret offset that still belongs to a row: before its line ending; for a wrapped row the start of
// its last character (its end is the next row's start); the end of the text for the last row.
size_t RowLastOffset(const std::string& t, const TextViewRow& row) {
    if (row.next >= t.size() && row.contentEnd == row.next)
        return t.size();
    if (row.contentEnd < row.next)
        return row.contentEnd;
    return std::max(row.start, PreviousCharBoundary(t, row.next));
}

// The rows of a text depend only on its bytes, the width, the context and the font: they are kept for
// the few texts laid out most recently, since a long report would otherwise be broken into rows again in
// every frame (and once more for each arrow key).
struct LayoutCacheEntry {
    std::string text; // the caller's text
    std::string shown;
    std::vector<TextViewRow> rows;
    NVGcontext* vg = nullptr;
    float width = 0;
    float lineHeight = 0;
    int font = -1;
    uint64_t lastUse = 0;
};

struct Layout {
    const std::string& shown;
    const std::vector<TextViewRow>& rows;
};

// Expects the text font to be selected.
Layout CachedLayout(NVGcontext* vg, const std::string& text, float width, float lineHeight) {
    static LayoutCacheEntry entries[4];
    static uint64_t clock = 0;
    const int font = nvgFindFont(vg, "sans");
    ++clock;
    LayoutCacheEntry* oldest = &entries[0];
    for (LayoutCacheEntry& e : entries) {
        if (e.vg == vg && e.width == width && e.lineHeight == lineHeight && e.font == font &&
            e.text == text) {
            e.lastUse = clock;
            return Layout{e.shown, e.rows};
        }
        if (e.lastUse < oldest->lastUse)
            oldest = &e;
    }
    LayoutCacheEntry& e = *oldest;
    e.text = text;
    e.shown = SanitizeUtf8ForDisplay(text);
    e.rows = BreakTextViewRows(vg, e.shown, width);
    e.vg = vg;
    e.width = width;
    e.lineHeight = lineHeight;
    e.font = font;
    e.lastUse = clock;
    return Layout{e.shown, e.rows};
}

void SelectTextFont(NVGcontext* vg) {
    nvgFontFace(vg, "sans");
    nvgFontSize(vg, 18);
    nvgTextAlign(vg, NVG_ALIGN_LEFT | NVG_ALIGN_TOP);
}

} // namespace

int32_t& TextViewScrollInertia() {
    static int32_t inertia = 0;
    return inertia;
}

float TextViewLineHeight(NVGcontext* vg) {
    SelectTextFont(vg);
    float lineh = 0; // nanovg leaves it unwritten when no font is selected
    nvgTextMetrics(vg, nullptr, nullptr, &lineh);
    return std::isfinite(lineh) && lineh > 0 ? lineh : 0.0f;
}

std::vector<TextViewRow> BreakTextViewRows(NVGcontext* vg, const std::string& t, float width) {
    std::vector<TextViewRow> rows;
    float lineh = 0;
    nvgTextMetrics(vg, nullptr, nullptr, &lineh);
    if (t.empty() || !(lineh > 0))
        return rows;
    const char* base = t.data();
    const char* end = base + t.size();
    size_t cursor = 0;
    while (cursor < t.size()) {
        NVGtextRow row{};
        if (nvgTextBreakLines(vg, base + cursor, end, width, &row, 1) == 0)
            break; // only spaces without a line end remain: they join the last row below
        const size_t indentEnd = SkipIndent(t, cursor, static_cast<size_t>(row.start - base));
        if (indentEnd > cursor && row.start != row.end) {
            // nanovg measures the row from its first non-space glyph: when the indentation pushes the row
            // past the width, break again to what is left beside the indentation.
            float bounds[4] = {0, 0, 0, 0};
            const float indent = nvgTextBounds(vg, 0, 0, base + cursor, base + indentEnd, bounds);
            if (indent > 0 && row.width + indent > width && width - indent > 0) {
                NVGtextRow narrower{};
                if (nvgTextBreakLines(vg, base + cursor, end, width - indent, &narrower, 1) == 1)
                    row = narrower;
            }
        }
        size_t next = static_cast<size_t>(row.next - base);
        if (next <= cursor)
            next = NextCharBoundary(t, cursor); // always make progress
        // nanovg ends the row after "\r" and takes the "\n" of "\r\n" for a space of the next row.
        if (next < t.size() && next > 0 && t[next - 1] == '\r' && t[next] == '\n')
            ++next;
        TextViewRow r;
        r.start = cursor;
        r.next = next;
        r.contentEnd = next - LineEndingLength(t, cursor, next);
        rows.push_back(r);
        cursor = next;
    }
    if (cursor < t.size()) {
        // Trailing spaces: nanovg puts them in no row; they belong to the last one.
        if (rows.empty() || rows.back().contentEnd < rows.back().next) {
            rows.push_back(TextViewRow{cursor, t.size(), t.size()});
        } else {
            rows.back().contentEnd = t.size();
            rows.back().next = t.size();
        }
    }
    return rows;
}

int32_t TextViewHitTest(NVGcontext* vg, TextViewState& s, float x, float y, float w, float h, float px,
                        float py) {
    (void)h;
    const float lh = TextViewLineHeight(vg);
    s.caretLine = 0;
    const Layout layout = CachedLayout(vg, s.text, w - 24, lh);
    const std::string& shown = layout.shown;
    const std::vector<TextViewRow>& rows = layout.rows;
    if (rows.empty())
        return -1;
    const float penX = x + 8;
    float penY = y + 8;
    static RowGlyphs glyphs;
    for (const TextViewRow& row : rows) {
        if (penY + lh > py) {
            const int n = MeasureGlyphs(vg, shown, row, penX, penY, glyphs);
            if (n == 0 || px < glyphs.pos[0].x)
                return static_cast<int32_t>(row.start);
            if (px >= glyphs.pos[n - 1].maxx)
                return static_cast<int32_t>(RowLastOffset(shown, row));
            // Each glyph owns the span from its pen position to the next glyph's (the last one to its
            // right edge): a glyph whose ink overhangs its neighbour does not take the neighbour's clicks.
            for (int j = n - 1; j >= 0; --j)
                if (glyphs.pos[j].x <= px)
                    return static_cast<int32_t>(GlyphOffset(shown, glyphs.pos[j]));
            return static_cast<int32_t>(row.start);
        }
        penY += lh;
        s.caretLine += 1;
    }
    return -1;
}

TextViewPoint LayoutTextView(NVGcontext* vg, TextViewState& s, bool measureOnly, int scrollState, float x,
                             float y, float w, float h, float scrollBarWidth) {
    if (!measureOnly)
        PaintEditBoxBase(vg, x, y, w, h, nvgRGBA(255, 255, 255, 32), nvgRGBA(32, 32, 32, 32));
    const float ix = x + 8, iy = y + 8, iw = w - 24, ih = h - 16;
    nvgSave(vg);
    if (!measureOnly)
        nvgScissor(vg, ix, iy, iw, ih);
    s.lineHeight = TextViewLineHeight(vg);
    s.lineCount = 0;
    s.visibleLines = 0;
    if (s.lineHeight > 0 && ih > 0) {
        const float fit = ih / s.lineHeight;
        s.visibleLines = fit < 2e9f ? static_cast<int32_t>(fit) : 2000000000;
    }
    if (s.firstVisibleLine > 0)
        nvgTranslate(vg, 0, -static_cast<float>(s.firstVisibleLine) * s.lineHeight);

    TextViewPoint point;
    bool found = false;
    const Layout layout = CachedLayout(vg, s.text, iw, s.lineHeight);
    const std::string& shown = layout.shown;
    const std::vector<TextViewRow>& rows = layout.rows;
    // A caret of -1 places nothing; one past the end (a text the caller shortened) sits at the end.
    const bool hasCaret = s.caret >= 0;
    const size_t caret = hasCaret ? std::min(static_cast<size_t>(s.caret), shown.size()) : 0;
    const float shownTop = iy + static_cast<float>(s.firstVisibleLine) * s.lineHeight;
    const float shownBottom = iy + static_cast<float>(s.firstVisibleLine + s.visibleLines + 1) * s.lineHeight;
    const int alpha = CaretBlinkAlpha(GetGuiTime());
    static RowGlyphs glyphs;
    float rowY = iy;
    for (size_t r = 0; r < rows.size(); ++r) {
        const TextViewRow& row = rows[r];
        if (!measureOnly && rowY >= shownTop && rowY < shownBottom && row.contentEnd > row.start) {
            nvgFillColor(vg, nvgRGBA(255, 255, 255, 255));
            nvgText(vg, ix, rowY, shown.data() + row.start, shown.data() + row.contentEnd);
        }
        const bool lastRow = r + 1 == rows.size();
        if (!found && hasCaret && (caret < row.next || (lastRow && caret >= row.start))) {
            MeasureGlyphs(vg, shown, row, ix, rowY, glyphs);
            const float cx = CaretX(shown, glyphs, caret, ix);
            const bool atTextEnd = caret == shown.size();
            if (!measureOnly) {
                if (!atTextEnd) {
                    nvgBeginPath(vg);
                    nvgRect(vg, ix, rowY, iw, s.lineHeight);
                    nvgFillColor(vg, nvgRGBA(0, 0, 0, 32));
                    nvgFill(vg);
                }
                nvgBeginPath(vg);
                nvgRect(vg, cx, rowY, 1, s.lineHeight);
                nvgFillColor(vg, nvgRGBA(255, 192, 0, static_cast<unsigned char>(alpha)));
                nvgFill(vg);
            }
            point = TextViewPoint{cx, rowY + s.lineHeight / 2};
            found = true;
        }
        s.lineCount += 1;
        rowY += s.lineHeight;
    }
    nvgRestore(vg);

    if (scrollBarWidth > 0 && s.lineCount > s.visibleLines) {
        const float offset =
            static_cast<float>(s.firstVisibleLine) / static_cast<float>(s.lineCount - s.visibleLines);
        const float size =
            std::max(static_cast<float>(s.visibleLines) / static_cast<float>(s.lineCount), 0.1f);
        PaintScrollBar(vg, scrollState, ix + iw + 8 - scrollBarWidth, iy, scrollBarWidth, ih, offset, size);
    }
    return point;
}

void TextViewApplyKey(NVGcontext* vg, TextViewState& s, int k, float x, float y, float w, float h) {
    if (k <= 0)
        return;
    const size_t len = s.text.size();
    // A caret beyond a text that the caller shortened is brought back to its end first.
    if (s.caret > 0 && static_cast<size_t>(s.caret) > len)
        s.caret = static_cast<int32_t>(len);
    if (k == 1) {
        if (s.caret > 0)
            s.caret = static_cast<int32_t>(PreviousCharBoundary(s.text, static_cast<size_t>(s.caret)));
    } else if (k == 2) {
        if (!s.text.empty() && s.caret >= 0 && len > static_cast<size_t>(s.caret))
            s.caret = static_cast<int32_t>(NextCharBoundary(s.text, static_cast<size_t>(s.caret)));
    } else if (k == 3 || k == 4) {
        if (s.text.empty())
            return;
        const TextViewPoint p = LayoutTextView(vg, s, true, 0, x, y, w, h, 0);
        const int32_t c = TextViewHitTest(vg, s, x, y, w, h, p.x + 5, k == 3 ? p.y - 15 : p.y + 15);
        if (c >= 0)
            s.caret = c;
        if (k == 3 && s.caretLine < s.firstVisibleLine)
            s.firstVisibleLine -= 1;
        if (k == 4 && s.caretLine > s.firstVisibleLine + s.visibleLines)
            s.firstVisibleLine += 1;
    } else if (k == 127) {
        if (!s.readOnly && !s.text.empty() && s.caret > 0) {
            const size_t at = PreviousCharBoundary(s.text, static_cast<size_t>(s.caret));
            s.text.erase(at, static_cast<size_t>(s.caret) - at);
            s.caret = static_cast<int32_t>(at);
        }
    } else if (IsTypedTextByte(k)) {
        // No caret (-1): nowhere to type.
        if (!s.readOnly && s.caret >= 0 && len < static_cast<size_t>(INT32_MAX)) {
            s.text.insert(static_cast<size_t>(s.caret), 1, static_cast<char>(k));
            s.caret += 1;
        }
    }
}

int TextViewApplyScroll(TextViewState& s, int32_t wheel, bool dragging, float mouseY, float y, float h) {
    int32_t& inertia = TextViewScrollInertia();
    if (wheel != 0)
        inertia -= wheel;
    if (inertia != 0 && s.visibleLines < s.lineCount) {
        s.firstVisibleLine += inertia;
        inertia += inertia > 0 ? -1 : 1;
    }
    int scrollState = 0;
    const int32_t maxFirst = std::max(0, s.lineCount - s.visibleLines);
    if (dragging) {
        if (h > 0) {
            const float f = static_cast<float>(s.lineCount - s.visibleLines) * ((mouseY - y) / h);
            s.firstVisibleLine =
                f <= 0 ? 0 : (f >= static_cast<float>(maxFirst) ? maxFirst : static_cast<int32_t>(f));
        }
        scrollState = 2;
    }
    s.firstVisibleLine = std::clamp(s.firstVisibleLine, 0, maxFirst);
    return scrollState;
}
