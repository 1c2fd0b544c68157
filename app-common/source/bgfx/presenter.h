// What of each frame reaches the screen, and what it cost. The OpenGL renderer asks before drawing a
// frame whether to draw it at all (not when its surface is gone, nor when it equals the picture already
// on screen), draws the statistics overlay through it, and reports each presented frame, which keeps the
// statistics. Render thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bgfx/debug_text.h"
#include "bgfx/frame.h"
#include "bgfx/render_status.h"
#include "bgfx/unchanged_frames.h"

namespace bgfx {

class Presenter {
public:
    // False when the frame is not to be drawn.
    bool begin(const Frame& frame);
    // Before presenting a drawn frame: the statistics overlay when the frame's debug flags ask for it.
    void overlay(const Frame& frame, uint32_t framebuffer, uint32_t width, uint32_t height);
    // After presenting a drawn frame.
    void end(const Frame& frame, uint32_t width, uint32_t height);
    // Deletes the overlay's GL objects while the context is still current.
    void destroyObjects();

private:
    UnchangedFrameFilter m_filter;
    std::unique_ptr<DebugTextGl> m_text; // made when the overlay is first shown
    RenderStats m_stats;
    std::chrono::steady_clock::time_point m_lastFrame{};
    double rasteriserCpuMs() const;

    std::vector<int> m_rasterisers; // thread ids of the driver's rasteriser threads
    double m_threadCpuStart = 0, m_rasteriserCpuStart = 0;
};

} // namespace bgfx
