/*
 * Decides for each frame whether it must be drawn, by comparing it with a copy of the last drawn
 * one and by tracking the uniform values that carry over between frames. A frame that has to be
 * drawn replaces the copy, together with the uniform values it started from. Only then are its own
 * uniform changes applied to the tracked values, so the snapshot holds the state before the frame
 * and not after it. Skipped frames are followed too, which keeps the tracked values in step with
 * the sequence of frames.
 */
#include "bgfx/unchanged_frames.h"

#include <algorithm>
#include <cstring>

namespace bgfx {

namespace {

bool sameLayout(const VertexLayout& a, const VertexLayout& b) {
    return a.m_hash == b.m_hash && a.m_stride == b.m_stride &&
           std::memcmp(a.m_offset, b.m_offset, sizeof(a.m_offset)) == 0 &&
           std::memcmp(a.m_attributes, b.m_attributes, sizeof(a.m_attributes)) == 0;
}

// Floats compared bit for bit: a value that changed only in its sign of zero, or a NaN, counts as changed.
bool sameBits(const float* a, const float* b, size_t count) {
    // An empty vector may give a null pointer, which memcmp must not receive even for zero bytes.
    return count == 0 || std::memcmp(a, b, count * sizeof(float)) == 0;
}

// The kept vector holds just the used bytes, so its size is compared with the used count; whatever
// lies beyond that in the frame's buffer is ignored.
bool sameBytes(const std::vector<uint8_t>& kept, const TransientBytes& data, uint32_t used) {
    return kept.size() == used && (used == 0 || std::memcmp(kept.data(), data.data(), used) == 0);
}

} // namespace

bool UnchangedFrameFilter::needsDrawing(const Frame& frame) {
    // Equal records are not enough. If a uniform starts at 0 and each frame sets it to 1, the
    // second frame starts from 1 where the kept one started from 0, so it is drawn as well; the
    // third starts from 1 again and can be skipped.
    const bool draw =
        !m_kept || alwaysDrawn(frame) || !sameAsKept(frame) || m_uniforms != m_keptStartUniforms;
    if (draw) {
        keep(frame);
    }
    followUniforms(frame);
    return draw;
}

bool UnchangedFrameFilter::alwaysDrawn(const Frame& frame) const {
    if (!frame.pre.empty() || !frame.post.empty() || !frame.screenShotPath.empty() ||
        (frame.resetFlags & BGFX_RESET_CAPTURE) != 0 ||
        (frame.debug & (BGFX_DEBUG_STATS | BGFX_DEBUG_TEXT)) != 0) {
        return true;
    }
    // Only views used by a draw are looked at. UINT16_MAX means the view has no frame buffer of
    // its own, and clearing anything other than colour does not count as clearing here.
    for (const Draw& draw : frame.draws) {
        const ViewState& view = frame.views[draw.view];
        if (view.frameBuffer != UINT16_MAX && (view.clearFlags & BGFX_CLEAR_COLOR) == 0) {
            return true;
        }
    }
    return false;
}

bool UnchangedFrameFilter::sameAsKept(const Frame& frame) const {
    // The sizes must match before the contents are compared, since the checks below use one count
    // for both sides and would read past the shorter one.
    if (frame.width != m_width || frame.height != m_height || frame.resetFlags != m_resetFlags ||
        frame.debug != m_debug || frame.draws != m_draws || frame.uniformUpdates != m_uniformUpdates ||
        frame.uniformData.size() != m_uniformData.size() || frame.matrices.size() != m_matrices.size() ||
        frame.layouts.size() != m_layouts.size()) {
        return false;
    }
    if (!sameBits(frame.uniformData.data(), m_uniformData.data(), m_uniformData.size()) ||
        !sameBits(frame.matrices.data(), m_matrices.data(), m_matrices.size())) {
        return false;
    }
    for (size_t i = 0; i < m_layouts.size(); ++i) {
        if (!sameLayout(frame.layouts[i], m_layouts[i])) {
            return false;
        }
    }
    if (!sameBytes(m_vertices, frame.transientVb, frame.transientVbUsed) ||
        !sameBytes(m_indices, frame.transientIb, frame.transientIbUsed)) {
        return false;
    }
    // Compares every view, so a change in a view without draws also counts as a different picture.
    return std::equal(std::begin(m_views), std::end(m_views), std::begin(frame.views));
}

void UnchangedFrameFilter::keep(const Frame& frame) {
    m_kept = true;
    m_draws = frame.draws;
    m_uniformUpdates = frame.uniformUpdates;
    m_uniformData = frame.uniformData;
    m_layouts = frame.layouts;
    m_matrices = frame.matrices;
    m_vertices.assign(frame.transientVb.begin(), frame.transientVb.begin() + frame.transientVbUsed);
    m_indices.assign(frame.transientIb.begin(), frame.transientIb.begin() + frame.transientIbUsed);
    std::copy(std::begin(frame.views), std::end(frame.views), std::begin(m_views));
    m_width = frame.width;
    m_height = frame.height;
    m_resetFlags = frame.resetFlags;
    m_debug = frame.debug;
    // A full copy of the values before this frame's updates; it must be taken before
    // followUniforms runs.
    m_keptStartUniforms = m_uniforms;
}

// Mirrors what the renderer does with uniforms: made zero at creation, set by each draw's updates as the
// draws are drawn (view by view, in submission order within a view), forgotten at destruction.
void UnchangedFrameFilter::followUniforms(const Frame& frame) {
    // Grows the table on demand, with new entries empty: handle 7 in a table of 3 makes it 8 long.
    // Growing can move the entries, so a returned reference is good only until the next call.
    const auto slot = [this](uint16_t handle) -> std::vector<float>& {
        if (handle >= m_uniforms.size()) {
            m_uniforms.resize(size_t(handle) + 1);
        }
        return m_uniforms[handle];
    };
    for (const ResourceCommand& cmd : frame.pre) {
        if (cmd.kind == ResourceCommand::CreateUniform) {
            // Three elements of a four-float type give 12 zeros; a reused handle loses its old
            // value.
            slot(cmd.handle).assign(size_t(uniformFloats(cmd.uniformType)) * cmd.num, 0.0f);
        } else if (cmd.kind == ResourceCommand::DestroyUniform) {
            slot(cmd.handle).clear();
        }
    }
    m_order.resize(frame.draws.size());
    for (uint32_t i = 0; i < m_order.size(); ++i) {
        m_order[i] = i;
    }
    // Sorts indices and leaves the draws in place. Draws in views 2, 0, 2 give the order 1, 0, 2;
    // stability matters because the last update to a uniform decides its value.
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&frame](uint32_t a, uint32_t b) { return frame.draws[a].view < frame.draws[b].view; });
    for (uint32_t index : m_order) {
        const Draw& draw = frame.draws[index];
        for (uint32_t i = draw.uniformBegin; i < draw.uniformEnd && i < frame.uniformUpdates.size(); ++i) {
            const UniformUpdate& up = frame.uniformUpdates[i];
            std::vector<float>& value = slot(up.handle);
            // Clamped to what the uniform holds: an update of 8 floats to a uniform of 4 writes 4.
            // An unknown or destroyed uniform is empty, so nothing is written.
            const size_t floats = std::min<size_t>(size_t(uniformFloats(up.type)) * up.num, value.size());
            if (floats != 0 && up.offset + floats <= frame.uniformData.size()) {
                std::memcpy(value.data(), frame.uniformData.data() + up.offset, floats * sizeof(float));
            }
        }
    }
    // These run after the draws, so a uniform destroyed here still took this frame's updates and
    // is empty from the next frame on.
    for (const ResourceCommand& cmd : frame.post) {
        if (cmd.kind == ResourceCommand::DestroyUniform) {
            slot(cmd.handle).clear();
        } else if (cmd.kind == ResourceCommand::CreateUniform) {
            slot(cmd.handle).assign(size_t(uniformFloats(cmd.uniformType)) * cmd.num, 0.0f);
        }
    }
}

} // namespace bgfx
