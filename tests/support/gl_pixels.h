// Pixel tests on OpenGL: the rendering layer started headless (EGL surfaceless Mesa) with its back buffer
// kept after every frame, a nanovg context drawing into it, and probes of the kept pixels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "nanovg/nanovg_bgfx.h"

namespace glpixels {

using Rgb = std::array<int, 3>;
using Rgba = std::array<int, 4>;

// Passes when each of the first `channels` channels is within `tolerance` of the wanted value; the
// message shows those channels of both colours.
template <size_t N>
::testing::AssertionResult Near(const std::array<int, N>& got, const std::array<int, N>& want, int tolerance,
                                size_t channels = N) {
    for (size_t i = 0; i < channels; ++i) {
        if (std::abs(got[i] - want[i]) > tolerance) {
            auto failure = ::testing::AssertionFailure();
            failure << "got (";
            for (size_t c = 0; c < channels; ++c) {
                failure << (c > 0 ? ", " : "") << got[c];
            }
            failure << "), want (";
            for (size_t c = 0; c < channels; ++c) {
                failure << (c > 0 ? ", " : "") << want[c];
            }
            return failure << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The fonts folder: $VELTRIM_RESOURCES_DIR's, or the build's resources folder's when it is not set.
std::string FontsDir();

// A test that draws with nanovg on the OpenGL renderer and reads the frame back. The derived fixture's
// SetUp calls Start; TearDown deletes the nanovg context and shuts the layer down.
class GlPixelTest : public ::testing::Test {
protected:
    // Starts the layer at width x height, clears `view` to `clearRgba` (0xRRGGBBAA) with sequential
    // draws, and makes the nanovg context drawing on `view`.
    void Start(int width, int height, uint32_t clearRgba, bgfx::ViewId view = 0);
    void TearDown() override;

    // Loads fonts/<file> as the face `name`.
    void LoadFont(const char* name, const char* file);
    // Touches `view` so it is cleared, renders the frame and keeps its pixels.
    void EndFrame(bgfx::ViewId view = 0);
    // Keeps the pixels of the frame last rendered.
    void KeepCapture();

    Rgb RgbAt(float x, float y) const;
    Rgba RgbaAt(float x, float y) const;

    NVGcontext* vg = nullptr;
    std::shared_ptr<const bgfx::BackBufferCapture> capture;
    int width = 0;
    int height = 0;
};

} // namespace glpixels
