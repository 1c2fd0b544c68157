// Bound data of a "TextView" widget, owned by the caller, and the text view's layout functions.
#pragma once
#include "nanovg.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The caller creates it zeroed, sets text and readOnly, and leaves the rest to the view.
struct TextViewState {
    std::string text;
    float lineHeight = 0;         // line height of "sans" at 18, written by every layout
    int32_t caret = 0;            // byte offset into text; -1 = no caret (every frame without the focus)
    int32_t caretLine = 0;        // rows passed before the row of the last hit test
    int32_t lineCount = 0;        // rows of the last layout
    int32_t visibleLines = 0;     // whole rows that fit in the text area
    int32_t firstVisibleLine = 0; // rows scrolled off the top
    bool readOnly = false;        // typed bytes and Backspace are ignored
    bool scrollBarHeld = false;   // the last press on the view started on the scroll-bar strip
};

// The wheel inertia shared by every text view of the process (application thread only).
int32_t& TextViewScrollInertia();

// One laid-out row as byte offsets into the text: the row covers [start, next); [start, contentEnd) is what
// is drawn (leading spaces included, the line ending "\n", "\r", "\r\n" excluded). Rows are contiguous:
// each starts where the previous one ends, and the last one ends at the end of the text.
struct TextViewRow {
    size_t start = 0;
    size_t contentEnd = 0;
    size_t next = 0;
};

// Breaks text (already made displayable) into rows of at most width with the font state in force.
// An indented row is broken to the width left after its indentation, so that nothing runs past the edge.
// No rows for an empty text or when no font is selected.
std::vector<TextViewRow> BreakTextViewRows(NVGcontext* vg, const std::string& text, float width);

// Line height of "sans" at size 18, alignment left|top; 0 when the font is missing.
float TextViewLineHeight(NVGcontext* vg);

// The byte offset under (px, py) given in unscrolled text coordinates, or -1 below the last row or for
// an empty text; writes caretLine. Left of a row gives its start, right of it its end.
int32_t TextViewHitTest(NVGcontext* vg, TextViewState& s, float x, float y, float w, float h, float px,
                        float py);

struct TextViewPoint {
    float x = 0;
    float y = 0;
};

// Lays the text out (and draws it unless measuring), writes lineHeight, lineCount and visibleLines, draws
// the scroll bar when scrollBarWidth > 0, and returns the caret's x and its row's vertical centre in
// unscrolled text coordinates, or (0, 0) when no caret was placed.
TextViewPoint LayoutTextView(NVGcontext* vg, TextViewState& s, bool measureOnly, int scrollState, float x,
                             float y, float w, float h, float scrollBarWidth);

// The keys of one frame for a focused view (1-4 arrows, 127 Backspace, typed bytes inserted).
void TextViewApplyKey(NVGcontext* vg, TextViewState& s, int key, float x, float y, float w, float h);

// Wheel inertia, scroll-bar drag and clamping of one frame (steps after the key and press handling);
// returns the scroll state for the scroll bar: 2 while dragging, else 0.
int TextViewApplyScroll(TextViewState& s, int32_t wheel, bool dragging, float mouseY, float y, float h);

// Scroll-bar painters.
NVGcolor OffsetColor(float delta, NVGcolor c);
NVGcolor TransparentColor(NVGcolor c);
void RoundedBoxPath(NVGcontext* vg, float x, float y, float w, float h, float r0, float r1, float r2,
                    float r3);
void PaintInnerBox(NVGcontext* vg, float x, float y, float w, float h, float r0, float r1, float r2, float r3,
                   NVGcolor top, NVGcolor bottom);
void PaintOutlineBox(NVGcontext* vg, float x, float y, float w, float h, float r0, float r1, float r2,
                     float r3, NVGcolor colour);
void PaintBevelInset(NVGcontext* vg, float x, float y, float w, float h, float r2, float r3);
void ScrollHandleRect(float& x, float& y, float& w, float& h, float offset, float size);
void PaintScrollBar(NVGcontext* vg, int scrollState, float x, float y, float w, float h, float offset,
                    float size);
