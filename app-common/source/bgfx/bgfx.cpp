// The API thread's side of the rendering layer: handles, the frame being recorded, and its hand-off to
// the render thread (or to frame() itself when no render thread was named).
#include "bgfx/bgfx.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bgfx/frame_record.h"
#include "bgfx/render_status.h"
#include "bgfx/renderer.h"
#include "bx/startup_trace.h"

namespace bgfx {

namespace {

// A Memory block with its release: own bytes (alloc, copy) or a caller's bytes (makeRef).
struct MemoryBlock : Memory {
    // Called with data and userData when a makeRef block is released; null means the caller wants
    // no notice. Blocks from alloc and copy leave it null and set owned instead, so a block is
    // released by free or by this callback, not by both.
    ReleaseFn releaseFn;
    void* userData;
    bool owned;
};

} // namespace

// The downcast is valid because alloc, copy and makeRef build a MemoryBlock and hand it out as its
// base. The final delete goes through the derived pointer, so Memory needs no virtual destructor.
// Call this once per block; a null block is ignored, which lets the create functions release
// optional data without a test.
void releaseMemory(const Memory* mem) {
    if (mem == nullptr) {
        return;
    }
    auto* block = static_cast<MemoryBlock*>(const_cast<Memory*>(mem));
    if (block->owned) {
        free(block->data);
    } else if (block->releaseFn != nullptr) {
        block->releaseFn(block->data, block->userData);
    }
    delete block;
}

namespace {

void release(const Memory* mem) {
    releaseMemory(mem);
}

// Handle indices of one resource kind. An index destroyed in a frame is reused only after that frame has
// been rendered, so a new resource never meets the old one's render-side object.
class HandleAlloc {
public:
    // The value UINT16_MAX reports a full pool, so max may be at most 65535, which keeps the
    // highest real index at 65534. The same value then serves as the invalid handle everywhere,
    // because isAlive finds it out of range.
    explicit HandleAlloc(uint16_t max) : m_max(max), m_alive(max, 0) {}

    // Takes the most recently recycled index first and extends m_next when none is waiting. With
    // max 4 and indices 0 to 3 handed out, killing 2 does not help the next alloc, which fails;
    // once 2 is recycled, alloc returns it.
    uint16_t alloc() {
        uint16_t idx;
        if (!m_free.empty()) {
            idx = m_free.back();
            m_free.pop_back();
        } else if (m_next < m_max) {
            idx = m_next++;
        } else {
            return UINT16_MAX;
        }
        m_alive[idx] = 1;
        return idx;
    }
    // The range test comes first, so the invalid handle and garbage indices give false instead of
    // reading past m_alive. The setters and destroy functions rely on this to turn stale handles
    // into no-ops.
    bool isAlive(uint16_t idx) const { return idx < m_max && m_alive[idx] != 0; }
    // Marks the handle dead now; its index returns to use with recycle().
    void kill(uint16_t idx) { m_alive[idx] = 0; }
    // Expects an index that was killed earlier and is passed here once. Recycling it twice would
    // put it in m_free twice and give two resources the same handle.
    void recycle(uint16_t idx) { m_free.push_back(idx); }
    // Stops at m_next because indices from there on have never been handed out. The callback must
    // not allocate from or kill in this pool's range carelessly, as liveness is read afresh at
    // each step.
    template <typename Fn> void forEachAlive(Fn fn) const {
        for (uint16_t i = 0; i < m_next; ++i) {
            if (m_alive[i]) {
                fn(i);
            }
        }
    }

private:
    uint16_t m_max;
    // Lowest index never handed out so far. It does not go down; destroyed indices come back
    // through m_free.
    uint16_t m_next = 0;
    std::vector<uint8_t> m_alive;
    std::vector<uint16_t> m_free;
};

// The API side's copy of what a texture was created with, used to check updates and attachments
// without asking the render thread. A ratio other than Count means width and height follow the
// back buffer and are recomputed in reset(); Count means a fixed size.
struct TextureRecord {
    uint16_t width = 0, height = 0, depth = 1;
    TextureFormat::Enum format = TextureFormat::Count;
    ResourceCommand::TextureKind kind = ResourceCommand::Texture2D;
    BackbufferRatio::Enum ratio = BackbufferRatio::Count;
    uint64_t flags = 0;
    std::string name;
};

// Attachments are stored as plain texture indices and hold no reference on the textures. A texture
// can therefore be destroyed before its frame buffer, which is why getTexture() tests liveness
// again.
struct FrameBufferRecord {
    uint8_t num = 0;
    uint16_t attachments[BGFX_CONFIG_MAX_FRAME_BUFFER_ATTACHMENTS] = {};
    bool destroyTextures = false;
    std::string name;
};

struct VertexBufferRecord {
    VertexLayout layout;
    uint32_t numVertices = 0;
    std::string name;
};

struct IndexBufferRecord {
    uint32_t numIndices = 0;
    bool index32 = false;
    std::string name;
};

// Uniforms are shared by name: refs counts the createUniform calls that returned this index, and
// the uniform ends when destroy has been called as many times. The num of the first creation is
// the one kept, and setUniform clamps to it.
struct UniformInfo {
    std::string name;
    UniformType::Enum type = UniformType::Vec4;
    uint16_t num = 1;
    uint32_t refs = 0;
};

struct ShaderInfo {
    uint32_t refs = 0; // the shader's own creation plus each program that releases it
    std::string name;
};

// Remembers which shaders the program holds a reference on, so that destroy(ProgramHandle) can
// give them back. An fsh of UINT16_MAX stands for a program with the vertex stage alone.
struct ProgramInfo {
    uint16_t vsh = UINT16_MAX, fsh = UINT16_MAX;
    bool destroyShaders = false;
};

// Tells recycle() which pool a freed index belongs to, since the index alone does not say. A new
// kind needs a case in that switch, or its indices would never return to use.
enum class HandleKind : uint8_t { Shader, Program, Uniform, Texture, FrameBuffer, VertexBuffer, IndexBuffer };

struct FrameSlot {
    Frame frame;
    std::vector<std::pair<HandleKind, uint16_t>> freed; // handles destroyed in this frame
};

struct Context {
    Init init;
    RendererType::Enum rendererType = RendererType::Noop;
    bool multithreaded = false;
    std::unique_ptr<RendererContextI> renderer; // owned by the render thread

    // Two frames take turns: the API thread records into submit while render is drawn or waits for
    // the next swap. Recording functions reach the frame through submit on every call and must not
    // keep a Frame reference across frame().
    FrameSlot slots[2];
    FrameSlot* submit = &slots[0];
    FrameSlot* render = &slots[1];
    uint32_t frameNumber = 0;

    // Settings here outlive the frame and are copied into it by seal() at hand-over. Within one
    // frame the last value set for a view is therefore the one the whole frame gets, including
    // draws recorded before the change.
    ViewState views[BGFX_CONFIG_MAX_VIEWS];
    // The draw being assembled by the set functions. submit() copies it into the frame and then
    // clears the parts named by its discard flags, so whatever is not discarded carries over to
    // the next submit.
    Draw draw;
    uint32_t width = 0, height = 0, resetFlags = 0, debug = 0;
    std::string screenShotPath;

    HandleAlloc shaders{BGFX_CONFIG_MAX_SHADERS};
    HandleAlloc programs{BGFX_CONFIG_MAX_PROGRAMS};
    HandleAlloc uniforms{BGFX_CONFIG_MAX_UNIFORMS};
    HandleAlloc textures{BGFX_CONFIG_MAX_TEXTURES};
    HandleAlloc frameBuffers{BGFX_CONFIG_MAX_FRAME_BUFFERS};
    HandleAlloc vertexBuffers{BGFX_CONFIG_MAX_VERTEX_BUFFERS};
    HandleAlloc indexBuffers{BGFX_CONFIG_MAX_INDEX_BUFFERS};
    std::vector<ShaderInfo> shaderInfo = std::vector<ShaderInfo>(BGFX_CONFIG_MAX_SHADERS);
    std::vector<ProgramInfo> programInfo = std::vector<ProgramInfo>(BGFX_CONFIG_MAX_PROGRAMS);
    std::vector<UniformInfo> uniformInfo = std::vector<UniformInfo>(BGFX_CONFIG_MAX_UNIFORMS);
    std::vector<TextureRecord> textureInfo = std::vector<TextureRecord>(BGFX_CONFIG_MAX_TEXTURES);
    std::vector<FrameBufferRecord> frameBufferInfo =
        std::vector<FrameBufferRecord>(BGFX_CONFIG_MAX_FRAME_BUFFERS);
    std::vector<VertexBufferRecord> vertexBufferInfo =
        std::vector<VertexBufferRecord>(BGFX_CONFIG_MAX_VERTEX_BUFFERS);
    std::vector<IndexBufferRecord> indexBufferInfo =
        std::vector<IndexBufferRecord>(BGFX_CONFIG_MAX_INDEX_BUFFERS);
    // Keeps the full-cache message of setTransform to one per context, where it could otherwise
    // appear for a great many draws in every frame.
    bool matrixCacheFullTraced = false;
    // Maps a name to its live uniform index, so that a second createUniform with that name shares
    // it. The entry must go when the last reference does, or a later creation would find a dead
    // index.
    std::unordered_map<std::string, uint16_t> uniformByName;
};

// s_ctx is written by init/shutdown on the API thread and read by renderFrame under s_mutex; the
// hand-off fields below are guarded by s_mutex and signalled through s_cv.
std::mutex s_mutex;
std::condition_variable s_cv;
Context* s_ctx = nullptr;
// Set by a renderFrame() call made while no context exists, and not cleared again in this process.
// init() reads it once to choose the mode, so a render thread has to call renderFrame() before
// init() runs.
std::atomic<bool> s_renderFrameCalled{false};
// Together with s_initDone this forms a small handshake. The done flag is needed as well, because
// the render thread may call renderFrame() again before the API thread has woken and cleared the
// pending one.
bool s_initPending = false; // API thread waits for the render thread to start the renderer
bool s_initDone = false;
// While this is true the render thread reads ctx->render without holding the lock. frame() must
// wait for false before it swaps the slots, otherwise a frame would be changed while it is drawn.
bool s_frameReady = false;  // ctx->render holds a frame the render thread has not finished
bool s_exitPending = false; // API thread asks the render thread to end the renderer
bool s_exitDone = false;

FrameObserverFn s_observer = nullptr;
void* s_observerData = nullptr;

// Returns the chosen groups of draw fields to their defaults. uniformBegin, uniformEnd, view and
// program are left alone on purpose: the uniform range is moved by submit() and frame(), and the
// other two are filled in by submit().
void resetDraw(Draw& draw, uint8_t flags) {
    if (flags & BGFX_DISCARD_STATE) {
        draw.state = BGFX_STATE_DEFAULT;
        draw.rgba = 0;
        draw.fstencil = BGFX_STENCIL_NONE;
        draw.bstencil = BGFX_STENCIL_NONE;
    }
    // Layout indices point into the current frame's layout list, which recycle() empties. Clearing
    // them at the end of a frame keeps an index from being applied to another frame's list.
    if (flags & BGFX_DISCARD_VERTEX_STREAMS) {
        draw.layout = UINT16_MAX;
        draw.vertexBuffer = UINT16_MAX;
        draw.startVertex = 0;
        draw.numVertices = 0;
    }
    if (flags & BGFX_DISCARD_INDEX_BUFFER) {
        draw.indexed = false;
        draw.indexBuffer = UINT16_MAX;
        draw.index32 = false;
        draw.startIndex = 0;
        draw.numIndices = 0;
    }
    // Index 0 is the identity matrix placed there by resetMatrices(), so a reset draw has a usable
    // transform rather than an empty one.
    if (flags & BGFX_DISCARD_TRANSFORM) {
        draw.transform = 0;
        draw.numTransforms = 1;
    }
    if (flags & BGFX_DISCARD_BINDINGS) {
        for (DrawTexture& t : draw.textures) {
            t = DrawTexture{};
        }
    }
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The matrix cache starts each frame with the identity, which draws without setTransform use.
void resetMatrices(Frame& f) {
    f.matrices.assign(std::begin(kIdentity), std::end(kIdentity));
}

// Empties a rendered frame for recording again: frees its memory and returns its destroyed handles.
void recycle(Context& ctx, FrameSlot& slot) {
    // Must run after the frame has been rendered, or after the renderer has ended, since the
    // queued commands still point at their memory until then. It runs on the API thread, so the
    // release callbacks of makeRef blocks are called there too.
    Frame& f = slot.frame;
    for (ResourceCommand& cmd : f.pre) {
        release(cmd.mem);
    }
    for (ResourceCommand& cmd : f.post) {
        release(cmd.mem);
    }
    // Here the indices killed while this frame was recorded become available to alloc() again.
    // With a render thread that is during the following frame() call, once the frame that carried
    // the destroy command is known to be finished.
    for (auto [kind, idx] : slot.freed) {
        switch (kind) {
        case HandleKind::Shader:
            ctx.shaders.recycle(idx);
            break;
        case HandleKind::Program:
            ctx.programs.recycle(idx);
            break;
        case HandleKind::Uniform:
            ctx.uniforms.recycle(idx);
            break;
        case HandleKind::Texture:
            ctx.textures.recycle(idx);
            break;
        case HandleKind::FrameBuffer:
            ctx.frameBuffers.recycle(idx);
            break;
        case HandleKind::VertexBuffer:
            ctx.vertexBuffers.recycle(idx);
            break;
        case HandleKind::IndexBuffer:
            ctx.indexBuffers.recycle(idx);
            break;
        }
    }
    slot.freed.clear();
    f.pre.clear();
    f.post.clear();
    f.draws.clear();
    f.uniformUpdates.clear();
    f.uniformData.clear();
    f.layouts.clear();
    resetMatrices(f);
    // Transient storage keeps its size and bytes; rewinding the counters is enough to hand the
    // space out again. Pointers from the transient allocators are therefore good until the frame()
    // call that hands over their frame.
    f.transientVbUsed = 0;
    f.transientIbUsed = 0;
    f.screenShotPath.clear();
}

// Copies the persistent settings into the frame about to be handed over.
void seal(Context& ctx, Frame& f) {
    // Runs before frame() swaps the slots, while the frame still belongs to the API thread. After
    // the swap the render thread may read these fields, so no setting may be written into the
    // frame later.
    f.number = ctx.frameNumber;
    std::copy(std::begin(ctx.views), std::end(ctx.views), std::begin(f.views));
    f.width = ctx.width;
    f.height = ctx.height;
    f.resetFlags = ctx.resetFlags;
    f.debug = ctx.debug;
    // The path moves into exactly one frame, so one request gives one screenshot. The clear that
    // follows is needed because a moved-from string is valid but has unspecified contents.
    f.screenShotPath = std::move(ctx.screenShotPath);
    ctx.screenShotPath.clear();
}

// Runs on the thread that owns the renderer: the render thread, or the API thread when none was
// named. In renderFrame() it is called without the lock, so recording goes on while the frame is
// drawn.
void renderOnThisThread(Context& ctx, const Frame& f) {
    if (ctx.renderer) {
        ctx.renderer->submit(f);
        if (!f.draws.empty()) {
            ::bx::traceStartupOnce("first frame with draws rendered and presented");
        } else {
            ::bx::traceStartupOnce("first frame (clear colour only) rendered and presented");
        }
    }
    // The observer sees the frame after the renderer has had it. It must copy what it wants to
    // keep, because the slot is emptied and recorded into again soon after this returns.
    if (s_observer != nullptr) {
        s_observer(f, s_observerData);
    }
}

// Has to run on the thread that will later submit frames, as an OpenGL context is current on one
// thread at a time. A null result makes init() fail.
std::unique_ptr<RendererContextI> createRenderer(const Init& init) {
    ::bx::traceStartup("renderer start on the render thread");
    switch (init.type) {
    case RendererType::Noop:
        return createRendererNoop(init);
    case RendererType::OpenGL:
        return createRendererGL(init);
    // Count means the caller has no preference. It is the one case with a fallback: if OpenGL does
    // not start, the Noop renderer takes over and init() still succeeds. Asking for OpenGL by name
    // returns null in that situation.
    case RendererType::Count: {
        auto gl = createRendererGL(init);
        if (gl) {
            return gl;
        }
        ::bx::debugPrintf(
            "OpenGL could not be started, so the window stays empty (the Noop renderer runs "
            "instead). Install Mesa's drivers (libgl1-mesa-dri) or use a display with OpenGL.\n");
        return createRendererNoop(init);
    }
    default:
        ::bx::debugPrintf("%s is not available here; using OpenGL.\n", getRendererName(init.type));
        return createRendererGL(init);
    }
}

// Ends the renderer on the calling thread (the render thread).
void destroyRenderer(Context& ctx) {
    ctx.renderer.reset();
}

// Takes creations and updates. They are kept in call order, so an update recorded after a creation
// in the same frame follows it in the list.
void pushPre(ResourceCommand&& cmd) {
    s_ctx->submit->frame.pre.push_back(std::move(cmd));
}
// Takes destructions, kept in a list of their own apart from the creations and updates. A resource
// destroyed halfway through a frame thus does not disturb the commands already queued for that
// frame.
void pushPost(ResourceCommand&& cmd) {
    s_ctx->submit->frame.post.push_back(std::move(cmd));
}

// Call after kill(). The index waits in the recording frame's list and reaches the pool again
// through recycle(), not here, which is what delays its reuse.
void freeHandle(HandleKind kind, uint16_t idx) {
    s_ctx->submit->freed.emplace_back(kind, idx);
}

// Drops one reference and queues the destruction when the last one goes. Example: createShader
// gives 1, createProgram raises it to 2, destroying the shader handle leaves 1, and destroying the
// program reaches 0 and queues DestroyShader. The invalid index of a missing fragment shader falls
// out at the liveness test.
void destroyShaderRef(uint16_t idx) {
    Context& ctx = *s_ctx;
    if (!ctx.shaders.isAlive(idx) || ctx.shaderInfo[idx].refs == 0) {
        return;
    }
    if (--ctx.shaderInfo[idx].refs != 0) {
        return;
    }
    ctx.shaders.kill(idx);
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyShader;
    cmd.handle = idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::Shader, idx);
}

} // namespace

// --- Memory -------------------------------------------------------------------------------------------

const Memory* alloc(uint32_t size) {
    auto* block = new MemoryBlock{};
    // A size of 0 still gets one byte, because malloc(0) may return null and data should be usable
    // as a pointer. The recorded size stays 0.
    block->data = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    block->size = size;
    block->owned = true;
    return block;
}

// The caller's bytes can be changed or freed as soon as this returns. With null data the block
// still has the requested size, but its contents are unset.
const Memory* copy(const void* data, uint32_t size) {
    const Memory* mem = alloc(size);
    if (size != 0 && data != nullptr) {
        memcpy(mem->data, data, size);
    }
    return mem;
}

// No bytes are copied, so data must stay valid and unchanged until releaseFn is called, or for the
// life of the layer when there is none. For a block queued in a frame, that call comes from
// recycle(), after the frame was rendered.
const Memory* makeRef(const void* data, uint32_t size, ReleaseFn releaseFn, void* userData) {
    auto* block = new MemoryBlock{};
    block->data = static_cast<uint8_t*>(const_cast<void*>(data));
    block->size = size;
    block->owned = false;
    block->releaseFn = releaseFn;
    block->userData = userData;
    return block;
}

// --- Start-up, frames, render thread ---------------------------------------------------------------------

bool init(const Init& initArgs) {
    if (s_ctx != nullptr) {
        BGFX_TRACE("init called twice; shut down first.");
        return false;
    }
    auto* ctx = new Context;
    ctx->init = initArgs;
    ctx->width = initArgs.resolution.width;
    ctx->height = initArgs.resolution.height;
    ctx->resetFlags = initArgs.resolution.reset;
    // The transient storage gets its full size here and is not resized afterwards, so pointers
    // handed out by the transient allocators do not move when more is allocated in the same frame.
    for (FrameSlot& slot : ctx->slots) {
        slot.frame.transientVb.resize(initArgs.limits.transientVbSize);
        slot.frame.transientIb.resize(initArgs.limits.transientIbSize);
        resetMatrices(slot.frame);
    }
    // The mode is fixed for the life of the context. If renderFrame() was called earlier, init()
    // below waits without a time limit for another thread to call it again; calling both from one
    // thread would block forever.
    ctx->multithreaded = s_renderFrameCalled.load();

    if (ctx->multithreaded) {
        std::unique_lock lock(s_mutex);
        // The flags are reset and the context published under one lock, so the render thread sees
        // a complete new start. Flags left from an earlier shutdown, such as s_exitDone, would
        // otherwise end the new session at once.
        s_initPending = true;
        s_initDone = false;
        s_frameReady = false;
        s_exitPending = false;
        s_exitDone = false;
        s_ctx = ctx;
        s_cv.notify_all();
        s_cv.wait(lock, [] { return s_initDone; });
        s_initPending = false;
        // The render thread could not start a renderer. The context is withdrawn while the lock is
        // still held, so a later renderFrame() finds no context instead of a deleted one.
        if (!ctx->renderer) {
            s_ctx = nullptr;
            lock.unlock();
            delete ctx;
            return false;
        }
    } else {
        ctx->renderer = createRenderer(ctx->init);
        if (!ctx->renderer) {
            delete ctx;
            return false;
        }
        s_ctx = ctx;
    }
    // Asks the running renderer rather than the Init, since createRenderer may have chosen another
    // type. createShader depends on the real type to decide whether to check the shader header.
    ctx->rendererType = ctx->renderer->getRendererType();
    resetDraw(ctx->draw, BGFX_DISCARD_ALL);
    return true;
}

// Ends the renderer first and frees the queued memory afterwards, so the renderer cannot meet a
// block that is already gone. Handles become meaningless after this; calling it without a context
// does nothing.
void shutdown() {
    Context* ctx = s_ctx;
    if (ctx == nullptr) {
        return;
    }
    if (ctx->multithreaded) {
        std::unique_lock lock(s_mutex);
        // Lets a frame already handed over finish before the exit is requested. The wait has no
        // time limit, so the render thread must go on calling renderFrame() until it gets Exiting.
        s_cv.wait(lock, [] { return !s_frameReady; });
        s_exitPending = true;
        s_cv.notify_all();
        s_cv.wait(lock, [] { return s_exitDone; });
        s_ctx = nullptr;
    } else {
        destroyRenderer(*ctx);
        s_ctx = nullptr;
    }
    // Commands recorded since the last frame() are dropped without being rendered, but their
    // memory blocks still have to be released, and recycle() does that for both slots.
    for (FrameSlot& slot : ctx->slots) {
        recycle(*ctx, slot);
    }
    delete ctx;
}

// One call does at most one thing: starts the renderer, draws one frame, or ends the renderer. The
// render thread calls it in a loop. The slow work is done with the lock released, and the flags
// are changed with it held.
RenderFrame::Enum renderFrame(int32_t msecs) {
    std::unique_lock lock(s_mutex);
    Context* ctx = s_ctx;
    if (ctx == nullptr) {
        // This call is how a thread volunteers as render thread. It returns immediately, so the
        // caller has to keep trying until init() has published a context.
        s_renderFrameCalled = true;
        return RenderFrame::NoContext;
    }
    if (!ctx->multithreaded || s_exitDone) {
        return RenderFrame::NoContext; // renders on its API thread, or already ended
    }
    // Creating the renderer can take long, so it happens unlocked. The context cannot vanish
    // meanwhile, because init() waits for s_initDone before it does anything else with it.
    if (s_initPending && !s_initDone) {
        lock.unlock();
        auto renderer = createRenderer(ctx->init);
        lock.lock();
        ctx->renderer = std::move(renderer);
        s_initDone = true;
        s_cv.notify_all();
        // The result is read while the lock is still held. Once it is released, init() may wake
        // and delete the context if no renderer was made.
        return ctx->renderer ? RenderFrame::Render : RenderFrame::NoContext;
    }
    // A negative msecs selects the configured default, and 0 polls without waiting. A timeout is
    // not an error; the caller simply calls again.
    const auto timeout = std::chrono::milliseconds(msecs < 0 ? BGFX_CONFIG_API_SEMAPHORE_TIMEOUT : msecs);
    if (!s_cv.wait_for(lock, timeout, [] { return s_frameReady || s_exitPending; })) {
        return RenderFrame::Timeout;
    }
    // A waiting frame goes before a pending exit. ctx->render can be read unlocked because frame()
    // does not swap the slots until s_frameReady is false again.
    if (s_frameReady) {
        lock.unlock();
        renderOnThisThread(*ctx, ctx->render->frame);
        lock.lock();
        s_frameReady = false;
        s_cv.notify_all();
        return RenderFrame::Render;
    }
    // Reached when an exit is pending and no frame waits. The renderer ends on the thread that
    // created it, while shutdown() waits for s_exitDone and keeps the context alive.
    lock.unlock();
    destroyRenderer(*ctx);
    lock.lock();
    s_exitDone = true;
    s_cv.notify_all();
    return RenderFrame::Exiting;
}

// Returns the number of the frame just handed over, counting from 0, and also 0 when there is no
// context. With a render thread it blocks while the previous frame is still being drawn, so
// recording runs at most one frame ahead.
uint32_t frame(bool /*capture*/) {
    Context* ctx = s_ctx;
    if (ctx == nullptr) {
        return 0;
    }
    // A draw state left without submit does not leak into the next frame.
    resetDraw(ctx->draw, BGFX_DISCARD_ALL);
    seal(*ctx, ctx->submit->frame);
    const uint32_t number = ctx->frameNumber++;
    if (ctx->multithreaded) {
        std::unique_lock lock(s_mutex);
        // The swap is allowed once the render thread is done with its slot. On the first call the
        // flag is already false, and the slot that comes back is empty, so recycling it below is
        // harmless.
        s_cv.wait(lock, [] { return !s_frameReady; });
        std::swap(ctx->submit, ctx->render);
        s_frameReady = true;
        s_cv.notify_all();
        lock.unlock();
        // The frame now in `submit` was rendered: empty it for recording.
        recycle(*ctx, *ctx->submit);
    } else {
        // Without a render thread the frame is drawn and emptied within this call, so memory is
        // released and handles return one frame() earlier than in the threaded mode.
        std::swap(ctx->submit, ctx->render);
        renderOnThisThread(*ctx, ctx->render->frame);
        recycle(*ctx, *ctx->render);
    }
    // The new recording frame has an empty update list. A start index left from the previous frame
    // would make the first draw skip updates or begin beyond the end of the list.
    ctx->draw.uniformBegin = 0;
    return number;
}

// Stores the new size for the next seal(), so the renderer learns of it with the frame now being
// recorded and not at once.
void reset(uint32_t width, uint32_t height, uint32_t flags, TextureFormat::Enum /*format*/) {
    if (s_ctx == nullptr) {
        return;
    }
    s_ctx->width = width;
    s_ctx->height = height;
    s_ctx->resetFlags = flags;
    // Textures sized by a back-buffer ratio follow the new size (the renderer resizes its own copies).
    Context& ctx = *s_ctx;
    ctx.textures.forEachAlive([&ctx](uint16_t idx) {
        TextureRecord& t = ctx.textureInfo[idx];
        // Keeps the API side's sizes current, because createFrameBuffer and updateTexture2D check
        // against them. Textures of fixed size have ratio Count and are left as they are.
        if (t.ratio != BackbufferRatio::Count) {
            ratioSize(t.ratio, ctx.width, ctx.height, t.width, t.height);
        }
    });
}

RendererType::Enum getRendererType() {
    return s_ctx != nullptr ? s_ctx->rendererType : RendererType::Noop;
}

void setDebug(uint32_t debug) {
    if (s_ctx != nullptr) {
        s_ctx->debug = debug;
    }
}

// Holds one path at a time: a second request before frame() replaces the first.
void requestScreenShot(FrameBufferHandle /*handle*/, const char* filePath) {
    if (s_ctx == nullptr || filePath == nullptr || filePath[0] == '\0') {
        return;
    }
    s_ctx->screenShotPath = filePath;
}

void setFrameObserver(FrameObserverFn fn, void* userData) {
    std::lock_guard lock(s_mutex);
    s_observer = fn;
    s_observerData = userData;
}

// --- Shaders and programs -------------------------------------------------------------------------------

ShaderHandle createShader(const Memory* mem) {
    // Takes ownership of mem on every path: it is released here on refusal and otherwise by
    // recycle() after the frame. Callers must not release it themselves, even when they get an
    // invalid handle.
    if (s_ctx == nullptr || mem == nullptr) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    // OpenGL takes the layer's own shader format only: "VSH\x01" or "FSH\x01", then GLSL source. Any
    // other container (another renderer's or another compiler's binary) never reaches the driver.
    if (s_ctx->rendererType == RendererType::OpenGL) {
        const uint8_t* d = mem->data;
        // The size test stands first so that a block shorter than four bytes is refused before its
        // bytes are read.
        if (mem->size < 4 || (d[0] != 'V' && d[0] != 'F') || d[1] != 'S' || d[2] != 'H' || d[3] != 0x01) {
            BGFX_TRACE("createShader: not a shader of this layer's format (\"VSH\\x01\" or \"FSH\\x01\" and "
                       "GLSL); refused.");
            release(mem);
            return BGFX_INVALID_HANDLE;
        }
    }
    const uint16_t idx = s_ctx->shaders.alloc();
    if (idx == UINT16_MAX) {
        BGFX_TRACE("Too many shaders.");
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    s_ctx->shaderInfo[idx].refs = 1;
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateShader;
    cmd.handle = idx;
    cmd.mem = mem;
    pushPre(std::move(cmd));
    return {idx};
}

// Searches the table up to the entry with a null name, then that entry's variants up to type
// Count, so both lists need their end marker. The first entry with the name decides: if it has no
// data for this renderer type, the result is invalid.
ShaderHandle createEmbeddedShader(const EmbeddedShader* table, RendererType::Enum type, const char* name) {
    if (table == nullptr || name == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    for (const EmbeddedShader* es = table; es->name != nullptr; ++es) {
        if (strcmp(es->name, name) != 0) {
            continue;
        }
        for (const EmbeddedShader::Data* d = es->data; d->type != RendererType::Count; ++d) {
            if (d->type == type && d->data != nullptr) {
                // The bytes are referenced without a release callback, so the table's data has to
                // live as long as the frame that carries it, as static arrays do.
                return createShader(makeRef(d->data, d->size));
            }
        }
        return BGFX_INVALID_HANDLE;
    }
    return BGFX_INVALID_HANDLE;
}

namespace {

// A len of INT32_MAX means the whole null-terminated string. With any other positive length the
// name may lack a terminator: "abcdef" with 3 gives "abc", and a null byte within the length ends
// it sooner.
std::string nameOf(const char* name, int32_t len) {
    if (name == nullptr || len <= 0) {
        return {};
    }
    return len == INT32_MAX ? std::string(name) : std::string(name, strnlen(name, size_t(len)));
}

} // namespace

void setName(ShaderHandle handle, const char* name, int32_t len) {
    if (s_ctx != nullptr && s_ctx->shaders.isAlive(handle.idx)) {
        s_ctx->shaderInfo[handle.idx].name = nameOf(name, len);
    }
}

// Gives back the reference from createShader, so call it once per created shader. Programs using
// the shader keep it alive through their own references.
void destroy(ShaderHandle handle) {
    if (s_ctx != nullptr) {
        destroyShaderRef(handle.idx);
    }
}

ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroyShaders) {
    if (s_ctx == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    Context& ctx = *s_ctx;
    ProgramHandle result = BGFX_INVALID_HANDLE;
    // Without a fragment shader (invalid handle) the program has the vertex stage alone.
    const bool fragmentOk = !isValid(fsh) || ctx.shaders.isAlive(fsh.idx);
    if (ctx.shaders.isAlive(vsh.idx) && fragmentOk) {
        const uint16_t idx = ctx.programs.alloc();
        if (idx != UINT16_MAX) {
            // The program's references are taken before destroyShaders drops the caller's below.
            // In the other order a count could reach 0 and the shaders would be destroyed under
            // the new program.
            ctx.shaderInfo[vsh.idx].refs++;
            if (isValid(fsh)) {
                ctx.shaderInfo[fsh.idx].refs++;
            }
            ctx.programInfo[idx] = ProgramInfo{vsh.idx, isValid(fsh) ? fsh.idx : uint16_t(UINT16_MAX), true};
            ResourceCommand cmd;
            cmd.kind = ResourceCommand::CreateProgram;
            cmd.handle = idx;
            cmd.vsh = vsh.idx;
            cmd.fsh = isValid(fsh) ? fsh.idx : uint16_t(UINT16_MAX);
            pushPre(std::move(cmd));
            result = {idx};
        } else {
            BGFX_TRACE("Too many programs.");
        }
    }
    // Applies on failure too: a caller that passed true has given up its shaders whether or not it
    // received a program. Invalid handles are ignored by destroy.
    if (destroyShaders) {
        destroy(vsh);
        destroy(fsh);
    }
    return result;
}

// The program's own command is queued before its shader references are dropped, so DestroyProgram
// precedes a DestroyShader that results from it. The info is cleared last because the shader
// indices are read from it.
void destroy(ProgramHandle handle) {
    if (s_ctx == nullptr || !s_ctx->programs.isAlive(handle.idx)) {
        return;
    }
    Context& ctx = *s_ctx;
    ctx.programs.kill(handle.idx);
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyProgram;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::Program, handle.idx);
    destroyShaderRef(ctx.programInfo[handle.idx].vsh);
    destroyShaderRef(ctx.programInfo[handle.idx].fsh);
    ctx.programInfo[handle.idx] = ProgramInfo{};
}

// --- Uniforms ---------------------------------------------------------------------------------------------

UniformHandle createUniform(const char* name, UniformType::Enum type, uint16_t num) {
    if (s_ctx == nullptr || name == nullptr || uniformFloats(type) == 0 || num == 0) {
        return BGFX_INVALID_HANDLE;
    }
    Context& ctx = *s_ctx;
    // A known name returns the same handle and adds a reference, so two callers creating one
    // uniform share its value and each must destroy it. A different type is refused, since updates
    // are sized by the stored type.
    auto it = ctx.uniformByName.find(name);
    if (it != ctx.uniformByName.end()) {
        UniformInfo& info = ctx.uniformInfo[it->second];
        if (info.type != type) {
            BGFX_TRACE("Uniform \"%s\" exists with another type.", name);
            return BGFX_INVALID_HANDLE;
        }
        info.refs++;
        return {it->second};
    }
    const uint16_t idx = ctx.uniforms.alloc();
    if (idx == UINT16_MAX) {
        BGFX_TRACE("Too many uniforms.");
        return BGFX_INVALID_HANDLE;
    }
    ctx.uniformInfo[idx] = UniformInfo{name, type, num, 1};
    ctx.uniformByName[name] = idx;
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateUniform;
    cmd.handle = idx;
    cmd.uniformType = type;
    cmd.num = num;
    cmd.name = name;
    pushPre(std::move(cmd));
    return {idx};
}

void destroy(UniformHandle handle) {
    if (s_ctx == nullptr || !s_ctx->uniforms.isAlive(handle.idx)) {
        return;
    }
    Context& ctx = *s_ctx;
    UniformInfo& info = ctx.uniformInfo[handle.idx];
    if (--info.refs != 0) {
        return;
    }
    // The map entry is erased before info is reset, because the reset clears the name used as the
    // key.
    ctx.uniformByName.erase(info.name);
    info = UniformInfo{};
    ctx.uniforms.kill(handle.idx);
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyUniform;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::Uniform, handle.idx);
}

// Appends a value to the frame instead of overwriting one, so draws recorded earlier keep what
// they were given. submit() ties updates to a draw through the list positions between uniformBegin
// and uniformEnd.
void setUniform(UniformHandle handle, const void* value, uint16_t num) {
    if (s_ctx == nullptr || value == nullptr || !s_ctx->uniforms.isAlive(handle.idx)) {
        return;
    }
    const UniformInfo& info = s_ctx->uniformInfo[handle.idx];
    // UINT16_MAX stands for the full declared count, and larger requests are cut to it. value must
    // hold the resulting number of elements, since that many are copied.
    num = std::min<uint16_t>(num == UINT16_MAX ? info.num : num, info.num);
    Frame& f = s_ctx->submit->frame;
    // Offsets count floats, not bytes. With 8 floats stored already, a uniform of 4 floats and num
    // 2 gets offset 8 and the array grows to 16.
    const uint32_t floats = uniformFloats(info.type) * num;
    const uint32_t offset = uint32_t(f.uniformData.size());
    f.uniformData.resize(offset + floats);
    memcpy(f.uniformData.data() + offset, value, floats * sizeof(float));
    f.uniformUpdates.push_back(UniformUpdate{handle.idx, info.type, num, offset});
}

// --- Textures
// -----------------------------------------------------------------------------------------------

namespace {

uint8_t mipCount(bool hasMips, uint32_t width, uint32_t height, uint32_t depth) {
    if (!hasMips) {
        return 1;
    }
    // The longest side decides: 256 by 64 gives 9 levels, from 256 down to 1. Odd sizes round
    // down, so 5 becomes 2 and then 1, which makes 3 levels. The 1u covers a texture whose sides
    // are given as 0.
    uint32_t largest = std::max({width, height, depth, 1u});
    uint8_t n = 1;
    while (largest > 1) {
        largest >>= 1;
        ++n;
    }
    return n;
}

// Creates the texture record and its creation command; mem is consumed.
TextureHandle makeTexture(const TextureRecord& record, bool hasMips, const Memory* mem) {
    const uint16_t idx = s_ctx->textures.alloc();
    if (idx == UINT16_MAX) {
        BGFX_TRACE("Too many textures.");
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    s_ctx->textureInfo[idx] = record;
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateTexture;
    cmd.handle = idx;
    cmd.width = record.width;
    cmd.height = record.height;
    cmd.depth = record.depth;
    cmd.textureKind = record.kind;
    cmd.ratio = record.ratio;
    cmd.hasMips = hasMips;
    cmd.format = record.format;
    cmd.flags = record.flags;
    cmd.mem = mem;
    pushPre(std::move(cmd));
    return {idx};
}

} // namespace

// Checks the combination of features, not the size; the create functions test for zero extents. A
// depth of 0 or 1 counts as flat, so the 2D and cube functions pass 0.
bool isTextureValid(uint16_t depth, bool cubeMap, uint16_t numLayers, TextureFormat::Enum format,
                    uint64_t flags) {
    if (formatBitsPerPixel(format) == 0 || numLayers > 1) {
        return false; // no texture arrays here
    }
    const bool renderTarget = (flags & BGFX_TEXTURE_RT_MASK) != 0;
    const bool volume = depth > 1;
    if (cubeMap && volume) {
        return false;
    }
    // Frame buffers attach 2D textures; depth-stencil textures are 2D only.
    if ((renderTarget || format == TextureFormat::D24S8) && (cubeMap || volume)) {
        return false;
    }
    return true;
}

// Adds up the bytes of the mip chain. A 4 by 4 texture at 32 bits per pixel with mips takes 64 +
// 16 + 4 = 84 bytes, and as a cube map six times that, 504. Extents and layers of 0 count as 1.
void calcTextureSize(TextureInfo& info, uint16_t width, uint16_t height, uint16_t depth, bool cubeMap,
                     bool hasMips, uint16_t numLayers, TextureFormat::Enum format) {
    const uint32_t w = std::max<uint32_t>(width, 1);
    const uint32_t h = std::max<uint32_t>(height, 1);
    const uint32_t d = std::max<uint32_t>(depth, 1);
    const uint32_t layers = std::max<uint32_t>(numLayers, 1);
    const uint8_t bpp = formatBitsPerPixel(format);
    const uint8_t mips = mipCount(hasMips, w, h, d);
    uint64_t size = 0;
    for (uint8_t lod = 0; lod < mips; ++lod) {
        // No side shrinks below 1, so a long narrow texture still has a texel in its last levels.
        // The sum uses 64 bits because large textures exceed 32; the stored size is then capped at
        // UINT32_MAX.
        const uint64_t lw = std::max<uint32_t>(w >> lod, 1), lh = std::max<uint32_t>(h >> lod, 1),
                       ld = std::max<uint32_t>(d >> lod, 1);
        size += lw * lh * ld * bpp / 8;
    }
    size *= uint64_t(layers) * (cubeMap ? 6 : 1);
    info.format = format;
    info.width = uint16_t(w);
    info.height = uint16_t(h);
    info.depth = uint16_t(d);
    info.numLayers = uint16_t(layers);
    info.numMips = mips;
    info.bitsPerPixel = bpp;
    info.cubeMap = cubeMap;
    info.storageSize = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

TextureHandle createTexture2D(uint16_t width, uint16_t height, bool hasMips, uint16_t numLayers,
                              TextureFormat::Enum format, uint64_t flags, const Memory* mem) {
    if (s_ctx == nullptr || width == 0 || height == 0 ||
        !isTextureValid(0, false, numLayers, format, flags)) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    TextureRecord record;
    record.width = width;
    record.height = height;
    record.format = format;
    record.flags = flags;
    return makeTexture(record, hasMips, mem);
}

// The size is computed from the present back buffer, and the ratio is kept in the record so that
// reset() can recompute it. There is no data argument, because contents of a fixed size would not
// fit after a resize.
TextureHandle createTexture2D(BackbufferRatio::Enum ratio, bool hasMips, uint16_t numLayers,
                              TextureFormat::Enum format, uint64_t flags) {
    if (s_ctx == nullptr || ratio >= BackbufferRatio::Count ||
        !isTextureValid(0, false, numLayers, format, flags)) {
        return BGFX_INVALID_HANDLE;
    }
    TextureRecord record;
    record.ratio = ratio;
    ratioSize(ratio, s_ctx->width, s_ctx->height, record.width, record.height);
    record.format = format;
    record.flags = flags;
    return makeTexture(record, hasMips, nullptr);
}

TextureHandle createTextureCube(uint16_t size, bool hasMips, uint16_t numLayers, TextureFormat::Enum format,
                                uint64_t flags, const Memory* mem) {
    if (s_ctx == nullptr || size == 0 || !isTextureValid(0, true, numLayers, format, flags)) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    TextureRecord record;
    record.width = record.height = size;
    record.kind = ResourceCommand::TextureCube;
    record.format = format;
    record.flags = flags;
    return makeTexture(record, hasMips, mem);
}

TextureHandle createTexture3D(uint16_t width, uint16_t height, uint16_t depth, bool hasMips,
                              TextureFormat::Enum format, uint64_t flags, const Memory* mem) {
    // The depth is raised to at least 2 for the check, so a 3D texture of depth 1 is still judged
    // as a volume and refused as a render target or depth-stencil texture.
    if (s_ctx == nullptr || width == 0 || height == 0 || depth == 0 ||
        !isTextureValid(std::max<uint16_t>(depth, 2), false, 1, format, flags)) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    TextureRecord record;
    record.width = width;
    record.height = height;
    record.depth = depth;
    record.kind = ResourceCommand::Texture3D;
    record.format = format;
    record.flags = flags;
    return makeTexture(record, hasMips, mem);
}

// Consumes mem on every path. An update that does not qualify is dropped as a whole, not clipped,
// and levels other than 0 are ignored without a message.
void updateTexture2D(TextureHandle handle, uint16_t /*layer*/, uint8_t mip, uint16_t x, uint16_t y,
                     uint16_t width, uint16_t height, const Memory* mem, uint16_t pitch) {
    if (s_ctx == nullptr || mem == nullptr || !s_ctx->textures.isAlive(handle.idx) || mip != 0) {
        release(mem);
        return;
    }
    const TextureRecord& info = s_ctx->textureInfo[handle.idx];
    if (info.kind != ResourceCommand::Texture2D || info.format == TextureFormat::D24S8) {
        BGFX_TRACE("updateTexture2D: texture %u is not a 2D colour texture; ignored.", handle.idx);
        release(mem);
        return;
    }
    const uint32_t bpp = info.format == TextureFormat::R8 ? 1 : 4;
    const uint32_t rowBytes = uint32_t(width) * bpp;
    // A pitch of UINT16_MAX means tightly packed rows. The last row needs no padding: 3 rows of 10
    // four-byte pixels with a pitch of 64 need 64 * 2 + 40 = 168 bytes, not 192. The product is
    // taken in 64 bits so it cannot wrap.
    const uint32_t srcPitch = pitch == UINT16_MAX ? rowBytes : pitch;
    // The rectangle must lie inside the texture and the block must hold every row.
    if (width == 0 || height == 0 || uint32_t(x) + width > info.width || uint32_t(y) + height > info.height ||
        srcPitch < rowBytes || uint64_t(srcPitch) * (height - 1) + rowBytes > mem->size) {
        BGFX_TRACE("updateTexture2D: rectangle or data size does not fit the texture; ignored.");
        release(mem);
        return;
    }
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::UpdateTexture;
    cmd.handle = handle.idx;
    cmd.x = x;
    cmd.y = y;
    cmd.width = width;
    cmd.height = height;
    cmd.pitch = uint16_t(srcPitch);
    cmd.format = info.format;
    cmd.mem = mem;
    pushPre(std::move(cmd));
}

void setName(TextureHandle handle, const char* name, int32_t len) {
    if (s_ctx != nullptr && s_ctx->textures.isAlive(handle.idx)) {
        s_ctx->textureInfo[handle.idx].name = nameOf(name, len);
    }
}

void destroy(TextureHandle handle) {
    if (s_ctx == nullptr || !s_ctx->textures.isAlive(handle.idx)) {
        return;
    }
    s_ctx->textures.kill(handle.idx);
    s_ctx->textureInfo[handle.idx] = TextureRecord{};
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyTexture;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::Texture, handle.idx);
}

// --- Frame buffers
// ------------------------------------------------------------------------------------------

FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroyTextures) {
    if (s_ctx == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    Context& ctx = *s_ctx;
    // A frame buffer that is not made still owns the textures it was given to own.
    auto refuse = [&](const char* why) {
        BGFX_TRACE("createFrameBuffer: %s; refused.", why);
        if (destroyTextures && handles != nullptr) {
            for (uint8_t i = 0; i < num; ++i) {
                destroy(handles[i]);
            }
        }
        return FrameBufferHandle BGFX_INVALID_HANDLE;
    };
    if (handles == nullptr || num == 0 || num > BGFX_CONFIG_MAX_FRAME_BUFFER_ATTACHMENTS) {
        return refuse("no attachments, or more than the layer takes");
    }
    const TextureRecord* first = nullptr;
    uint8_t depthAttachments = 0;
    for (uint8_t i = 0; i < num; ++i) {
        if (!ctx.textures.isAlive(handles[i].idx)) {
            return refuse("an attachment is not a live texture");
        }
        const TextureRecord& t = ctx.textureInfo[handles[i].idx];
        if (t.kind != ResourceCommand::Texture2D) {
            return refuse("an attachment is not a 2D texture");
        }
        if (first == nullptr) {
            // The ratio is compared as well as the size: a fixed texture and one following the
            // back buffer may match now and differ after the next reset().
            first = &t;
        } else if (t.width != first->width || t.height != first->height || t.ratio != first->ratio) {
            return refuse("the attachments differ in size");
        }
        // The counter rises for depth-stencil formats alone, because the second operand is not
        // evaluated otherwise. One such attachment is accepted in any position.
        if (t.format == TextureFormat::D24S8 && ++depthAttachments > 1) {
            return refuse("more than one depth-stencil attachment");
        }
    }
    const uint16_t idx = ctx.frameBuffers.alloc();
    if (idx == UINT16_MAX) {
        return refuse("too many frame buffers");
    }
    FrameBufferRecord& record = ctx.frameBufferInfo[idx];
    record = FrameBufferRecord{};
    record.num = num;
    record.destroyTextures = destroyTextures;
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateFrameBuffer;
    cmd.handle = idx;
    cmd.numAttachments = num;
    for (uint8_t i = 0; i < num; ++i) {
        record.attachments[i] = handles[i].idx;
        cmd.attachments[i] = handles[i].idx;
    }
    pushPre(std::move(cmd));
    return {idx};
}

FrameBufferHandle createFrameBuffer(uint16_t width, uint16_t height, TextureFormat::Enum format,
                                    uint64_t textureFlags) {
    const TextureHandle texture =
        createTexture2D(width, height, false, 1, format, textureFlags | BGFX_TEXTURE_RT);
    if (!isValid(texture)) {
        return BGFX_INVALID_HANDLE;
    }
    // Ownership of the texture passes to the frame buffer. If that cannot be made, the refusal
    // destroys the texture, so nothing is left behind.
    return createFrameBuffer(1, &texture, true);
}

FrameBufferHandle createFrameBuffer(BackbufferRatio::Enum ratio, TextureFormat::Enum format,
                                    uint64_t textureFlags) {
    const TextureHandle texture = createTexture2D(ratio, false, 1, format, textureFlags | BGFX_TEXTURE_RT);
    if (!isValid(texture)) {
        return BGFX_INVALID_HANDLE;
    }
    return createFrameBuffer(1, &texture, true);
}

TextureHandle getTexture(FrameBufferHandle handle, uint8_t attachment) {
    if (s_ctx == nullptr || !s_ctx->frameBuffers.isAlive(handle.idx)) {
        return BGFX_INVALID_HANDLE;
    }
    const FrameBufferRecord& record = s_ctx->frameBufferInfo[handle.idx];
    // The record may name a texture that was destroyed on its own in the meantime, and such an
    // attachment is reported as invalid.
    if (attachment >= record.num || !s_ctx->textures.isAlive(record.attachments[attachment])) {
        return BGFX_INVALID_HANDLE;
    }
    return {record.attachments[attachment]};
}

void setName(FrameBufferHandle handle, const char* name, int32_t len) {
    if (s_ctx != nullptr && s_ctx->frameBuffers.isAlive(handle.idx)) {
        s_ctx->frameBufferInfo[handle.idx].name = nameOf(name, len);
    }
}

void destroy(FrameBufferHandle handle) {
    if (s_ctx == nullptr || !s_ctx->frameBuffers.isAlive(handle.idx)) {
        return;
    }
    Context& ctx = *s_ctx;
    ctx.frameBuffers.kill(handle.idx);
    // Copied before the record is cleared, since the attachments are still needed at the end. They
    // are destroyed after the frame buffer's own command is queued, so that command comes first in
    // the list.
    const FrameBufferRecord record = ctx.frameBufferInfo[handle.idx];
    ctx.frameBufferInfo[handle.idx] = FrameBufferRecord{};
    // Views drawing into it go back to the back buffer rather than into a later frame buffer given the
    // same handle.
    for (ViewState& v : ctx.views) {
        if (v.frameBuffer == handle.idx) {
            v.frameBuffer = UINT16_MAX;
        }
    }
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyFrameBuffer;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::FrameBuffer, handle.idx);
    if (record.destroyTextures) {
        for (uint8_t i = 0; i < record.num; ++i) {
            destroy(TextureHandle{record.attachments[i]});
        }
    }
}

// --- Static vertex and index buffers
// --------------------------------------------------------------------------

namespace {

// Every attribute of the layout lies inside its stride, so no vertex is read past its own bytes.
bool layoutWithinStride(const VertexLayout& layout) {
    // Also protects createVertexBuffer, which divides by the stride.
    if (layout.m_stride == 0) {
        return false;
    }
    for (int a = 0; a < Attrib::Count; ++a) {
        if (!layout.has(Attrib::Enum(a))) {
            continue;
        }
        uint8_t num;
        AttribType::Enum type;
        bool normalized, asInt;
        layout.decode(Attrib::Enum(a), num, type, normalized, asInt);
        // The type is checked before attribSize is asked about it. An attribute may end exactly at
        // the stride: 4 bytes at offset 12 fit a stride of 16 but not one of 15.
        if (type >= AttribType::Count ||
            uint32_t(layout.m_offset[a]) + attribSize(type, num) > layout.m_stride) {
            return false;
        }
    }
    return true;
}

} // namespace

VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout, uint16_t /*flags*/) {
    if (s_ctx == nullptr || mem == nullptr) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    if (!layoutWithinStride(layout)) {
        BGFX_TRACE("createVertexBuffer: the layout's attributes do not fit its stride of %u; refused.",
                   layout.m_stride);
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    // Trailing bytes that do not fill a vertex are ignored: 100 bytes at stride 24 make 4
    // vertices. This count is what setVertexBuffer later clips against.
    const uint32_t numVertices = mem->size / layout.m_stride;
    if (numVertices == 0) {
        BGFX_TRACE("createVertexBuffer: %u bytes hold no vertex of stride %u; refused.", mem->size,
                   layout.m_stride);
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    const uint16_t idx = s_ctx->vertexBuffers.alloc();
    if (idx == UINT16_MAX) {
        BGFX_TRACE("Too many vertex buffers.");
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    VertexBufferRecord& record = s_ctx->vertexBufferInfo[idx];
    record = VertexBufferRecord{};
    record.layout = layout;
    record.numVertices = numVertices;
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateVertexBuffer;
    cmd.handle = idx;
    cmd.layout = layout;
    cmd.mem = mem;
    pushPre(std::move(cmd));
    return {idx};
}

// The index width is fixed at creation by the flag and copied into each draw by setIndexBuffer. An
// incomplete index at the end is left out of the count, so 7 bytes of 16-bit indices give 3.
IndexBufferHandle createIndexBuffer(const Memory* mem, uint16_t flags) {
    if (s_ctx == nullptr || mem == nullptr) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    const bool index32 = (flags & BGFX_BUFFER_INDEX32) != 0;
    const uint32_t numIndices = mem->size / (index32 ? 4 : 2);
    if (numIndices == 0) {
        BGFX_TRACE("createIndexBuffer: %u bytes hold no index; refused.", mem->size);
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    const uint16_t idx = s_ctx->indexBuffers.alloc();
    if (idx == UINT16_MAX) {
        BGFX_TRACE("Too many index buffers.");
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    IndexBufferRecord& record = s_ctx->indexBufferInfo[idx];
    record = IndexBufferRecord{};
    record.numIndices = numIndices;
    record.index32 = index32;
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateIndexBuffer;
    cmd.handle = idx;
    cmd.index32 = index32;
    cmd.mem = mem;
    pushPre(std::move(cmd));
    return {idx};
}

void setName(VertexBufferHandle handle, const char* name, int32_t len) {
    if (s_ctx != nullptr && s_ctx->vertexBuffers.isAlive(handle.idx)) {
        s_ctx->vertexBufferInfo[handle.idx].name = nameOf(name, len);
    }
}

void setName(IndexBufferHandle handle, const char* name, int32_t len) {
    if (s_ctx != nullptr && s_ctx->indexBuffers.isAlive(handle.idx)) {
        s_ctx->indexBufferInfo[handle.idx].name = nameOf(name, len);
    }
}

void destroy(VertexBufferHandle handle) {
    if (s_ctx == nullptr || !s_ctx->vertexBuffers.isAlive(handle.idx)) {
        return;
    }
    s_ctx->vertexBuffers.kill(handle.idx);
    s_ctx->vertexBufferInfo[handle.idx] = VertexBufferRecord{};
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyVertexBuffer;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::VertexBuffer, handle.idx);
}

void destroy(IndexBufferHandle handle) {
    if (s_ctx == nullptr || !s_ctx->indexBuffers.isAlive(handle.idx)) {
        return;
    }
    s_ctx->indexBuffers.kill(handle.idx);
    s_ctx->indexBufferInfo[handle.idx] = IndexBufferRecord{};
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyIndexBuffer;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::IndexBuffer, handle.idx);
}

// --- Transient buffers ------------------------------------------------------------------------------------

namespace {

// The aligned start of the next vertex range of this stride, and how many vertices fit from there.
uint32_t availVertices(const Frame& f, uint16_t stride, uint32_t& alignedOffset) {
    if (stride == 0) {
        alignedOffset = f.transientVbUsed;
        return 0;
    }
    // Rounds up to a multiple of the stride, which need not be a power of two, so that the range
    // can be addressed as a whole vertex number. With 100 bytes used and stride 24 the start is
    // 120, and a capacity of 240 leaves room for 5 vertices.
    alignedOffset = (f.transientVbUsed + stride - 1) / stride * stride;
    const uint32_t capacity = uint32_t(f.transientVb.size());
    return alignedOffset >= capacity ? 0 : (capacity - alignedOffset) / stride;
}

// Returns the layout's position in this frame's list and adds it when missing, so draws sharing a
// layout share an entry. Hash and stride together identify a layout. The index is meaningful
// within this frame alone, as recycle() empties the list.
uint16_t frameLayout(Frame& f, const VertexLayout& layout) {
    for (size_t i = 0; i < f.layouts.size(); ++i) {
        if (f.layouts[i].m_hash == layout.m_hash && f.layouts[i].m_stride == layout.m_stride) {
            return uint16_t(i);
        }
    }
    f.layouts.push_back(layout);
    return uint16_t(f.layouts.size() - 1);
}

} // namespace

// Reserves nothing, so the answer holds until the next transient allocation. Because of alignment
// it depends on the stride as well as on the bytes left.
uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout) {
    if (s_ctx == nullptr) {
        return 0;
    }
    uint32_t offset;
    return std::min(num, availVertices(s_ctx->submit->frame, layout.m_stride, offset));
}

uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32) {
    if (s_ctx == nullptr || index32) {
        return 0; // 16-bit indices only
    }
    const Frame& f = s_ctx->submit->frame;
    return std::min<uint32_t>(num, uint32_t(f.transientIb.size() - f.transientIbUsed) / 2);
}

// May grant fewer vertices than asked for, so callers must go by tvb->size. When nothing fits,
// data stays null and the handles invalid, and setVertexBuffer turns that into an empty range.
void allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout) {
    if (tvb == nullptr) {
        return;
    }
    *tvb = TransientVertexBuffer{nullptr, 0, 0, layout.m_stride, BGFX_INVALID_HANDLE, BGFX_INVALID_HANDLE};
    if (s_ctx == nullptr) {
        return;
    }
    Frame& f = s_ctx->submit->frame;
    uint32_t offset;
    num = std::min(num, availVertices(f, layout.m_stride, offset));
    if (num == 0) {
        return;
    }
    tvb->data = f.transientVb.data() + offset;
    tvb->size = num * layout.m_stride;
    // Exact because offset is a multiple of the stride. With 100 bytes used, 3 vertices of stride
    // 24 start at byte 120, which is vertex 5; they take 72 bytes and leave 192 used.
    tvb->startVertex = offset / layout.m_stride;
    tvb->handle = {0};
    tvb->layoutHandle = {frameLayout(f, layout)};
    f.transientVbUsed = offset + tvb->size;
}

void allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32) {
    if (tib == nullptr) {
        return;
    }
    *tib = TransientIndexBuffer{nullptr, 0, 0, BGFX_INVALID_HANDLE, true};
    // Asking for 32-bit indices yields 0 here, so tib keeps its empty state, as it does when the
    // buffer is full or there is no context.
    num = getAvailTransientIndexBuffer(num, index32);
    if (num == 0) {
        return;
    }
    Frame& f = s_ctx->submit->frame;
    tib->data = f.transientIb.data() + f.transientIbUsed;
    tib->size = num * 2;
    // Index ranges need no alignment step: allocations are whole 16-bit indices, so the used count
    // stays even. With 12 bytes used, the next range starts at index 6.
    tib->startIndex = f.transientIbUsed / 2;
    tib->handle = {0};
    f.transientIbUsed += tib->size;
}

// --- Views
// ---------------------------------------------------------------------------------------------------

void setViewName(ViewId /*id*/, const char* /*name*/) {}

void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    ViewState& v = s_ctx->views[id];
    v.x = x;
    v.y = y;
    v.width = width;
    v.height = height;
}

void setViewClear(ViewId id, uint16_t flags, uint32_t rgba, float depth, uint8_t stencil) {
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    ViewState& v = s_ctx->views[id];
    v.clearFlags = flags;
    v.clearRgba = rgba;
    v.clearDepth = depth;
    v.clearStencil = stencil;
}

void setViewMode(ViewId id, ViewMode::Enum mode) {
    if (s_ctx != nullptr && id < BGFX_CONFIG_MAX_VIEWS) {
        s_ctx->views[id].mode = mode;
    }
}

void setViewFrameBuffer(ViewId id, FrameBufferHandle handle) {
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    // The invalid handle (or a destroyed frame buffer) draws the view into the back buffer.
    s_ctx->views[id].frameBuffer =
        s_ctx->frameBuffers.isAlive(handle.idx) ? handle.idx : uint16_t(UINT16_MAX);
}

void setViewTransform(ViewId id, const void* view, const void* proj) {
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    ViewState& v = s_ctx->views[id];
    // A null pointer selects the identity. Otherwise the matrix is copied at once, so the caller's
    // array need not outlive the call.
    memcpy(v.viewMtx, view != nullptr ? view : kIdentity, sizeof(v.viewMtx));
    memcpy(v.projMtx, proj != nullptr ? proj : kIdentity, sizeof(v.projMtx));
}

// Records a draw without a program, so that a view appears in the frame even if nothing is
// submitted to it. Its uniform range is empty and the draw being assembled is not touched, so
// pending uniforms still belong to the next submit.
void touch(ViewId id) {
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    Draw d;
    d.view = id;
    d.program = UINT16_MAX;
    Frame& f = s_ctx->submit->frame;
    d.uniformBegin = d.uniformEnd = uint32_t(f.uniformUpdates.size());
    f.draws.push_back(d);
}

// --- Draw state and submit
// -----------------------------------------------------------------------------------

void setState(uint64_t state, uint32_t rgba) {
    if (s_ctx != nullptr) {
        s_ctx->draw.state = state;
        s_ctx->draw.rgba = rgba;
    }
}

void setStencil(uint32_t fstencil, uint32_t bstencil) {
    if (s_ctx != nullptr) {
        s_ctx->draw.fstencil = fstencil;
        s_ctx->draw.bstencil = bstencil;
    }
}

void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb) {
    // UINT32_MAX asks for everything from the start vertex on; the clipping in the other overload
    // reduces it to the real count.
    setVertexBuffer(stream, tvb, 0, UINT32_MAX);
}

void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb, uint32_t startVertex,
                     uint32_t numVertices) {
    if (s_ctx == nullptr || stream != 0 || tvb == nullptr) {
        return;
    }
    Draw& d = s_ctx->draw;
    // Removes a static buffer set by an earlier call, so the range refers to the frame's transient
    // storage instead.
    d.vertexBuffer = UINT16_MAX;
    if (!isValid(tvb->layoutHandle) || tvb->stride == 0 || tvb->size == 0) {
        d.layout = UINT16_MAX;
        d.numVertices = 0;
        return;
    }
    // Clip the range to the buffer: a draw never reads past what was allocated.
    const uint32_t total = tvb->size / tvb->stride;
    startVertex = std::min(startVertex, total);
    d.layout = tvb->layoutHandle.idx;
    // The buffer's place in the frame's storage is added to the caller's offset. The offset was
    // clipped first: with 10 vertices, start 8 and count 5 give 2 vertices, and start 12 becomes
    // 10 with none.
    d.startVertex = tvb->startVertex + startVertex;
    d.numVertices = std::min(numVertices, total - startVertex);
}

void setIndexBuffer(const TransientIndexBuffer* tib) {
    setIndexBuffer(tib, 0, UINT32_MAX);
}

void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t firstIndex, uint32_t numIndices) {
    if (s_ctx == nullptr || tib == nullptr) {
        return;
    }
    Draw& d = s_ctx->draw;
    const uint32_t total = tib->size / 2;
    firstIndex = std::min(firstIndex, total);
    d.indexed = tib->data != nullptr;
    d.indexBuffer = UINT16_MAX;
    d.index32 = false;
    d.startIndex = tib->startIndex + firstIndex;
    d.numIndices = std::min(numIndices, total - firstIndex);
}

void setVertexBuffer(uint8_t stream, VertexBufferHandle handle) {
    setVertexBuffer(stream, handle, 0, UINT32_MAX);
}

void setVertexBuffer(uint8_t stream, VertexBufferHandle handle, uint32_t startVertex, uint32_t numVertices) {
    if (s_ctx == nullptr || stream != 0) {
        return;
    }
    Draw& d = s_ctx->draw;
    if (!s_ctx->vertexBuffers.isAlive(handle.idx)) {
        d.layout = UINT16_MAX;
        d.vertexBuffer = UINT16_MAX;
        d.numVertices = 0;
        return;
    }
    const VertexBufferRecord& vb = s_ctx->vertexBufferInfo[handle.idx];
    // Clipped to the buffer, as for transient ranges.
    startVertex = std::min(startVertex, vb.numVertices);
    // Static buffers enter their layout in the frame's list too, so a draw names its layout in the
    // same way for both sources. This is done at each call because the list belongs to one frame.
    d.layout = frameLayout(s_ctx->submit->frame, vb.layout);
    d.vertexBuffer = handle.idx;
    d.startVertex = startVertex;
    d.numVertices = std::min(numVertices, vb.numVertices - startVertex);
}

void setIndexBuffer(IndexBufferHandle handle) {
    setIndexBuffer(handle, 0, UINT32_MAX);
}

void setIndexBuffer(IndexBufferHandle handle, uint32_t firstIndex, uint32_t numIndices) {
    if (s_ctx == nullptr) {
        return;
    }
    Draw& d = s_ctx->draw;
    if (!s_ctx->indexBuffers.isAlive(handle.idx)) {
        d.indexed = false;
        d.indexBuffer = UINT16_MAX;
        d.numIndices = 0;
        return;
    }
    const IndexBufferRecord& ib = s_ctx->indexBufferInfo[handle.idx];
    firstIndex = std::min(firstIndex, ib.numIndices);
    d.indexed = true;
    d.indexBuffer = handle.idx;
    d.index32 = ib.index32;
    d.startIndex = firstIndex;
    d.numIndices = std::min(numIndices, ib.numIndices - firstIndex);
}

// Copies num matrices of 16 floats into the frame and returns the index of the first, which
// setTransform(cache, num) accepts to reuse them in the same frame. Index 0 holds the identity, so
// a returned 0 means nothing was stored.
uint32_t setTransform(const void* mtx, uint16_t num) {
    if (s_ctx == nullptr || mtx == nullptr || num == 0) {
        return 0;
    }
    Frame& f = s_ctx->submit->frame;
    const size_t first = f.matrices.size() / 16;
    if (first + num > BGFX_CONFIG_MAX_MATRIX_CACHE) {
        if (!s_ctx->matrixCacheFullTraced) {
            BGFX_TRACE("setTransform: the frame's matrix cache is full; drawn with the identity.");
            s_ctx->matrixCacheFullTraced = true;
        }
        s_ctx->draw.transform = 0;
        s_ctx->draw.numTransforms = 1;
        return 0;
    }
    const auto* m = static_cast<const float*>(mtx);
    f.matrices.insert(f.matrices.end(), m, m + size_t(num) * 16);
    s_ctx->draw.transform = uint32_t(first);
    s_ctx->draw.numTransforms = num;
    return uint32_t(first);
}

// Reuses matrices already in this frame's cache. An index beyond the cache falls back to the
// identity, and a count reaching past its end is cut: with 5 matrices stored, cache 3 and num 4
// give 2.
void setTransform(uint32_t cache, uint16_t num) {
    if (s_ctx == nullptr) {
        return;
    }
    const size_t count = s_ctx->submit->frame.matrices.size() / 16;
    Draw& d = s_ctx->draw;
    if (num == 0 || cache >= count) {
        d.transform = 0;
        d.numTransforms = 1;
        return;
    }
    d.transform = cache;
    d.numTransforms = uint16_t(std::min<size_t>(num, count - cache));
}

void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle handle, uint32_t flags) {
    if (s_ctx == nullptr || stage >= BGFX_CONFIG_MAX_TEXTURE_SAMPLERS) {
        return;
    }
    DrawTexture& t = s_ctx->draw.textures[stage];
    // A dead texture leaves the stage without one, rather than with an index that a later texture
    // could receive.
    t.handle = s_ctx->textures.isAlive(handle.idx) ? handle.idx : UINT16_MAX;
    t.sampler = sampler.idx;
    t.flags = flags;
}

// Copies the assembled draw into the frame, so later set calls do not alter it. With a dead
// program or a view out of range nothing is recorded, yet the state is discarded as usual and the
// following draw starts the same either way.
void submit(ViewId id, ProgramHandle program, uint32_t /*depth*/, uint8_t flags) {
    if (s_ctx == nullptr) {
        return;
    }
    Context& ctx = *s_ctx;
    Frame& f = ctx.submit->frame;
    Draw& d = ctx.draw;
    // The draw covers the updates from uniformBegin up to this position, end excluded. If 3
    // updates were there at the last submit and 2 came since, the range is 3 to 5 and the next
    // draw begins at 5.
    const uint32_t uniformEnd = uint32_t(f.uniformUpdates.size());
    if (id < BGFX_CONFIG_MAX_VIEWS && ctx.programs.isAlive(program.idx)) {
        Draw out = d;
        out.view = id;
        out.program = program.idx;
        out.uniformEnd = uniformEnd;
        f.draws.push_back(out);
    }
    // Uniform updates are consumed by this submit whether or not it drew; their values persist.
    d.uniformBegin = uniformEnd;
    resetDraw(d, flags);
}

// Drops assembled state without drawing. Uniform updates already recorded stay in the frame and
// fall to the next submit, because resetDraw does not move uniformBegin.
void discard(uint8_t flags) {
    if (s_ctx != nullptr) {
        resetDraw(s_ctx->draw, flags);
    }
}

} // namespace bgfx
