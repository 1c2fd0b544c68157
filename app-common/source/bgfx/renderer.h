// The interface between the layer's frame recording and a renderer (Noop, OpenGL). Every call comes on
// the render thread: the thread that called renderFrame() before init(), or the API thread itself.
#pragma once

#include <memory>

#include "bgfx/frame.h"
#include "bx/debug.h"

namespace bgfx {

class RendererContextI {
public:
    virtual ~RendererContextI() = default;
    virtual RendererType::Enum getRendererType() const = 0;
    // Runs the frame's resource commands and draws, writes a requested screenshot, and presents.
    virtual void submit(const Frame& frame) = 0;
};

std::unique_ptr<RendererContextI> createRendererNoop(const Init& init);
// Null when OpenGL cannot be started (no EGL display, no context, window without OpenGL).
std::unique_ptr<RendererContextI> createRendererGL(const Init& init);

// Frees a Memory block made by alloc, copy or makeRef (calling makeRef's release function).
void releaseMemory(const Memory* mem);

// A debug trace line, "path(line): text", through the framework's debug output.
#define BGFX_TRACE(format, ...) ::bx::debugTrace(__FILE__, __LINE__, format "\n", ##__VA_ARGS__)

} // namespace bgfx
