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

// Called on the render thread after each frame is rendered (null: none). Set it before init.
typedef void (*FrameObserverFn)(const Frame& frame, void* userData);
void setFrameObserver(FrameObserverFn fn, void* userData);

} // namespace bgfx
