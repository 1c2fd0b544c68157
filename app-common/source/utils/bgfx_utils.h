// Renderer utilities: shaders, programs, textures and images loaded from the resources folder, tangents
// for vertex data, and meshes read from the chunked mesh format. The forms without a reader use the
// framework's shared reader and allocator (application thread only); without them they fail.
#pragma once

#include <cstdint>
#include <vector>

#include "bgfx/bgfx.h"
#include "bx/file.h"
#include "utils/bimg.h"

// --- Shaders, programs, textures, images
// -----------------------------------------------------------------------

// The shader folder of a renderer type ("shaders/glsl/" for OpenGL); "???" for other values.
const char* shaderDirectory(bgfx::RendererType::Enum type);

// Loads "<folder of the running renderer><name>.bin". On OpenGL the file is the layer's own shader
// format ("VSH\x01" or "FSH\x01" followed by GLSL 330); any other container is refused. Invalid, with a
// trace, when the file cannot be opened, read or made into a shader.
bgfx::ShaderHandle createShaderFromFile(const char* name);
bgfx::ShaderHandle createShaderFromReader(bx::FileReaderI* reader, const char* name);

// A program of the two shaders, released with it. A null fragment name makes a program of the vertex
// shader alone; a named fragment shader that cannot be loaded makes no program.
bgfx::ProgramHandle createProgramFromFiles(const char* vsName, const char* fsName);
bgfx::ProgramHandle createProgramFromReader(bx::FileReaderI* reader, const char* vsName, const char* fsName);

// A texture of the decoded image file (named after its path). info, when given, receives the sizes the
// image asks for, also when the texture could not be made. The mip skip is not used.
bgfx::TextureHandle createTextureFromFile(const char* path,
                                          uint64_t flags = BGFX_TEXTURE_NONE | BGFX_SAMPLER_NONE,
                                          uint8_t skip = 0, bgfx::TextureInfo* info = nullptr,
                                          bimg::Orientation::Enum* orientation = nullptr);
bgfx::TextureHandle createTextureFromReader(bx::FileReaderI* reader, const char* path, uint64_t flags,
                                            uint8_t skip, bgfx::TextureInfo* info,
                                            bimg::Orientation::Enum* orientation);

// The decoded image file, or null ("Failed to load %s." traced when it cannot be opened). Free it with
// bimg::imageFree.
bimg::ImageContainer* decodeImageFile(const char* path,
                                      bgfx::TextureFormat::Enum format = bgfx::TextureFormat::Count);

// Writes each vertex's tangent (xyz, and w = +1 or -1 for the bitangent's side) from its position,
// first texture coordinate and normal over the triangles of the index list; a trailing one or two
// indices are ignored. Triangles with an index past the vertex count or degenerate texture
// coordinates add nothing; a vertex left without a usable tangent gets one perpendicular to its
// normal. A layout without position, first texture coordinate, normal or tangent, or whose attributes
// overrun its stride, is refused with a trace and nothing is written.
void computeTangents(void* vertices, uint16_t numVertices, const bgfx::VertexLayout& layout,
                     const uint16_t* indices, uint32_t numIndices);

// --- Meshes
// -----------------------------------------------------------------------------------------------------

struct MeshSphere {
    float center[3];
    float radius;
};

struct MeshAabb {
    float min[3];
    float max[3];
};

struct MeshObb {
    float mtx[16];
};

struct MeshPrimitive {
    uint32_t startIndex;
    uint32_t numIndices;
    uint32_t startVertex;
    uint32_t numVertices;
    MeshSphere sphere;
    MeshAabb aabb;
    MeshObb obb;
};

// One group of a mesh file: its buffers (invalid when the file gave none), the copies kept in memory
// when asked (from the shared allocator), its bounds and primitives.
struct MeshGroup {
    bgfx::VertexBufferHandle vertexBuffer;
    bgfx::IndexBufferHandle indexBuffer;
    uint16_t numVertices;
    uint8_t* vertices;
    uint32_t numIndices;
    uint16_t* indices;
    MeshSphere sphere;
    MeshAabb aabb;
    MeshObb obb;
    std::vector<MeshPrimitive> primitives;
};

struct MeshData {
    bgfx::VertexLayout layout; // the last vertex chunk's
    std::vector<MeshGroup> groups;
};

// One render pass of submitMeshPasses.
struct MeshPassState {
    struct Texture {
        uint32_t flags;
        bgfx::UniformHandle sampler;
        bgfx::TextureHandle texture;
        uint8_t stage;
    };
    Texture textures[4];
    uint64_t state;
    bgfx::ProgramHandle program;
    uint8_t numTextures;
    bgfx::ViewId viewId;
};

// Reads a mesh file: a sequence of chunks, each a four-byte tag and its payload; a primitives chunk
// closes a group. Mesh files are outside input: a chunk that is cut short, whose counts would overflow
// or exceed the file, whose layout does not fit its stride, whose compressed data does not decode, or
// whose indices reach past its group's vertices is refused with a trace and makes no buffer; reading
// stops at a chunk cut short. Null when the file cannot be opened (no message).
MeshData* loadMeshFile(const char* path, bool keepCopies = false);
MeshData* loadMeshFromReader(bx::FileReaderI* reader, bool keepCopies = false);
// Destroys the mesh's buffers and frees it; null does nothing.
void releaseMesh(MeshData* mesh);

// Draws every group with one transform and render state (all ones: the default mesh state).
void submitMesh(const MeshData* mesh, bgfx::ViewId viewId, bgfx::ProgramHandle program, const float* mtx,
                uint64_t state = UINT64_MAX);
// Draws every group once per pass, with the transforms set once for all passes.
void submitMeshPasses(const MeshData* mesh, const MeshPassState* const* passes, uint8_t numPasses,
                      const float* mtx, uint16_t numMatrices = 1);

// A pass record from the shared allocator; the caller fills it. Null without the framework.
MeshPassState* createMeshPassState();
void destroyMeshPassState(MeshPassState* pass);
