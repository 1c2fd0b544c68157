// Where the OpenGL renderer's context comes from: an SDL window (made current on the render thread) or
// EGL surfaceless on Mesa with no window at all. Used only on the render thread.
#pragma once

#include <cstdint>
#include <memory>

namespace bgfx {

class GlContext {
public:
    virtual ~GlContext() = default;
    // True when there is no window: the renderer draws into its own framebuffer.
    virtual bool headless() const = 0;
    virtual void swap() = 0;
    virtual void setSwapInterval(int interval) = 0;
};

// Null (with a trace) when the context cannot be made.
std::unique_ptr<GlContext> createGlContextEgl();
std::unique_ptr<GlContext> createGlContextSdl(void* sdlWindow);

} // namespace bgfx
