// Veltrim's rendering layer: the subset of bgfx's API that the program uses, same names and values,
// drawn with OpenGL 3.3 core (or recorded only, by the Noop renderer).
//
// Threading follows bgfx: the thread that calls init() is the API thread; it records a frame with the
// calls below and hands it over with frame(). When renderFrame() was called before init(), that thread is
// the render thread: it creates the GL context, runs the GL calls of each handed-over frame and swaps,
// while the API thread records the next one. When renderFrame() was never called, frame() renders the
// frame itself on the API thread (tools and tests).
//
// Window target: platformData.nwh is an SDL_Window* created with SDL_WINDOW_OPENGL; the GL context is made
// on the render thread with 8 stencil bits. Headless target (nwh null): EGL surfaceless on Mesa with an
// offscreen framebuffer of the requested size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bgfx/defines.h"
#include "bgfx/platform.h"

namespace bgfx {

struct RendererType {
    enum Enum {
        Noop,
        Agc,
        Direct3D9,
        Direct3D11,
        Direct3D12,
        Gnm,
        Metal,
        Nvn,
        OpenGLES,
        OpenGL,
        Vulkan,
        WebGPU,
        Count
    };
};

struct TextureFormat {
    enum Enum { RGBA8, BGRA8, R8, D24S8, Count };
};

struct BackbufferRatio {
    enum Enum { Equal, Half, Quarter, Eighth, Sixteenth, Double, Count };
};

struct UniformType {
    enum Enum { Sampler = 0, End = 1, Vec4 = 2, Mat3 = 3, Mat4 = 4, Count };
};

struct ViewMode {
    enum Enum { Default, Sequential, DepthAscending, DepthDescending, Count };
};

struct Attrib {
    enum Enum {
        Position,
        Normal,
        Tangent,
        Bitangent,
        Color0,
        Color1,
        Color2,
        Color3,
        Indices,
        Weight,
        TexCoord0,
        TexCoord1,
        TexCoord2,
        TexCoord3,
        TexCoord4,
        TexCoord5,
        TexCoord6,
        TexCoord7,
        Count
    };
};

struct AttribType {
    enum Enum { Uint8, Uint10, Int16, Half, Float, Count };
};

typedef uint16_t ViewId;

// Filled by calcTextureSize.
struct TextureInfo {
    TextureFormat::Enum format;
    uint32_t storageSize; // bytes of all sides, layers and mips
    uint16_t width, height, depth;
    uint16_t numLayers;
    uint8_t numMips;
    uint8_t bitsPerPixel;
    bool cubeMap;
};

#define BGFX_HANDLE(name)                                                                                    \
    struct name {                                                                                            \
        uint16_t idx;                                                                                        \
    };                                                                                                       \
    inline bool isValid(name handle) {                                                                       \
        return UINT16_MAX != handle.idx;                                                                     \
    }

BGFX_HANDLE(TextureHandle)
BGFX_HANDLE(ProgramHandle)
BGFX_HANDLE(ShaderHandle)
BGFX_HANDLE(UniformHandle)
BGFX_HANDLE(FrameBufferHandle)
BGFX_HANDLE(VertexBufferHandle)
BGFX_HANDLE(IndexBufferHandle)
BGFX_HANDLE(VertexLayoutHandle)

#undef BGFX_HANDLE

#define BGFX_INVALID_HANDLE                                                                                  \
    { UINT16_MAX }

} // namespace bgfx

namespace bx {
class ReaderI;
class Error;
} // namespace bx

namespace bgfx {

// Called by the layer once the render thread has consumed a Memory made by makeRef.
typedef void (*ReleaseFn)(void* ptr, void* userData);

// A block of bytes handed to the layer. Made by alloc, copy or makeRef; the layer frees it once the
// frame that uses it has been rendered (also when the call it was given to fails).
struct Memory {
    uint8_t* data;
    uint32_t size;
};

struct PlatformData {
    void* ndt = nullptr;          // native display type (unused on this platform)
    void* nwh = nullptr;          // native window handle: SDL_Window*, or null for the headless target
    void* context = nullptr;      // unused
    void* backBuffer = nullptr;   // unused
    void* backBufferDS = nullptr; // unused
};

struct Resolution {
    TextureFormat::Enum format = TextureFormat::RGBA8;
    uint32_t width = 1280;
    uint32_t height = 720;
    uint32_t reset = BGFX_RESET_NONE;
    uint8_t numBackBuffers = 2;
    uint8_t maxFrameLatency = 0;
};

struct Init {
    struct Limits {
        uint16_t maxEncoders = 8;
        uint32_t minResourceCbSize = 64 << 10;
        uint32_t transientVbSize = BGFX_CONFIG_TRANSIENT_VERTEX_BUFFER_SIZE;
        uint32_t transientIbSize = BGFX_CONFIG_TRANSIENT_INDEX_BUFFER_SIZE;
    };

    RendererType::Enum type = RendererType::Count; // Count: the default choice (OpenGL, else Noop)
    uint16_t vendorId = BGFX_PCI_ID_NONE;
    uint64_t capabilities = UINT64_MAX;
    bool debug = false;
    bool profile = false;
    PlatformData platformData;
    Resolution resolution;
    Limits limits;
};

class VertexLayout {
public:
    VertexLayout();

    VertexLayout& begin(RendererType::Enum renderer = RendererType::Noop);
    void end();
    VertexLayout& add(Attrib::Enum attrib, uint8_t num, AttribType::Enum type, bool normalized = false,
                      bool asInt = false);
    VertexLayout& skip(uint8_t num);
    void decode(Attrib::Enum attrib, uint8_t& num, AttribType::Enum& type, bool& normalized,
                bool& asInt) const;
    bool has(Attrib::Enum attrib) const { return UINT16_MAX != m_attributes[attrib]; }
    uint16_t getOffset(Attrib::Enum attrib) const { return m_offset[attrib]; }
    uint16_t getStride() const { return m_stride; }
    uint32_t getSize(uint32_t num) const { return num * m_stride; }

    uint32_t m_hash;
    uint16_t m_stride;
    uint16_t m_offset[Attrib::Count];
    uint16_t m_attributes[Attrib::Count]; // packed num/type/normalized/asInt, UINT16_MAX when absent
};

struct TransientVertexBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t startVertex;
    uint16_t stride;
    VertexBufferHandle handle;
    VertexLayoutHandle layoutHandle;
};

struct TransientIndexBuffer {
    uint8_t* data;
    uint32_t size;
    uint32_t startIndex;
    IndexBufferHandle handle;
    bool isIndex16;
};

struct EmbeddedShader {
    struct Data {
        RendererType::Enum type;
        const uint8_t* data;
        uint32_t size;
    };
    const char* name;
    Data data[RendererType::Count + 1]; // ended by an entry of type Count
};

// Start-up and frames.
bool init(const Init& init = {});
void shutdown();
void reset(uint32_t width, uint32_t height, uint32_t flags = BGFX_RESET_NONE,
           TextureFormat::Enum format = TextureFormat::Count);
// Hands the recorded frame over; returns the number of the frame just handed over.
uint32_t frame(bool capture = false);
RendererType::Enum getRendererType();
void setDebug(uint32_t debug);
// Writes the back buffer of the next rendered frame as "<filePath>.png" (making its folder when missing).
void requestScreenShot(FrameBufferHandle handle, const char* filePath);

// Memory.
const Memory* alloc(uint32_t size);
const Memory* copy(const void* data, uint32_t size);
const Memory* makeRef(const void* data, uint32_t size, ReleaseFn releaseFn = nullptr,
                      void* userData = nullptr);

// Shaders and programs. A shader's memory is "VSH\1" or "FSH\1" followed by GLSL 330 source on OpenGL;
// the Noop renderer takes any bytes.
ShaderHandle createShader(const Memory* mem);
ShaderHandle createEmbeddedShader(const EmbeddedShader* table, RendererType::Enum type, const char* name);
void setName(ShaderHandle handle, const char* name, int32_t len = INT32_MAX);
// fsh may be invalid: a program of the vertex shader alone (depth-only drawing).
ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroyShaders = false);
void destroy(ShaderHandle handle);
void destroy(ProgramHandle handle);

// Uniforms: one handle per name (created again, the same handle with one more reference). A value set
// with setUniform stays in force for later draws until it is set again.
UniformHandle createUniform(const char* name, UniformType::Enum type, uint16_t num = 1);
void destroy(UniformHandle handle);
void setUniform(UniformHandle handle, const void* value, uint16_t num = 1);

// Textures (2D, one layer; with mem null the contents are undefined until updated).
TextureHandle createTexture2D(uint16_t width, uint16_t height, bool hasMips, uint16_t numLayers,
                              TextureFormat::Enum format,
                              uint64_t flags = BGFX_TEXTURE_NONE | BGFX_SAMPLER_NONE,
                              const Memory* mem = nullptr);
// Sized like the back buffer scaled by the ratio, and resized with it by reset().
TextureHandle createTexture2D(BackbufferRatio::Enum ratio, bool hasMips, uint16_t numLayers,
                              TextureFormat::Enum format,
                              uint64_t flags = BGFX_TEXTURE_NONE | BGFX_SAMPLER_NONE);
// mem holds the six sides in the order +x, -x, +y, -y, +z, -z, each with its mips when hasMips.
TextureHandle createTextureCube(uint16_t size, bool hasMips, uint16_t numLayers, TextureFormat::Enum format,
                                uint64_t flags = BGFX_TEXTURE_NONE | BGFX_SAMPLER_NONE,
                                const Memory* mem = nullptr);
// mem holds the slices of mip 0, then those of each further mip when hasMips.
TextureHandle createTexture3D(uint16_t width, uint16_t height, uint16_t depth, bool hasMips,
                              TextureFormat::Enum format,
                              uint64_t flags = BGFX_TEXTURE_NONE | BGFX_SAMPLER_NONE,
                              const Memory* mem = nullptr);
void updateTexture2D(TextureHandle handle, uint16_t layer, uint8_t mip, uint16_t x, uint16_t y,
                     uint16_t width, uint16_t height, const Memory* mem, uint16_t pitch = UINT16_MAX);
// Whether a texture of that kind can be made here (one layer; render targets are 2D).
bool isTextureValid(uint16_t depth, bool cubeMap, uint16_t numLayers, TextureFormat::Enum format,
                    uint64_t flags);
void calcTextureSize(TextureInfo& info, uint16_t width, uint16_t height, uint16_t depth, bool cubeMap,
                     bool hasMips, uint16_t numLayers, TextureFormat::Enum format);
void setName(TextureHandle handle, const char* name, int32_t len = INT32_MAX);
void destroy(TextureHandle handle);

// Frame buffers: 2D textures made with BGFX_TEXTURE_RT as colour attachments (in order) and at most one
// D24S8 depth-stencil attachment. A view bound to a frame buffer (setViewFrameBuffer) draws into it; its
// rows are stored bottom-up, as OpenGL keeps them.
FrameBufferHandle createFrameBuffer(uint16_t width, uint16_t height, TextureFormat::Enum format,
                                    uint64_t textureFlags = BGFX_SAMPLER_U_CLAMP | BGFX_SAMPLER_V_CLAMP);
FrameBufferHandle createFrameBuffer(BackbufferRatio::Enum ratio, TextureFormat::Enum format,
                                    uint64_t textureFlags = BGFX_SAMPLER_U_CLAMP | BGFX_SAMPLER_V_CLAMP);
// With destroyTextures the frame buffer owns the textures and destroys them with itself; a frame buffer
// that is refused destroys them at once.
FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroyTextures = false);
// The texture of an attachment; invalid when there is none.
TextureHandle getTexture(FrameBufferHandle handle, uint8_t attachment = 0);
void setName(FrameBufferHandle handle, const char* name, int32_t len = INT32_MAX);
void destroy(FrameBufferHandle handle);

// Static buffers: the data is uploaded once. Index buffers hold 16-bit indices, or 32-bit ones with
// BGFX_BUFFER_INDEX32.
VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout,
                                      uint16_t flags = BGFX_BUFFER_NONE);
IndexBufferHandle createIndexBuffer(const Memory* mem, uint16_t flags = BGFX_BUFFER_NONE);
void setName(VertexBufferHandle handle, const char* name, int32_t len = INT32_MAX);
void setName(IndexBufferHandle handle, const char* name, int32_t len = INT32_MAX);
void destroy(VertexBufferHandle handle);
void destroy(IndexBufferHandle handle);

// Vertex attributes to and from the layout's encoding: vertex `index` of `data`.
void vertexPack(const float input[4], bool inputNormalized, Attrib::Enum attr, const VertexLayout& layout,
                void* data, uint32_t index = 0);
void vertexUnpack(float output[4], Attrib::Enum attr, const VertexLayout& layout, const void* data,
                  uint32_t index = 0);
// Reads a serialised layout (attribute count, stride, then per attribute offset, id, count, type,
// normalised, as-integer); attributes of unknown ids are skipped. Returns the bytes read; a short read
// sets err.
int32_t read(bx::ReaderI* reader, VertexLayout& layout, bx::Error* err = nullptr);

// Transient buffers: valid for the frame being recorded. Allocation truncates to what is left.
uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout);
uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32 = false);
void allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout);
void allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32 = false);

// Views (drawn in increasing id; a view draws its submits in submission order).
void setViewName(ViewId id, const char* name);
void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void setViewClear(ViewId id, uint16_t flags, uint32_t rgba = 0x000000ff, float depth = 1.0f,
                  uint8_t stencil = 0);
void setViewMode(ViewId id, ViewMode::Enum mode = ViewMode::Default);
void setViewFrameBuffer(ViewId id, FrameBufferHandle handle);
// View and projection matrices (16 floats each, column-major; null keeps identity) for the predefined
// uniforms u_view, u_proj, u_viewProj and their inverses.
void setViewTransform(ViewId id, const void* view, const void* proj);
void touch(ViewId id);

// Draw state of the next submit.
void setState(uint64_t state, uint32_t rgba = 0);
void setStencil(uint32_t fstencil, uint32_t bstencil = BGFX_STENCIL_NONE);
void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb);
void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb, uint32_t startVertex,
                     uint32_t numVertices);
void setIndexBuffer(const TransientIndexBuffer* tib);
void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t firstIndex, uint32_t numIndices);
void setVertexBuffer(uint8_t stream, VertexBufferHandle handle);
void setVertexBuffer(uint8_t stream, VertexBufferHandle handle, uint32_t startVertex, uint32_t numVertices);
void setIndexBuffer(IndexBufferHandle handle);
void setIndexBuffer(IndexBufferHandle handle, uint32_t firstIndex, uint32_t numIndices);
// Model matrices of the next submit (u_model, u_modelView, u_modelViewProj). Returns the index of the
// first in the frame's matrix cache, which the second form reuses for later submits of the same frame.
uint32_t setTransform(const void* mtx, uint16_t num = 1);
void setTransform(uint32_t cache, uint16_t num = 1);
void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle handle, uint32_t flags = UINT32_MAX);
void submit(ViewId id, ProgramHandle program, uint32_t depth = 0, uint8_t flags = BGFX_DISCARD_ALL);
void discard(uint8_t flags = BGFX_DISCARD_ALL);

} // namespace bgfx
