// The statistics overlay (debug flag BGFX_DEBUG_STATS): lines of text in a small bitmap font of our own,
// drawn over the top-left corner of the back buffer on a dark band, as the rendering library's debug text
// is. The font and the layout are plain functions; DebugTextGl draws them with OpenGL on the render thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bgfx/render_status.h"

namespace bgfx {

// Glyphs of 5 by 7 pixels for the printable ASCII characters 32 to 126; others draw as '?'.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
// A glyph's seven rows from the top, bit 4 the leftmost pixel.
const uint8_t* glyphRows(char c);

// Each glyph sits in a cell of 6 by 9 pixels (a column and two rows of space), scaled up by kTextScale.
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 9;
constexpr int kTextScale = 2;

// One solid rectangle of the overlay, in back-buffer pixels from the top-left corner.
struct TextRect {
    int x, y, width, height;
    bool background; // the band behind a line; otherwise one lit glyph pixel run
    bool operator==(const TextRect&) const = default;
};

// The rectangles that draw `lines` from the top-left corner: for each line a band as wide as the line
// (plus a cell of margin), then the lit pixels of its glyphs, each row's neighbouring lit pixels merged.
std::vector<TextRect> layoutText(const std::vector<std::string>& lines);

// The overlay's lines for the statistics.
std::vector<std::string> statsLines(const RenderStats& stats);

class DebugTextGl {
public:
    DebugTextGl() = default;
    ~DebugTextGl();
    DebugTextGl(const DebugTextGl&) = delete;
    DebugTextGl& operator=(const DebugTextGl&) = delete;

    // Draws the lines into `framebuffer` (0: the window) of width by height. Leaves the program, vertex
    // array, array buffer and texture bindings as it found them; blend, depth, stencil, scissor and write
    // masks are left for the renderer to set again (it does so at the start of every frame).
    void draw(const std::vector<std::string>& lines, uint32_t framebuffer, uint32_t width, uint32_t height);

private:
    bool create();

    bool m_tried = false;
    uint32_t m_program = 0, m_vao = 0, m_vbo = 0;
    int m_sizeLocation = -1;
    std::vector<float> m_vertices;
};

} // namespace bgfx
