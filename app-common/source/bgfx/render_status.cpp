#include "bgfx/render_status.h"

#include <atomic>
#include <mutex>

namespace bgfx {

namespace {

// Written by the render thread, copied out by any thread, under s_statsMutex.
std::mutex s_statsMutex;
RenderStats s_stats;

// Set by any thread, read by the render thread.
std::atomic<bool> s_surfaceAbandoned{false};

// Render thread only.
bool s_screenInvalid = false;

// Objects of abandoned surfaces (a handful at most: one per renderer that lost its window). Written by
// the render thread only.
constexpr int kMaxAbandoned = 16;
const void* s_abandoned[kMaxAbandoned] = {};
int s_abandonedCount = 0;

} // namespace

const char* getRendererName(RendererType::Enum type) {
    static const char* const kNames[RendererType::Count] = {
        "Noop",  "AGC", "Direct3D 9", "Direct3D 11", "Direct3D 12", "GNM",
        "Metal", "NVN", "OpenGL ES",  "OpenGL",      "Vulkan",      "WebGPU",
    };
    return type >= 0 && type < RendererType::Count ? kNames[type] : "an unknown renderer";
}

RenderStats getRenderStats() {
    std::lock_guard<std::mutex> lock(s_statsMutex);
    return s_stats;
}

void publishRenderStats(const RenderStats& stats) {
    std::lock_guard<std::mutex> lock(s_statsMutex);
    s_stats = stats;
}

void abandonSurface() {
    s_surfaceAbandoned = true;
}

bool surfaceAbandoned() {
    return s_surfaceAbandoned.load();
}

void invalidateScreen() {
    s_screenInvalid = true;
}

bool takeScreenInvalidation() {
    const bool invalid = s_screenInvalid;
    s_screenInvalid = false;
    return invalid;
}

void keepAbandonedObject(const void* object) {
    if (object != nullptr && s_abandonedCount < kMaxAbandoned) {
        s_abandoned[s_abandonedCount++] = object;
    }
}

} // namespace bgfx
