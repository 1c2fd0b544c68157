// The recorded frame: everything the API thread asked for between two frame() calls, handed whole to the
// renderer. The Noop renderer keeps a copy of the last one for inspection (frame_record.h).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bgfx/bgfx.h"

namespace bgfx {

struct ResourceCommand {
    enum Kind : uint8_t {
        CreateShader,
        CreateProgram,
        CreateUniform,
        CreateTexture,
        UpdateTexture,
        DestroyShader,
        DestroyProgram,
        DestroyUniform,
        DestroyTexture,
        CreateFrameBuffer,
        DestroyFrameBuffer,
        CreateVertexBuffer,
        DestroyVertexBuffer,
        CreateIndexBuffer,
        DestroyIndexBuffer,
    };
    enum TextureKind : uint8_t { Texture2D, TextureCube, Texture3D };
    Kind kind = CreateShader;
    uint16_t handle = UINT16_MAX;
    uint16_t vsh = UINT16_MAX, fsh = UINT16_MAX; // CreateProgram
    TextureFormat::Enum format = TextureFormat::Count;
    UniformType::Enum uniformType = UniformType::Vec4;
    uint16_t num = 1; // CreateUniform
    bool hasMips = false;
    uint64_t flags = 0; // CreateTexture
    TextureKind textureKind = Texture2D;
    uint16_t depth = 1;                                   // CreateTexture of a 3D texture
    BackbufferRatio::Enum ratio = BackbufferRatio::Count; // Count: a fixed size
    uint8_t numAttachments = 0; // CreateFrameBuffer: texture handles in attachment order
    uint16_t attachments[BGFX_CONFIG_MAX_FRAME_BUFFER_ATTACHMENTS] = {};
    VertexLayout layout;  // CreateVertexBuffer
    bool index32 = false; // CreateIndexBuffer
    uint16_t x = 0, y = 0, width = 0, height = 0;
    uint16_t pitch = UINT16_MAX; // UpdateTexture: bytes per source row
    std::string name;            // CreateUniform
    const Memory* mem = nullptr; // owned by the frame; freed once rendered
};

struct UniformUpdate {
    uint16_t handle;
    UniformType::Enum type;
    uint16_t num;
    uint32_t offset; // first float in Frame::uniformData
    bool operator==(const UniformUpdate&) const = default;
};

struct DrawTexture {
    uint16_t handle = UINT16_MAX;
    uint16_t sampler = UINT16_MAX;
    uint32_t flags = UINT32_MAX; // UINT32_MAX: the texture's own sampling
    bool operator==(const DrawTexture&) const = default;
};

struct Draw {
    ViewId view = 0;
    uint16_t program = UINT16_MAX; // UINT16_MAX: touch only
    uint64_t state = BGFX_STATE_DEFAULT;
    uint32_t rgba = 0;
    uint32_t fstencil = BGFX_STENCIL_NONE;
    uint32_t bstencil = BGFX_STENCIL_NONE;
    uint16_t layout = UINT16_MAX;       // index into Frame::layouts; UINT16_MAX: no vertex stream
    uint16_t vertexBuffer = UINT16_MAX; // static vertex buffer; UINT16_MAX: the transient one
    uint32_t startVertex = 0;           // in vertices of the layout's stride
    uint32_t numVertices = 0;
    bool indexed = false;
    uint16_t indexBuffer = UINT16_MAX; // static index buffer; UINT16_MAX: the transient one
    bool index32 = false;
    uint32_t startIndex = 0; // in indices of the buffer
    uint32_t numIndices = 0;
    uint32_t transform = 0; // first matrix in Frame::matrices (0: identity)
    uint16_t numTransforms = 1;
    DrawTexture textures[BGFX_CONFIG_MAX_TEXTURE_SAMPLERS];
    uint32_t uniformBegin = 0, uniformEnd = 0;    // updates applied before this draw
    bool operator==(const Draw&) const = default; // every field: unchanged_frames.cpp relies on it
};

struct ViewState {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    uint16_t clearFlags = BGFX_CLEAR_NONE;
    uint32_t clearRgba = 0x000000ff;
    float clearDepth = 1.0f;
    uint8_t clearStencil = 0;
    ViewMode::Enum mode = ViewMode::Default;
    uint16_t frameBuffer = UINT16_MAX;
    float viewMtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float projMtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool operator==(const ViewState&) const = default;
};

// The size of a texture made with a back-buffer ratio, for a back buffer of width by height (at least 1).
inline void ratioSize(BackbufferRatio::Enum ratio, uint32_t width, uint32_t height, uint16_t& outWidth,
                      uint16_t& outHeight) {
    uint32_t w = width, h = height;
    switch (ratio) {
    case BackbufferRatio::Half:
        w /= 2;
        h /= 2;
        break;
    case BackbufferRatio::Quarter:
        w /= 4;
        h /= 4;
        break;
    case BackbufferRatio::Eighth:
        w /= 8;
        h /= 8;
        break;
    case BackbufferRatio::Sixteenth:
        w /= 16;
        h /= 16;
        break;
    case BackbufferRatio::Double:
        w *= 2;
        h *= 2;
        break;
    default:
        break;
    }
    outWidth = uint16_t(w < 1 ? 1 : (w > UINT16_MAX ? UINT16_MAX : w));
    outHeight = uint16_t(h < 1 ? 1 : (h > UINT16_MAX ? UINT16_MAX : h));
}

// Bytes of `num` components of an attribute type, as OpenGL reads them (vertex_layout.cpp).
uint16_t attribSize(AttribType::Enum type, uint8_t num);

// Bits per pixel of a texture format; 0 for Count and unknown values.
inline uint8_t formatBitsPerPixel(TextureFormat::Enum format) {
    switch (format) {
    case TextureFormat::RGBA8:
    case TextureFormat::BGRA8:
    case TextureFormat::D24S8:
        return 32;
    case TextureFormat::R8:
        return 8;
    default:
        return 0;
    }
}

// An allocator whose resize leaves new elements uninitialised (value-initialisation becomes
// default-initialisation).
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    using std::allocator<T>::allocator;
    template <typename U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A frame's transient vertex or index bytes. Sized once at start-up and only read up to what a frame
// wrote, so they are not zeroed: their pages are touched only as frames fill them, not all 16 MB of
// both slots before the first frame.
using TransientBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct Frame {
    uint32_t number = 0;
    std::vector<ResourceCommand> pre;  // creations and updates, run before the draws, in call order
    std::vector<ResourceCommand> post; // destructions, run after the draws
    std::vector<Draw> draws;           // submission order
    std::vector<UniformUpdate> uniformUpdates;
    std::vector<float> uniformData;
    std::vector<VertexLayout> layouts;
    std::vector<float> matrices; // setTransform's cache, 16 floats a matrix; matrix 0 is identity
    TransientBytes transientVb;  // capacity: Init::limits.transientVbSize
    uint32_t transientVbUsed = 0;
    TransientBytes transientIb; // capacity: Init::limits.transientIbSize
    uint32_t transientIbUsed = 0;
    ViewState views[BGFX_CONFIG_MAX_VIEWS];
    uint32_t width = 0, height = 0, resetFlags = 0;
    uint32_t debug = 0;
    std::string screenShotPath; // empty: none requested
};

// Floats one element of a uniform of this type holds (a sampler: its texture stage); 0 for a type
// the layer does not know.
inline uint32_t uniformFloats(UniformType::Enum type) {
    switch (type) {
    case UniformType::Sampler:
        return 1;
    case UniformType::Vec4:
        return 4;
    case UniformType::Mat3:
        return 9;
    case UniformType::Mat4:
        return 16;
    default:
        return 0;
    }
}

} // namespace bgfx
