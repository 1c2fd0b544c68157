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
#include "bgfx/renderer.h"

namespace bgfx {

namespace {

// A Memory block with its release: own bytes (alloc, copy) or a caller's bytes (makeRef).
struct MemoryBlock : Memory {
    ReleaseFn releaseFn;
    void* userData;
    bool owned;
};

} // namespace

void releaseMemory(const Memory* mem)
{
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

void release(const Memory* mem) { releaseMemory(mem); }

// Handle indices of one resource kind. An index destroyed in a frame is reused only after that frame has
// been rendered, so a new resource never meets the old one's render-side object.
class HandleAlloc {
public:
    explicit HandleAlloc(uint16_t max) : m_max(max), m_alive(max, 0) {}

    uint16_t alloc()
    {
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
    bool isAlive(uint16_t idx) const { return idx < m_max && m_alive[idx] != 0; }
    // Marks the handle dead now; its index returns to use with recycle().
    void kill(uint16_t idx) { m_alive[idx] = 0; }
    void recycle(uint16_t idx) { m_free.push_back(idx); }
    template <typename Fn> void forEachAlive(Fn fn) const
    {
        for (uint16_t i = 0; i < m_next; ++i) {
            if (m_alive[i]) {
                fn(i);
            }
        }
    }

private:
    uint16_t m_max;
    uint16_t m_next = 0;
    std::vector<uint8_t> m_alive;
    std::vector<uint16_t> m_free;
};

struct TextureInfo {
    uint16_t width = 0, height = 0;
    TextureFormat::Enum format = TextureFormat::Count;
};

struct UniformInfo {
    std::string name;
    UniformType::Enum type = UniformType::Vec4;
    uint16_t num = 1;
    uint32_t refs = 0;
};

struct ShaderInfo {
    uint32_t refs = 0; // the shader's own creation plus each program that releases it
};

struct ProgramInfo {
    uint16_t vsh = UINT16_MAX, fsh = UINT16_MAX;
    bool destroyShaders = false;
};

enum class HandleKind : uint8_t { Shader, Program, Uniform, Texture };

struct FrameSlot {
    Frame frame;
    std::vector<std::pair<HandleKind, uint16_t>> freed; // handles destroyed in this frame
};

uint32_t uniformFloats(UniformType::Enum type)
{
    switch (type) {
    case UniformType::Sampler: return 1;
    case UniformType::Vec4: return 4;
    case UniformType::Mat3: return 9;
    case UniformType::Mat4: return 16;
    default: return 0;
    }
}

struct Context {
    Init init;
    RendererType::Enum rendererType = RendererType::Noop;
    bool multithreaded = false;
    std::unique_ptr<RendererContextI> renderer; // owned by the render thread

    FrameSlot slots[2];
    FrameSlot* submit = &slots[0];
    FrameSlot* render = &slots[1];
    uint32_t frameNumber = 0;

    ViewState views[BGFX_CONFIG_MAX_VIEWS];
    Draw draw;
    uint32_t width = 0, height = 0, resetFlags = 0, debug = 0;
    std::string screenShotPath;

    HandleAlloc shaders{BGFX_CONFIG_MAX_SHADERS};
    HandleAlloc programs{BGFX_CONFIG_MAX_PROGRAMS};
    HandleAlloc uniforms{BGFX_CONFIG_MAX_UNIFORMS};
    HandleAlloc textures{BGFX_CONFIG_MAX_TEXTURES};
    std::vector<ShaderInfo> shaderInfo = std::vector<ShaderInfo>(BGFX_CONFIG_MAX_SHADERS);
    std::vector<ProgramInfo> programInfo = std::vector<ProgramInfo>(BGFX_CONFIG_MAX_PROGRAMS);
    std::vector<UniformInfo> uniformInfo = std::vector<UniformInfo>(BGFX_CONFIG_MAX_UNIFORMS);
    std::vector<TextureInfo> textureInfo = std::vector<TextureInfo>(BGFX_CONFIG_MAX_TEXTURES);
    std::unordered_map<std::string, uint16_t> uniformByName;
};

// s_ctx is written by init/shutdown on the API thread and read by renderFrame under s_mutex; the
// hand-off fields below are guarded by s_mutex and signalled through s_cv.
std::mutex s_mutex;
std::condition_variable s_cv;
Context* s_ctx = nullptr;
std::atomic<bool> s_renderFrameCalled{false};
bool s_initPending = false;  // API thread waits for the render thread to start the renderer
bool s_initDone = false;
bool s_frameReady = false;   // ctx->render holds a frame the render thread has not finished
bool s_exitPending = false;  // API thread asks the render thread to end the renderer
bool s_exitDone = false;

FrameObserverFn s_observer = nullptr;
void* s_observerData = nullptr;

void resetDraw(Draw& draw, uint8_t flags)
{
    if (flags & BGFX_DISCARD_STATE) {
        draw.state = BGFX_STATE_DEFAULT;
        draw.rgba = 0;
        draw.fstencil = BGFX_STENCIL_NONE;
        draw.bstencil = BGFX_STENCIL_NONE;
    }
    if (flags & BGFX_DISCARD_VERTEX_STREAMS) {
        draw.layout = UINT16_MAX;
        draw.startVertex = 0;
        draw.numVertices = 0;
    }
    if (flags & BGFX_DISCARD_INDEX_BUFFER) {
        draw.indexed = false;
        draw.startIndex = 0;
        draw.numIndices = 0;
    }
    if (flags & BGFX_DISCARD_BINDINGS) {
        for (DrawTexture& t : draw.textures) {
            t = DrawTexture{};
        }
    }
}

// Empties a rendered frame for recording again: frees its memory and returns its destroyed handles.
void recycle(Context& ctx, FrameSlot& slot)
{
    Frame& f = slot.frame;
    for (ResourceCommand& cmd : f.pre) {
        release(cmd.mem);
    }
    for (ResourceCommand& cmd : f.post) {
        release(cmd.mem);
    }
    for (auto [kind, idx] : slot.freed) {
        switch (kind) {
        case HandleKind::Shader: ctx.shaders.recycle(idx); break;
        case HandleKind::Program: ctx.programs.recycle(idx); break;
        case HandleKind::Uniform: ctx.uniforms.recycle(idx); break;
        case HandleKind::Texture: ctx.textures.recycle(idx); break;
        }
    }
    slot.freed.clear();
    f.pre.clear();
    f.post.clear();
    f.draws.clear();
    f.uniformUpdates.clear();
    f.uniformData.clear();
    f.layouts.clear();
    f.transientVbUsed = 0;
    f.transientIbUsed = 0;
    f.screenShotPath.clear();
}

// Copies the persistent settings into the frame about to be handed over.
void seal(Context& ctx, Frame& f)
{
    f.number = ctx.frameNumber;
    std::copy(std::begin(ctx.views), std::end(ctx.views), std::begin(f.views));
    f.width = ctx.width;
    f.height = ctx.height;
    f.resetFlags = ctx.resetFlags;
    f.debug = ctx.debug;
    f.screenShotPath = std::move(ctx.screenShotPath);
    ctx.screenShotPath.clear();
}

void renderOnThisThread(Context& ctx, const Frame& f)
{
    if (ctx.renderer) {
        ctx.renderer->submit(f);
    }
    if (s_observer != nullptr) {
        s_observer(f, s_observerData);
    }
}

std::unique_ptr<RendererContextI> createRenderer(const Init& init)
{
    switch (init.type) {
    case RendererType::Noop:
        return createRendererNoop(init);
    case RendererType::OpenGL:
        return createRendererGL(init);
    case RendererType::Count: {
        auto gl = createRendererGL(init);
        if (gl) {
            return gl;
        }
        BGFX_TRACE("OpenGL could not be started; falling back to the Noop renderer (nothing is drawn).");
        return createRendererNoop(init);
    }
    default:
        BGFX_TRACE("Renderer type %d is not available here; using OpenGL.", int(init.type));
        return createRendererGL(init);
    }
}

// Ends the renderer on the calling thread (the render thread).
void destroyRenderer(Context& ctx) { ctx.renderer.reset(); }

void pushPre(ResourceCommand&& cmd) { s_ctx->submit->frame.pre.push_back(std::move(cmd)); }
void pushPost(ResourceCommand&& cmd) { s_ctx->submit->frame.post.push_back(std::move(cmd)); }

void freeHandle(HandleKind kind, uint16_t idx) { s_ctx->submit->freed.emplace_back(kind, idx); }

void destroyShaderRef(uint16_t idx)
{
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

const Memory* alloc(uint32_t size)
{
    auto* block = new MemoryBlock{};
    block->data = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    block->size = size;
    block->owned = true;
    return block;
}

const Memory* copy(const void* data, uint32_t size)
{
    const Memory* mem = alloc(size);
    if (size != 0 && data != nullptr) {
        memcpy(mem->data, data, size);
    }
    return mem;
}

const Memory* makeRef(const void* data, uint32_t size, ReleaseFn releaseFn, void* userData)
{
    auto* block = new MemoryBlock{};
    block->data = static_cast<uint8_t*>(const_cast<void*>(data));
    block->size = size;
    block->owned = false;
    block->releaseFn = releaseFn;
    block->userData = userData;
    return block;
}

// --- Start-up, frames, render thread ---------------------------------------------------------------------

bool init(const Init& initArgs)
{
    if (s_ctx != nullptr) {
        BGFX_TRACE("init called twice; shut down first.");
        return false;
    }
    auto* ctx = new Context;
    ctx->init = initArgs;
    ctx->width = initArgs.resolution.width;
    ctx->height = initArgs.resolution.height;
    ctx->resetFlags = initArgs.resolution.reset;
    for (FrameSlot& slot : ctx->slots) {
        slot.frame.transientVb.resize(initArgs.limits.transientVbSize);
        slot.frame.transientIb.resize(initArgs.limits.transientIbSize);
    }
    ctx->multithreaded = s_renderFrameCalled.load();

    if (ctx->multithreaded) {
        std::unique_lock lock(s_mutex);
        s_initPending = true;
        s_initDone = false;
        s_frameReady = false;
        s_exitPending = false;
        s_exitDone = false;
        s_ctx = ctx;
        s_cv.notify_all();
        s_cv.wait(lock, [] { return s_initDone; });
        s_initPending = false;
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
    ctx->rendererType = ctx->renderer->getRendererType();
    resetDraw(ctx->draw, BGFX_DISCARD_ALL);
    return true;
}

void shutdown()
{
    Context* ctx = s_ctx;
    if (ctx == nullptr) {
        return;
    }
    if (ctx->multithreaded) {
        std::unique_lock lock(s_mutex);
        s_cv.wait(lock, [] { return !s_frameReady; });
        s_exitPending = true;
        s_cv.notify_all();
        s_cv.wait(lock, [] { return s_exitDone; });
        s_ctx = nullptr;
    } else {
        destroyRenderer(*ctx);
        s_ctx = nullptr;
    }
    for (FrameSlot& slot : ctx->slots) {
        recycle(*ctx, slot);
    }
    delete ctx;
}

RenderFrame::Enum renderFrame(int32_t msecs)
{
    std::unique_lock lock(s_mutex);
    Context* ctx = s_ctx;
    if (ctx == nullptr) {
        s_renderFrameCalled = true;
        return RenderFrame::NoContext;
    }
    if (!ctx->multithreaded || s_exitDone) {
        return RenderFrame::NoContext; // renders on its API thread, or already ended
    }
    if (s_initPending && !s_initDone) {
        lock.unlock();
        auto renderer = createRenderer(ctx->init);
        lock.lock();
        ctx->renderer = std::move(renderer);
        s_initDone = true;
        s_cv.notify_all();
        return ctx->renderer ? RenderFrame::Render : RenderFrame::NoContext;
    }
    const auto timeout = std::chrono::milliseconds(msecs < 0 ? BGFX_CONFIG_API_SEMAPHORE_TIMEOUT : msecs);
    if (!s_cv.wait_for(lock, timeout, [] { return s_frameReady || s_exitPending; })) {
        return RenderFrame::Timeout;
    }
    if (s_frameReady) {
        lock.unlock();
        renderOnThisThread(*ctx, ctx->render->frame);
        lock.lock();
        s_frameReady = false;
        s_cv.notify_all();
        return RenderFrame::Render;
    }
    lock.unlock();
    destroyRenderer(*ctx);
    lock.lock();
    s_exitDone = true;
    s_cv.notify_all();
    return RenderFrame::Exiting;
}

uint32_t frame(bool /*capture*/)
{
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
        s_cv.wait(lock, [] { return !s_frameReady; });
        std::swap(ctx->submit, ctx->render);
        s_frameReady = true;
        s_cv.notify_all();
        lock.unlock();
        // The frame now in `submit` was rendered: empty it for recording.
        recycle(*ctx, *ctx->submit);
    } else {
        std::swap(ctx->submit, ctx->render);
        renderOnThisThread(*ctx, ctx->render->frame);
        recycle(*ctx, *ctx->render);
    }
    ctx->draw.uniformBegin = 0;
    return number;
}

void reset(uint32_t width, uint32_t height, uint32_t flags, TextureFormat::Enum /*format*/)
{
    if (s_ctx == nullptr) {
        return;
    }
    s_ctx->width = width;
    s_ctx->height = height;
    s_ctx->resetFlags = flags;
}

RendererType::Enum getRendererType() { return s_ctx != nullptr ? s_ctx->rendererType : RendererType::Noop; }

void setDebug(uint32_t debug)
{
    if (s_ctx != nullptr) {
        s_ctx->debug = debug;
    }
}

void requestScreenShot(FrameBufferHandle /*handle*/, const char* filePath)
{
    if (s_ctx == nullptr || filePath == nullptr || filePath[0] == '\0') {
        return;
    }
    s_ctx->screenShotPath = filePath;
}

void setFrameObserver(FrameObserverFn fn, void* userData)
{
    std::lock_guard lock(s_mutex);
    s_observer = fn;
    s_observerData = userData;
}

// --- Shaders and programs -------------------------------------------------------------------------------

ShaderHandle createShader(const Memory* mem)
{
    if (s_ctx == nullptr || mem == nullptr) {
        release(mem);
        return BGFX_INVALID_HANDLE;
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

ShaderHandle createEmbeddedShader(const EmbeddedShader* table, RendererType::Enum type, const char* name)
{
    if (table == nullptr || name == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    for (const EmbeddedShader* es = table; es->name != nullptr; ++es) {
        if (strcmp(es->name, name) != 0) {
            continue;
        }
        for (const EmbeddedShader::Data* d = es->data; d->type != RendererType::Count; ++d) {
            if (d->type == type && d->data != nullptr) {
                return createShader(makeRef(d->data, d->size));
            }
        }
        return BGFX_INVALID_HANDLE;
    }
    return BGFX_INVALID_HANDLE;
}

void setName(ShaderHandle /*handle*/, const char* /*name*/, int32_t /*len*/) {}

void destroy(ShaderHandle handle)
{
    if (s_ctx != nullptr) {
        destroyShaderRef(handle.idx);
    }
}

ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroyShaders)
{
    if (s_ctx == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    Context& ctx = *s_ctx;
    ProgramHandle result = BGFX_INVALID_HANDLE;
    if (ctx.shaders.isAlive(vsh.idx) && ctx.shaders.isAlive(fsh.idx)) {
        const uint16_t idx = ctx.programs.alloc();
        if (idx != UINT16_MAX) {
            ctx.shaderInfo[vsh.idx].refs++;
            ctx.shaderInfo[fsh.idx].refs++;
            ctx.programInfo[idx] = ProgramInfo{vsh.idx, fsh.idx, true};
            ResourceCommand cmd;
            cmd.kind = ResourceCommand::CreateProgram;
            cmd.handle = idx;
            cmd.vsh = vsh.idx;
            cmd.fsh = fsh.idx;
            pushPre(std::move(cmd));
            result = {idx};
        } else {
            BGFX_TRACE("Too many programs.");
        }
    }
    if (destroyShaders) {
        destroy(vsh);
        destroy(fsh);
    }
    return result;
}

void destroy(ProgramHandle handle)
{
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

UniformHandle createUniform(const char* name, UniformType::Enum type, uint16_t num)
{
    if (s_ctx == nullptr || name == nullptr || uniformFloats(type) == 0 || num == 0) {
        return BGFX_INVALID_HANDLE;
    }
    Context& ctx = *s_ctx;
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

void destroy(UniformHandle handle)
{
    if (s_ctx == nullptr || !s_ctx->uniforms.isAlive(handle.idx)) {
        return;
    }
    Context& ctx = *s_ctx;
    UniformInfo& info = ctx.uniformInfo[handle.idx];
    if (--info.refs != 0) {
        return;
    }
    ctx.uniformByName.erase(info.name);
    info = UniformInfo{};
    ctx.uniforms.kill(handle.idx);
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyUniform;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::Uniform, handle.idx);
}

void setUniform(UniformHandle handle, const void* value, uint16_t num)
{
    if (s_ctx == nullptr || value == nullptr || !s_ctx->uniforms.isAlive(handle.idx)) {
        return;
    }
    const UniformInfo& info = s_ctx->uniformInfo[handle.idx];
    num = std::min<uint16_t>(num == UINT16_MAX ? info.num : num, info.num);
    Frame& f = s_ctx->submit->frame;
    const uint32_t floats = uniformFloats(info.type) * num;
    const uint32_t offset = uint32_t(f.uniformData.size());
    f.uniformData.resize(offset + floats);
    memcpy(f.uniformData.data() + offset, value, floats * sizeof(float));
    f.uniformUpdates.push_back(UniformUpdate{handle.idx, info.type, num, offset});
}

// --- Textures -----------------------------------------------------------------------------------------------

TextureHandle createTexture2D(uint16_t width, uint16_t height, bool hasMips, uint16_t /*numLayers*/,
                              TextureFormat::Enum format, uint64_t flags, const Memory* mem)
{
    if (s_ctx == nullptr || width == 0 || height == 0 || format >= TextureFormat::Count) {
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    const uint16_t idx = s_ctx->textures.alloc();
    if (idx == UINT16_MAX) {
        BGFX_TRACE("Too many textures.");
        release(mem);
        return BGFX_INVALID_HANDLE;
    }
    s_ctx->textureInfo[idx] = TextureInfo{width, height, format};
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::CreateTexture;
    cmd.handle = idx;
    cmd.width = width;
    cmd.height = height;
    cmd.hasMips = hasMips;
    cmd.format = format;
    cmd.flags = flags;
    cmd.mem = mem;
    pushPre(std::move(cmd));
    return {idx};
}

void updateTexture2D(TextureHandle handle, uint16_t /*layer*/, uint8_t mip, uint16_t x, uint16_t y, uint16_t width,
                     uint16_t height, const Memory* mem, uint16_t pitch)
{
    if (s_ctx == nullptr || mem == nullptr || !s_ctx->textures.isAlive(handle.idx) || mip != 0) {
        release(mem);
        return;
    }
    const TextureInfo& info = s_ctx->textureInfo[handle.idx];
    const uint32_t bpp = info.format == TextureFormat::R8 ? 1 : 4;
    const uint32_t rowBytes = uint32_t(width) * bpp;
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

void destroy(TextureHandle handle)
{
    if (s_ctx == nullptr || !s_ctx->textures.isAlive(handle.idx)) {
        return;
    }
    s_ctx->textures.kill(handle.idx);
    ResourceCommand cmd;
    cmd.kind = ResourceCommand::DestroyTexture;
    cmd.handle = handle.idx;
    pushPost(std::move(cmd));
    freeHandle(HandleKind::Texture, handle.idx);
}

// --- Transient buffers ------------------------------------------------------------------------------------

namespace {

// The aligned start of the next vertex range of this stride, and how many vertices fit from there.
uint32_t availVertices(const Frame& f, uint16_t stride, uint32_t& alignedOffset)
{
    if (stride == 0) {
        alignedOffset = f.transientVbUsed;
        return 0;
    }
    alignedOffset = (f.transientVbUsed + stride - 1) / stride * stride;
    const uint32_t capacity = uint32_t(f.transientVb.size());
    return alignedOffset >= capacity ? 0 : (capacity - alignedOffset) / stride;
}

uint16_t frameLayout(Frame& f, const VertexLayout& layout)
{
    for (size_t i = 0; i < f.layouts.size(); ++i) {
        if (f.layouts[i].m_hash == layout.m_hash && f.layouts[i].m_stride == layout.m_stride) {
            return uint16_t(i);
        }
    }
    f.layouts.push_back(layout);
    return uint16_t(f.layouts.size() - 1);
}

} // namespace

uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout)
{
    if (s_ctx == nullptr) {
        return 0;
    }
    uint32_t offset;
    return std::min(num, availVertices(s_ctx->submit->frame, layout.m_stride, offset));
}

uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32)
{
    if (s_ctx == nullptr || index32) {
        return 0; // 16-bit indices only
    }
    const Frame& f = s_ctx->submit->frame;
    return std::min<uint32_t>(num, uint32_t(f.transientIb.size() - f.transientIbUsed) / 2);
}

void allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout)
{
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
    tvb->startVertex = offset / layout.m_stride;
    tvb->handle = {0};
    tvb->layoutHandle = {frameLayout(f, layout)};
    f.transientVbUsed = offset + tvb->size;
}

void allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32)
{
    if (tib == nullptr) {
        return;
    }
    *tib = TransientIndexBuffer{nullptr, 0, 0, BGFX_INVALID_HANDLE, true};
    num = getAvailTransientIndexBuffer(num, index32);
    if (num == 0) {
        return;
    }
    Frame& f = s_ctx->submit->frame;
    tib->data = f.transientIb.data() + f.transientIbUsed;
    tib->size = num * 2;
    tib->startIndex = f.transientIbUsed / 2;
    tib->handle = {0};
    f.transientIbUsed += tib->size;
}

// --- Views ---------------------------------------------------------------------------------------------------

void setViewName(ViewId /*id*/, const char* /*name*/) {}

void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height)
{
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    ViewState& v = s_ctx->views[id];
    v.x = x;
    v.y = y;
    v.width = width;
    v.height = height;
}

void setViewClear(ViewId id, uint16_t flags, uint32_t rgba, float depth, uint8_t stencil)
{
    if (s_ctx == nullptr || id >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    ViewState& v = s_ctx->views[id];
    v.clearFlags = flags;
    v.clearRgba = rgba;
    v.clearDepth = depth;
    v.clearStencil = stencil;
}

void setViewMode(ViewId id, ViewMode::Enum mode)
{
    if (s_ctx != nullptr && id < BGFX_CONFIG_MAX_VIEWS) {
        s_ctx->views[id].mode = mode;
    }
}

void setViewFrameBuffer(ViewId id, FrameBufferHandle handle)
{
    if (s_ctx != nullptr && id < BGFX_CONFIG_MAX_VIEWS) {
        s_ctx->views[id].frameBuffer = handle.idx;
    }
}

void touch(ViewId id)
{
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

// --- Draw state and submit -----------------------------------------------------------------------------------

void setState(uint64_t state, uint32_t rgba)
{
    if (s_ctx != nullptr) {
        s_ctx->draw.state = state;
        s_ctx->draw.rgba = rgba;
    }
}

void setStencil(uint32_t fstencil, uint32_t bstencil)
{
    if (s_ctx != nullptr) {
        s_ctx->draw.fstencil = fstencil;
        s_ctx->draw.bstencil = bstencil;
    }
}

void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb)
{
    setVertexBuffer(stream, tvb, 0, UINT32_MAX);
}

void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb, uint32_t startVertex, uint32_t numVertices)
{
    if (s_ctx == nullptr || stream != 0 || tvb == nullptr) {
        return;
    }
    Draw& d = s_ctx->draw;
    if (!isValid(tvb->layoutHandle) || tvb->stride == 0 || tvb->size == 0) {
        d.layout = UINT16_MAX;
        d.numVertices = 0;
        return;
    }
    // Clip the range to the buffer: a draw never reads past what was allocated.
    const uint32_t total = tvb->size / tvb->stride;
    startVertex = std::min(startVertex, total);
    d.layout = tvb->layoutHandle.idx;
    d.startVertex = tvb->startVertex + startVertex;
    d.numVertices = std::min(numVertices, total - startVertex);
}

void setIndexBuffer(const TransientIndexBuffer* tib) { setIndexBuffer(tib, 0, UINT32_MAX); }

void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t firstIndex, uint32_t numIndices)
{
    if (s_ctx == nullptr || tib == nullptr) {
        return;
    }
    Draw& d = s_ctx->draw;
    const uint32_t total = tib->size / 2;
    firstIndex = std::min(firstIndex, total);
    d.indexed = tib->data != nullptr;
    d.startIndex = tib->startIndex + firstIndex;
    d.numIndices = std::min(numIndices, total - firstIndex);
}

void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle handle, uint32_t flags)
{
    if (s_ctx == nullptr || stage >= BGFX_CONFIG_MAX_TEXTURE_SAMPLERS) {
        return;
    }
    DrawTexture& t = s_ctx->draw.textures[stage];
    t.handle = s_ctx->textures.isAlive(handle.idx) ? handle.idx : UINT16_MAX;
    t.sampler = sampler.idx;
    t.flags = flags;
}

void submit(ViewId id, ProgramHandle program, uint32_t /*depth*/, uint8_t flags)
{
    if (s_ctx == nullptr) {
        return;
    }
    Context& ctx = *s_ctx;
    Frame& f = ctx.submit->frame;
    Draw& d = ctx.draw;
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

void discard(uint8_t flags)
{
    if (s_ctx != nullptr) {
        resetDraw(s_ctx->draw, flags);
    }
}

} // namespace bgfx
