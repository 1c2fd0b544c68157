// Inspection of recorded frames (tests, tools): the Noop renderer's copy of the last frame it was handed,
// and an observer called on the render thread after every rendered frame, whatever the renderer.
#pragma once

#include <memory>

#include "bgfx/frame.h"

namespace bgfx {

// A copy of a frame whose Memory blocks are copies owned by the record.
struct FrameRecord : Frame {
    FrameRecord() = default;
    explicit FrameRecord(const Frame& frame);
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;
    ~FrameRecord();
};

// The last frame the Noop renderer processed, or null when none since init.
std::shared_ptr<const FrameRecord> getLastRecordedFrame();

// The back buffer as read after a frame, when the frame's reset flags hold BGFX_RESET_CAPTURE
// (OpenGL renderer only). Rows top first; rgba has 4 bytes and stencil 1 byte per pixel.
struct BackBufferCapture {
    uint32_t frame = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> stencil;
};
std::shared_ptr<const BackBufferCapture> getLastCapture();
void setLastCapture(std::shared_ptr<const BackBufferCapture> capture);

// Called on the render thread after each frame is rendered (null: none). Set it before init.
typedef void (*FrameObserverFn)(const Frame& frame, void* userData);
void setFrameObserver(FrameObserverFn fn, void* userData);

} // namespace bgfx
