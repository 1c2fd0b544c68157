// The Noop renderer: draws nothing; keeps a copy of the last frame it was handed for inspection.
#include <mutex>

#include "bgfx/frame_record.h"
#include "bgfx/renderer.h"

namespace bgfx {

namespace {

// The last recorded frame: written on the render thread, read by any thread, under s_lastMutex.
std::mutex s_lastMutex;
std::shared_ptr<const FrameRecord> s_last;

// Null passes through, so a command without data stays without data; otherwise the caller owns the
// new copy and must release it.
const Memory* duplicate(const Memory* mem) {
    return mem != nullptr ? copy(mem->data, mem->size) : nullptr;
}

class RendererNoop final : public RendererContextI {
public:
    RendererType::Enum getRendererType() const override { return RendererType::Noop; }

    void submit(const Frame& frame) override {
        // The deep copy is made before the lock is taken, so readers wait only for the pointer
        // swap. A reader still holding the previous record keeps it alive.
        auto record = std::make_shared<const FrameRecord>(frame);
        std::lock_guard lock(s_lastMutex);
        s_last = std::move(record);
    }

    // Drops only the shared reference; a record already handed to a reader lives until that reader
    // lets go.
    ~RendererNoop() override {
        std::lock_guard lock(s_lastMutex);
        s_last.reset();
    }
};

} // namespace

FrameRecord::FrameRecord(const Frame& frame) : Frame() {
    number = frame.number;
    pre = frame.pre;
    post = frame.post;
    // The assignments above copied pointers to the frame's own memory. Each must be replaced by a
    // duplicate, because the destructor releases every one of them.
    for (ResourceCommand& cmd : pre) {
        cmd.mem = duplicate(cmd.mem);
    }
    for (ResourceCommand& cmd : post) {
        cmd.mem = duplicate(cmd.mem);
    }
    draws = frame.draws;
    uniformUpdates = frame.uniformUpdates;
    uniformData = frame.uniformData;
    layouts = frame.layouts;
    matrices = frame.matrices;
    // Only the used front part is copied: with 300 bytes used of a larger buffer, the record holds
    // 300. The used count must not exceed the buffer's size.
    transientVb.assign(frame.transientVb.begin(), frame.transientVb.begin() + frame.transientVbUsed);
    transientVbUsed = frame.transientVbUsed;
    transientIb.assign(frame.transientIb.begin(), frame.transientIb.begin() + frame.transientIbUsed);
    transientIbUsed = frame.transientIbUsed;
    std::copy(std::begin(frame.views), std::end(frame.views), std::begin(views));
    width = frame.width;
    height = frame.height;
    resetFlags = frame.resetFlags;
    debug = frame.debug;
    screenShotPath = frame.screenShotPath;
}

// Releases the duplicates made by the constructor, in both command lists.
FrameRecord::~FrameRecord() {
    for (ResourceCommand& cmd : pre) {
        releaseMemory(cmd.mem);
    }
    for (ResourceCommand& cmd : post) {
        releaseMemory(cmd.mem);
    }
}

namespace {
std::mutex s_captureMutex;
std::shared_ptr<const BackBufferCapture> s_capture;
} // namespace

// Copies the pointer under the lock, so the capture stays valid after a later one replaces it.
// Null until one has been set.
std::shared_ptr<const BackBufferCapture> getLastCapture() {
    std::lock_guard lock(s_captureMutex);
    return s_capture;
}

void setLastCapture(std::shared_ptr<const BackBufferCapture> capture) {
    std::lock_guard lock(s_captureMutex);
    s_capture = std::move(capture);
}

// Null before the first submit and again once the renderer is destroyed.
std::shared_ptr<const FrameRecord> getLastRecordedFrame() {
    std::lock_guard lock(s_lastMutex);
    return s_last;
}

std::unique_ptr<RendererContextI> createRendererNoop(const Init& /*init*/) {
    return std::make_unique<RendererNoop>();
}

} // namespace bgfx
