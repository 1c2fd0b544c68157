// What the render thread reports about the frames it presents, and what the platform layer tells it about
// the window they are presented in.
#pragma once

#include <cstdint>
#include <memory>

#include "bgfx/bgfx.h"

namespace bgfx {

// The renderer's name as a person reads it ("Vulkan", "Direct3D 11").
const char* getRendererName(RendererType::Enum type);

// The statistics the layer keeps. Written by the render thread after each frame it takes.
struct RenderStats {
    uint64_t framesDrawn = 0;     // frames drawn and presented
    uint64_t framesUnchanged = 0; // frames not drawn because they equal the picture on screen
    uint32_t unchangedRun = 0;    // frames in a row, up to the latest, that were not drawn
    double frameMs = 0;           // time between the last two presented frames
    double renderCpuMs = 0;       // CPU time of the render thread for the last drawn frame
    double drawCpuMs = 0;         // CPU time of the render and rasteriser threads for the last drawn frame
    double drawCpuAverageMs = 0;  // the same, averaged over the recent drawn frames
    uint32_t draws = 0;           // draw calls of the last drawn frame
    uint32_t views = 0;           // views the last drawn frame used
    uint32_t width = 0, height = 0;
    char renderer[96] = {}; // "OpenGL 4.5 (llvmpipe ...)"; empty before the first frame
};

// A copy of the latest statistics (any thread).
RenderStats getRenderStats();

// The window or the display that the renderer presents to is gone (the X connection was lost, or another
// program destroyed the window). From then on the render thread takes the frames handed to it without
// drawing them, and the renderer ends without touching the graphics context, whose connection may be
// dead. Stays set until the process ends. Any thread.
void abandonSurface();
bool surfaceAbandoned();

// The window's picture was lost or damaged (exposed after being covered, shown again): the next frame is
// drawn even when it equals the last one. Render thread.
void invalidateScreen();

// --- The renderer's side ---------------------------------------------------------------------------------

// True once after invalidateScreen (render thread).
bool takeScreenInvalidation();

// Publishes the statistics of a frame (render thread).
void publishRenderStats(const RenderStats& stats);

// Keeps an object that belongs to an abandoned surface, never destroyed, until the process ends: its
// destructor would call into the lost connection. It stays reachable, so leak checkers do not count it.
void keepAbandonedObject(const void* object);
template <typename T> void keepAbandoned(std::unique_ptr<T> object) {
    keepAbandonedObject(object.release());
}

} // namespace bgfx
