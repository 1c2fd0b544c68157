// Which frames the renderer may leave undrawn: hand-built frames through the filter, one change per case,
// and uniform values that persist from frame to frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bgfx/debug_text.h"
#include "bgfx/unchanged_frames.h"

namespace {

using bgfx::Frame;

// One view cleared and two draws of four transient vertices each, with a colour uniform set before each.
Frame baseFrame() {
    Frame f;
    f.width = 860;
    f.height = 620;
    f.views[0].width = 860;
    f.views[0].height = 620;
    f.views[0].clearFlags = BGFX_CLEAR_COLOR;
    f.transientVb.assign(1024, 0);
    f.transientIb.assign(256, 0);
    // The used bytes hold 0 to 63, so index 63 is the last that counts, while index 500 lies
    // inside the 1024 allocated but past transientVbUsed. The change cases below lean on both.
    for (int i = 0; i < 64; ++i) {
        f.transientVb[size_t(i)] = uint8_t(i);
    }
    f.transientVbUsed = 64;
    f.transientIbUsed = 12;
    bgfx::VertexLayout layout;
    layout.begin().add(bgfx::Attrib::Position, 2, bgfx::AttribType::Float).end();
    f.layouts.push_back(layout);
    f.matrices.assign(16, 0.0f);
    // Draw d owns the half-open update range [d, d + 1), and that update reads four floats at
    // offset d * 4. Draw 0 thus sets {1, 0.5, 0.25, 0} and draw 1 sets {1, 0.5, 0.25, 1}; the
    // second is what uniform 3 still holds when the frame ends.
    for (uint32_t d = 0; d < 2; ++d) {
        f.uniformData.insert(f.uniformData.end(), {1.0f, 0.5f, 0.25f, float(d)});
        f.uniformUpdates.push_back(bgfx::UniformUpdate{3, bgfx::UniformType::Vec4, 1, d * 4});
        bgfx::Draw draw;
        draw.program = 1;
        draw.layout = 0;
        draw.startVertex = d * 2;
        draw.numVertices = 2;
        draw.uniformBegin = d;
        draw.uniformEnd = d + 1;
        f.draws.push_back(draw);
    }
    return f;
}

// The uniform that the frames set, created as the renderer learns of it.
Frame withUniformCreated(Frame f) {
    // Handle 3 and Vec4 must match the updates that baseFrame() records. Each test sends such a
    // frame first, once per filter, and plain frames after it.
    bgfx::ResourceCommand create;
    create.kind = bgfx::ResourceCommand::CreateUniform;
    create.handle = 3;
    create.uniformType = bgfx::UniformType::Vec4;
    f.pre.push_back(create);
    return f;
}

// One edit to a base frame, with the answer needsDrawing() must give for it in drawn. The name
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ChangeCase {
    const char* name;
    std::function<void(Frame&)> change;
    bool drawn;
};

class UnchangedFrames : public ::testing::TestWithParam<ChangeCase> {};

// Every case gets a fresh filter, which needs two frames to settle. The first starts from the
// value the uniform was created with and ends on draw 1's {1, 0.5, 0.25, 1}; the second starts
// from that instead, so it is drawn too; the third starts just as the second did and is not. Only
// after these calls, in this order, does the changed frame differ from the one before it by
// nothing but the case's edit.
TEST_P(UnchangedFrames, ASecondFrameIsDrawnOnlyWhenItsPictureCanDiffer) {
    bgfx::UnchangedFrameFilter filter;
    EXPECT_TRUE(filter.needsDrawing(withUniformCreated(baseFrame()))) << "the first frame is always drawn";
    EXPECT_TRUE(filter.needsDrawing(baseFrame())) << "after a creation the start values differ";
    EXPECT_FALSE(filter.needsDrawing(baseFrame())) << "the same frame again";
    Frame changed = baseFrame();
    GetParam().change(changed);
    EXPECT_EQ(filter.needsDrawing(changed), GetParam().drawn);
}

// Three cases expect no drawing: no edit, a new frame number, and a byte beyond transientVbUsed.
// UniformSignOfZero replaces draw 0's fourth float, 0.0, with -0.0: the two are equal under ==, so
// the filter has to tell them apart in some other way. OneVertexByte turns the last used byte from
// 63 into 62, and UniformValue alters the 0.5 that belongs to draw 1.
INSTANTIATE_TEST_SUITE_P(
    Changes, UnchangedFrames,
    ::testing::Values(ChangeCase{"Nothing", [](Frame&) {}, false},
                      ChangeCase{"FrameNumber", [](Frame& f) { f.number += 7; }, false},
                      ChangeCase{"UnusedTransientBytes", [](Frame& f) { f.transientVb[500] = 9; }, false},
                      ChangeCase{"OneVertexByte", [](Frame& f) { f.transientVb[63] ^= 1; }, true},
                      ChangeCase{"MoreVertices", [](Frame& f) { f.transientVbUsed += 16; }, true},
                      ChangeCase{"OneIndexByte", [](Frame& f) { f.transientIb[3] = 1; }, true},
                      ChangeCase{"UniformValue", [](Frame& f) { f.uniformData[5] = 0.75f; }, true},
                      ChangeCase{"UniformSignOfZero", [](Frame& f) { f.uniformData[3] = -0.0f; }, true},
                      ChangeCase{"DrawState", [](Frame& f) { f.draws[1].state ^= BGFX_STATE_WRITE_Z; }, true},
                      ChangeCase{"DrawTexture", [](Frame& f) { f.draws[0].textures[0].handle = 2; }, true},
                      ChangeCase{"DrawStencil", [](Frame& f) { f.draws[0].fstencil = 0x3118ff00; }, true},
                      ChangeCase{"OneDrawLess", [](Frame& f) { f.draws.pop_back(); }, true},
                      ChangeCase{"ViewRect", [](Frame& f) { f.views[0].x = 1; }, true},
                      ChangeCase{"ClearColour", [](Frame& f) { f.views[0].clearRgba = 0x303030ff; }, true},
                      ChangeCase{"Transform", [](Frame& f) { f.matrices[5] = 2.0f; }, true},
                      ChangeCase{"Layout", [](Frame& f) { f.layouts[0].m_stride = 16; }, true},
                      ChangeCase{"Size", [](Frame& f) { f.width = 861; }, true},
                      ChangeCase{"Wireframe", [](Frame& f) { f.debug = BGFX_DEBUG_WIREFRAME; }, true},
                      ChangeCase{"Statistics", [](Frame& f) { f.debug = BGFX_DEBUG_STATS; }, true},
                      ChangeCase{"ResetFlags", [](Frame& f) { f.resetFlags = BGFX_RESET_VSYNC; }, true},
                      ChangeCase{"Screenshot", [](Frame& f) { f.screenShotPath = "temp/shot"; }, true},
                      ChangeCase{"Capture", [](Frame& f) { f.resetFlags = BGFX_RESET_CAPTURE; }, true},
                      ChangeCase{"TextureUpdate",
                                 [](Frame& f) {
                                     // Only the kind is set, so the mere presence of a resource
                                     // command must be enough to have the frame drawn.
                                     bgfx::ResourceCommand update;
                                     update.kind = bgfx::ResourceCommand::UpdateTexture;
                                     f.pre.push_back(update);
                                 },
                                 true},
                      ChangeCase{"TextureDestroyed",
                                 [](Frame& f) {
                                     // Commands in post have to count just as those in pre do,
                                     // although the draws are the same as before.
                                     bgfx::ResourceCommand destroy;
                                     destroy.kind = bgfx::ResourceCommand::DestroyTexture;
                                     f.post.push_back(destroy);
                                 },
                                 true},
                      ChangeCase{"FrameBufferViewWithoutClear",
                                 [](Frame& f) {
                                     // Without a clear, a frame buffer keeps its earlier contents,
                                     // so what the view ends up with depends on more than this
                                     // frame's own records.
                                     f.views[0].frameBuffer = 0;
                                     f.views[0].clearFlags = BGFX_CLEAR_NONE;
                                 },
                                 true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Uniforms keep their values between frames. A frame that sets a value only after its last draw, or in
// a draw of a later view, starts the next frame from another value than it started from itself: the same
// records then give another picture, so the next frame is drawn; once the values settle, it is not.
TEST(UnchangedFramesUniforms, AFrameStartingFromOtherValuesIsDrawn) {
    // Settles the filter as above and leaves the uniform's last component at 1, which is what a
    // draw without an update sees next.
    bgfx::UnchangedFrameFilter filter;
    EXPECT_TRUE(filter.needsDrawing(withUniformCreated(baseFrame())));
    EXPECT_TRUE(filter.needsDrawing(baseFrame()));
    EXPECT_FALSE(filter.needsDrawing(baseFrame()));

    // The first draw takes no update of its own: it draws with whatever the uniform holds.
    Frame relies = baseFrame();
    // Draw 0 gets an empty range and draw 1 now spans both updates, [0, 2). The second update
    // comes last, so its values are the ones the frame leaves behind.
    relies.draws[0].uniformBegin = relies.draws[0].uniformEnd = 0;
    relies.draws[1].uniformBegin = 0;
    // 4 is the offset of the second update and 3 its last component, which was 1 until now.
    relies.uniformData[4 + 3] = 5.0f; // the value left behind for the next frame
    EXPECT_TRUE(filter.needsDrawing(relies));
    // Same records, but the first draw now sees 5 where it saw 1 before.
    EXPECT_TRUE(filter.needsDrawing(relies));
    // This frame starts from 5, as the one before it did, so the same records can only give the
    // same picture.
    EXPECT_FALSE(filter.needsDrawing(relies));
}

// The first two results are ignored because those calls matter only for the state they leave.
// After forget() an identical frame must be drawn again, but one is enough to settle, where a
// creation takes two: the uniform already holds the values that the frame ends on.
TEST(UnchangedFramesUniforms, ForgettingThePictureDrawsTheNextFrame) {
    bgfx::UnchangedFrameFilter filter;
    filter.needsDrawing(withUniformCreated(baseFrame()));
    filter.needsDrawing(baseFrame());
    EXPECT_FALSE(filter.needsDrawing(baseFrame()));
    filter.forget();
    EXPECT_TRUE(filter.needsDrawing(baseFrame()));
    EXPECT_FALSE(filter.needsDrawing(baseFrame()));
}

// --- The statistics text ---

// A glyph's lit pixels, read back from the rectangles that draw it.
std::vector<std::string> rendered(const std::vector<bgfx::TextRect>& rects, int glyph) {
    // Every pixel starts unlit. The glyph index counts from 0 along the first line of text, the
    // only line read here.
    std::vector<std::string> rows(bgfx::kGlyphHeight, std::string(bgfx::kGlyphWidth, '.'));
    const int s = bgfx::kTextScale;
    // Half a cell of margin comes before the first glyph, so glyph 1 starts one and a half cells
    // from the edge.
    const int left = bgfx::kCellWidth * s / 2 + glyph * bgfx::kCellWidth * s;
    for (const bgfx::TextRect& r : rects) {
        // Skips bands, rectangles that start outside this glyph's columns, and later lines. The
        // right bound is the glyph's width, not the cell's, which keeps the starting column below
        // kGlyphWidth.
        if (r.background || r.x < left || r.x >= left + bgfx::kGlyphWidth * s ||
            r.y >= bgfx::kCellHeight * s) {
            continue;
        }
        // One rectangle can cover several lit pixels, so it is walked in steps of s: a width of 5
        // * s from the left edge marks columns 0 to 4. Glyph rows begin one step below the top of
        // the line, hence the - 1: y == s is row 0.
        for (int x = r.x; x < r.x + r.width; x += s) {
            rows[size_t(r.y / s - 1)][size_t((x - left) / s)] = '#';
        }
    }
    return rows;
}

TEST(DebugText, GlyphsAreDrawnAsTheirRowsSay) {
    const auto rects = bgfx::layoutText({"0T?"});
    ASSERT_FALSE(rects.empty());
    EXPECT_TRUE(rects[0].background);
    // Three characters give a band four cells wide, the extra cell being the margin.
    EXPECT_EQ(rects[0], (bgfx::TextRect{0, 0, 4 * bgfx::kCellWidth * bgfx::kTextScale,
                                        bgfx::kCellHeight * bgfx::kTextScale, true}));
    EXPECT_EQ(rendered(rects, 0),
              (std::vector<std::string>{".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}));
    EXPECT_EQ(rendered(rects, 1),
              (std::vector<std::string>{"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}));
    // A run of lit pixels is one rectangle: the T's bar is one, its stem one per row.
    int topRow = 0;
    // The window from 9 to 15 is the T's cell when a cell is 6 wide: 3 of margin plus 6 for the
    // '0' make 9. A bar split into single pixels would count 5 here.
    for (const bgfx::TextRect& r : rects) {
        topRow += !r.background && r.y == bgfx::kTextScale && r.x >= 9 * bgfx::kTextScale &&
                          r.x < 15 * bgfx::kTextScale
                      ? 1
                      : 0;
    }
    EXPECT_EQ(topRow, 1);
    // Characters outside printable ASCII draw as '?'.
    EXPECT_EQ(bgfx::glyphRows('\x01'), bgfx::glyphRows('?'));
    // 0x7f comes right after '~', the last printable character, so the two checks cover both ends
    // of the range.
    EXPECT_EQ(bgfx::glyphRows('\x7f'), bgfx::glyphRows('?'));
}

// A band is one cell wider than its text: 2 + 1, 0 + 1 and 9 + 1 cells. The empty line still takes
// a full row, so the third band starts at 2 * cellH and not at cellH.
TEST(DebugText, LinesStackDownwardsEachOnItsBand) {
    const auto rects = bgfx::layoutText({"ab", "", "wide line"});
    std::vector<bgfx::TextRect> bands;
    for (const bgfx::TextRect& r : rects) {
        if (r.background) {
            bands.push_back(r);
        }
    }
    const int cellW = bgfx::kCellWidth * bgfx::kTextScale, cellH = bgfx::kCellHeight * bgfx::kTextScale;
    EXPECT_EQ(bands, (std::vector<bgfx::TextRect>{{0, 0, 3 * cellW, cellH, true},
                                                  {0, cellH, cellW, cellH, true},
                                                  {0, 2 * cellH, 10 * cellW, cellH, true}}));
}

TEST(DebugText, StatisticsNameWhatTheLayerKeeps) {
    bgfx::RenderStats s;
    // The rate in the text follows from this value: 1000 / 20 gives 50.0 per second.
    s.frameMs = 20.0;
    s.renderCpuMs = 1.25;
    s.drawCpuMs = 31.5;
    s.draws = 312;
    s.views = 2;
    s.width = 860;
    s.height = 620;
    s.framesDrawn = 40;
    s.framesUnchanged = 7;
    std::snprintf(s.renderer, sizeof(s.renderer), "OpenGL, llvmpipe");
    // Each line is closed with a newline, so a part that ends in one also proves that nothing
    // follows it on its line. The parts are looked up separately, which leaves the order of the
    // lines open.
    std::string all;
    for (const std::string& line : bgfx::statsLines(s)) {
        all += line + "\n";
    }
    for (const char* part :
         {"Renderer: OpenGL, llvmpipe\n", "Frame: 20.00 ms (50.0 per second)\n",
          "Render thread CPU: 1.25 ms per frame\n", "31.50 ms per frame\n", "Draw calls: 312   Views: 2\n",
          "Resolution: 860 x 620\n", "Frames drawn: 40   left undrawn (unchanged): 7\n"}) {
        EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
    }
}

} // namespace
