// The recorded frame: everything the API thread asked for between two frame() calls, handed whole to the
// renderer. The Noop renderer keeps a copy of the last one for inspection (frame_record.h).
#pragma once

#include <cstdint>
#include <string>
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
    };
    Kind kind = CreateShader;
    uint16_t handle = UINT16_MAX;
    uint16_t vsh = UINT16_MAX, fsh = UINT16_MAX; // CreateProgram
    TextureFormat::Enum format = TextureFormat::Count;
    UniformType::Enum uniformType = UniformType::Vec4;
    uint16_t num = 1;                       // CreateUniform
    bool hasMips = false;
    uint64_t flags = 0;                     // CreateTexture
    uint16_t x = 0, y = 0, width = 0, height = 0;
    uint16_t pitch = UINT16_MAX;            // UpdateTexture: bytes per source row
    std::string name;                       // CreateUniform
    const Memory* mem = nullptr;            // owned by the frame; freed once rendered
};

struct UniformUpdate {
    uint16_t handle;
    UniformType::Enum type;
    uint16_t num;
    uint32_t offset; // first float in Frame::uniformData
};

struct DrawTexture {
    uint16_t handle = UINT16_MAX;
    uint16_t sampler = UINT16_MAX;
    uint32_t flags = UINT32_MAX; // UINT32_MAX: the texture's own sampling
};

struct Draw {
    ViewId view = 0;
    uint16_t program = UINT16_MAX; // UINT16_MAX: touch only
    uint64_t state = BGFX_STATE_DEFAULT;
    uint32_t rgba = 0;
    uint32_t fstencil = BGFX_STENCIL_NONE;
    uint32_t bstencil = BGFX_STENCIL_NONE;
    uint16_t layout = UINT16_MAX; // index into Frame::layouts; UINT16_MAX: no vertex stream
    uint32_t startVertex = 0;     // in transient vertices of the layout's stride
    uint32_t numVertices = 0;
    bool indexed = false;
    uint32_t startIndex = 0;      // in 16-bit transient indices
    uint32_t numIndices = 0;
    DrawTexture textures[BGFX_CONFIG_MAX_TEXTURE_SAMPLERS];
    uint32_t uniformBegin = 0, uniformEnd = 0; // updates applied before this draw
};

struct ViewState {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    uint16_t clearFlags = BGFX_CLEAR_NONE;
    uint32_t clearRgba = 0x000000ff;
    float clearDepth = 1.0f;
    uint8_t clearStencil = 0;
    ViewMode::Enum mode = ViewMode::Default;
    uint16_t frameBuffer = UINT16_MAX;
};

struct Frame {
    uint32_t number = 0;
    std::vector<ResourceCommand> pre;  // creations and updates, run before the draws, in call order
    std::vector<ResourceCommand> post; // destructions, run after the draws
    std::vector<Draw> draws;           // submission order
    std::vector<UniformUpdate> uniformUpdates;
    std::vector<float> uniformData;
    std::vector<VertexLayout> layouts;
    std::vector<uint8_t> transientVb;  // capacity: Init::limits.transientVbSize
    uint32_t transientVbUsed = 0;
    std::vector<uint8_t> transientIb;  // capacity: Init::limits.transientIbSize
    uint32_t transientIbUsed = 0;
    ViewState views[BGFX_CONFIG_MAX_VIEWS];
    uint32_t width = 0, height = 0, resetFlags = 0;
    uint32_t debug = 0;
    std::string screenShotPath; // empty: none requested
};

} // namespace bgfx
