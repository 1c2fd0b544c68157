// Recognises a frame whose picture equals the one already on screen, so the renderer can leave it undrawn:
// an interface that does not change then costs no drawing and no presenting at all.
//
// A frame gives the same picture as the drawn one when its recorded draws, views, transient vertices and
// indices, transforms and uniform updates are the same, the uniform values it starts from are the same
// (uniforms keep their values from frame to frame), and it creates, updates or destroys no resource.
// Frames that ask for a screenshot or a capture, frames with the statistics or text overlay (whose
// numbers change), and frames that draw into a frame buffer without clearing it (whose content then
// depends on what was there) are always drawn. Render thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "bgfx/frame.h"

namespace bgfx {

class UnchangedFrameFilter {
public:
    // Every frame the renderer takes comes through here, in order, drawn or not. True when `frame` must
    // be drawn; it then becomes the picture on screen.
    bool needsDrawing(const Frame& frame);

    // The picture on screen is no longer known (a damaged window, a new surface): the next frame is drawn.
    void forget() { m_kept = false; }

private:
    bool alwaysDrawn(const Frame& frame) const;
    bool sameAsKept(const Frame& frame) const;
    void keep(const Frame& frame);
    void followUniforms(const Frame& frame);

    // The last drawn frame's records (only the used parts of its transient buffers).
    bool m_kept = false;
    std::vector<Draw> m_draws;
    std::vector<UniformUpdate> m_uniformUpdates;
    std::vector<float> m_uniformData;
    std::vector<VertexLayout> m_layouts;
    std::vector<float> m_matrices;
    std::vector<uint8_t> m_vertices;
    std::vector<uint8_t> m_indices;
    ViewState m_views[BGFX_CONFIG_MAX_VIEWS];
    uint32_t m_width = 0, m_height = 0, m_resetFlags = 0, m_debug = 0;

    // The uniform values as the renderer holds them, indexed by handle (empty: no such uniform), and
    // their values when the kept frame started.
    std::vector<std::vector<float>> m_uniforms;
    std::vector<std::vector<float>> m_keptStartUniforms;
    std::vector<uint32_t> m_order; // draw order of the frame being followed
};

} // namespace bgfx
