// The render thread's side of the rendering layer.
#pragma once

#include <cstdint>

namespace bgfx {

struct RenderFrame {
    enum Enum {
        NoContext, // no init yet (or after shutdown); called before init, it makes this the render thread
        Render,    // a frame (or the renderer's start) was processed
        Timeout,   // no frame came within the wait
        Exiting,   // the renderer was shut down on this thread
        Count
    };
};

// Renders one handed-over frame on the calling thread, waiting for it up to msecs
// (-1: BGFX_CONFIG_API_SEMAPHORE_TIMEOUT).
RenderFrame::Enum renderFrame(int32_t msecs = -1);

} // namespace bgfx
