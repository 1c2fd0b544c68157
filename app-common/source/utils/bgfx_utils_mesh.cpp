// Meshes in the chunked mesh format: loading into static buffers (plain or meshoptimizer-compressed
// chunks), submitting, releasing. Mesh files are outside input, so every count is checked against the
// bytes that are left before anything is allocated, and meshoptimizer is only called with what it
// accepts (it aborts the process otherwise).
#include <meshoptimizer.h>

#include <cstring>
#include <vector>

#include "bx/allocator.h"
#include "bx/debug.h"
#include "entry/entry.h"
#include "utils/bgfx_utils.h"

namespace {

constexpr uint32_t kChunkVertexBuffer = 0x01204256;           // 'V', 'B', ' ', 1
constexpr uint32_t kChunkVertexBufferCompressed = 0x00434256; // 'V', 'B', 'C', 0
constexpr uint32_t kChunkIndexBuffer = 0x00204249;            // 'I', 'B', ' ', 0
constexpr uint32_t kChunkIndexBufferCompressed = 0x01434249;  // 'I', 'B', 'C', 1
constexpr uint32_t kChunkPrimitive = 0x00495250;              // 'P', 'R', 'I', 0

// Writes RGB, A and Z, depth test less, cull counter-clockwise faces, multisampling.
constexpr uint64_t kMeshDefaultState = BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A | BGFX_STATE_WRITE_Z |
                                       BGFX_STATE_DEPTH_TEST_LESS | BGFX_STATE_CULL_CCW | BGFX_STATE_MSAA;
static_assert(kMeshDefaultState == UINT64_C(0x010000600000001f), "the mesh default state");

// The group's bounds as they are stored: sphere, axis-aligned box, oriented box.
struct Bounds {
    MeshSphere sphere;
    MeshAabb aabb;
    MeshObb obb;
};
static_assert(sizeof(Bounds) == 26 * sizeof(float), "26 floats");

// Reads the file and keeps count of the bytes left in it, so no count from the file makes an allocation
// larger than what the file could still hold.
class ChunkReader : public bx::ReaderI {
public:
    explicit ChunkReader(bx::FileReaderI* reader) : m_reader(reader) {
        m_start = reader->seek(0, bx::Whence::Current);
        const int64_t end = reader->seek(0, bx::Whence::End);
        reader->seek(m_start, bx::Whence::Begin);
        m_left = m_start >= 0 && end >= m_start ? uint64_t(end - m_start) : 0;
    }
    int32_t read(void* data, int32_t size, bx::Error* error) override {
        const int32_t got = size > 0 ? m_reader->read(data, size, error) : 0;
        consume(got);
        return got;
    }
    // Exactly `size` bytes, or false.
    bool get(void* data, uint32_t size) {
        if (size > m_left || size > uint32_t(INT32_MAX)) {
            return false;
        }
        bx::Error err;
        return read(data, int32_t(size), &err) == int32_t(size);
    }
    template <typename T> bool get(T& value) { return get(&value, sizeof(T)); }
    // Passes over `size` bytes that are known to be there.
    bool skip(uint64_t size) {
        if (size > m_left || m_reader->seek(int64_t(size), bx::Whence::Current) < 0) {
            return false;
        }
        consume(int64_t(size));
        return true;
    }
    uint64_t left() const { return m_left; }
    int64_t position() const { return m_start + m_consumed; }

private:
    void consume(int64_t n) {
        if (n > 0) {
            m_consumed += n;
            m_left = uint64_t(n) >= m_left ? 0 : m_left - uint64_t(n);
        }
    }

    bx::FileReaderI* m_reader;
    int64_t m_start = 0;
    int64_t m_consumed = 0;
    uint64_t m_left = 0;
};

MeshGroup emptyGroup() {
    MeshGroup group{};
    group.vertexBuffer = BGFX_INVALID_HANDLE;
    group.indexBuffer = BGFX_INVALID_HANDLE;
    return group;
}

void releaseGroup(MeshGroup& group) {
    bx::AllocatorI* allocator = entry::sharedAllocator();
    if (bgfx::isValid(group.vertexBuffer)) {
        bgfx::destroy(group.vertexBuffer);
    }
    if (bgfx::isValid(group.indexBuffer)) {
        bgfx::destroy(group.indexBuffer);
    }
    if (group.vertices != nullptr) {
        BX_FREE(allocator, group.vertices);
    }
    if (group.indices != nullptr) {
        BX_FREE(allocator, group.indices);
    }
    group = emptyGroup();
}

template <typename T> T* keepCopy(const std::vector<uint8_t>& bytes) {
    auto* copy = static_cast<T*>(BX_ALLOC(entry::sharedAllocator(), bytes.size()));
    if (copy != nullptr) {
        memcpy(copy, bytes.data(), bytes.size());
    }
    return copy;
}

// Every attribute lies inside the stride, so nothing reads past a vertex's own bytes.
bool layoutFits(const bgfx::VertexLayout& layout) {
    if (layout.getStride() == 0) {
        return false;
    }
    for (int a = 0; a < bgfx::Attrib::Count; ++a) {
        if (!layout.has(bgfx::Attrib::Enum(a))) {
            continue;
        }
        uint8_t num;
        bgfx::AttribType::Enum type;
        bool normalized, asInt;
        layout.decode(bgfx::Attrib::Enum(a), num, type, normalized, asInt);
        static const uint8_t kComponent[bgfx::AttribType::Count] = {1, 4, 2, 2, 4};
        if (type >= bgfx::AttribType::Count) {
            return false;
        }
        const uint32_t bytes = type == bgfx::AttribType::Uint10 ? 4u : uint32_t(kComponent[type]) * num;
        if (layout.getOffset(bgfx::Attrib::Enum(a)) + bytes > layout.getStride()) {
            return false;
        }
    }
    return true;
}

enum class Outcome { Next, Stop };

// A chunk whose payload is known but refused: passed over so the next chunk is read.
Outcome refuse(ChunkReader& in, uint32_t tag, uint64_t payload, const char* why) {
    BX_TRACE("Mesh chunk %08x at %lld refused: %s.\n", tag, (long long)in.position(), why);
    return in.skip(payload) ? Outcome::Next : Outcome::Stop;
}

Outcome cutShort(ChunkReader& in, uint32_t tag) {
    BX_TRACE("Mesh chunk %08x is cut short at %lld; reading stops.\n", tag, (long long)in.position());
    return Outcome::Stop;
}

Outcome readVertexChunk(ChunkReader& in, uint32_t tag, MeshData& mesh, MeshGroup& group, bool keepCopies) {
    const bool compressed = tag == kChunkVertexBufferCompressed;
    Bounds bounds;
    bgfx::VertexLayout layout;
    bx::Error err;
    uint16_t numVertices = 0;
    uint32_t compressedSize = 0;
    if (!in.get(bounds)) {
        return cutShort(in, tag);
    }
    bgfx::read(&in, layout, &err);
    if (!err.isOk() || !in.get(numVertices) || (compressed && !in.get(compressedSize))) {
        return cutShort(in, tag);
    }
    // At most 65,535 vertices of at most 65,535 bytes: the product fits 32 bits.
    const uint32_t bytes = uint32_t(numVertices) * layout.getStride();
    const uint64_t payload = compressed ? compressedSize : bytes;
    if (payload > in.left()) {
        return cutShort(in, tag);
    }
    if (!layoutFits(layout)) {
        return refuse(in, tag, payload, "the vertex layout does not fit its stride");
    }
    if (bgfx::isValid(group.vertexBuffer) || group.numVertices != 0) {
        return refuse(in, tag, payload, "the group already has its vertices");
    }
    if (compressed && (layout.getStride() % 4 != 0 || layout.getStride() > 256)) {
        return refuse(in, tag, payload,
                      "compressed vertices need a stride that is a multiple of 4, at most 256");
    }
    std::vector<uint8_t> data(bytes);
    if (compressed) {
        std::vector<uint8_t> source(compressedSize);
        if (!in.get(source.data(), compressedSize)) {
            return cutShort(in, tag);
        }
        if (numVertices != 0 && meshopt_decodeVertexBuffer(data.data(), numVertices, layout.getStride(),
                                                           source.data(), source.size()) != 0) {
            BX_TRACE("Mesh chunk %08x at %lld refused: its vertices do not decode.\n", tag,
                     (long long)in.position());
            return Outcome::Next;
        }
    } else if (!in.get(data.data(), bytes)) {
        return cutShort(in, tag);
    }
    mesh.layout = layout;
    group.sphere = bounds.sphere;
    group.aabb = bounds.aabb;
    group.obb = bounds.obb;
    if (numVertices == 0) {
        return Outcome::Next;
    }
    group.numVertices = numVertices;
    if (keepCopies) {
        group.vertices = keepCopy<uint8_t>(data);
    }
    group.vertexBuffer = bgfx::createVertexBuffer(bgfx::copy(data.data(), bytes), layout);
    return Outcome::Next;
}

// The group being read. Its indices wait here until the primitives chunk closes it: the format puts
// no order on a group's chunks, so its vertex count is only known then.
struct OpenGroup {
    MeshGroup group = emptyGroup();
    bool hasIndices = false;
    std::vector<uint8_t> indices; // index count x 2 bytes
    uint32_t indexTag = 0;        // the index chunk's tag and where it ended, for the trace
    int64_t indexChunkEnd = 0;
};

Outcome readIndexChunk(ChunkReader& in, uint32_t tag, OpenGroup& open) {
    const bool compressed = tag == kChunkIndexBufferCompressed;
    uint32_t numIndices = 0, compressedSize = 0;
    if (!in.get(numIndices) || (compressed && !in.get(compressedSize))) {
        return cutShort(in, tag);
    }
    const uint64_t bytes = uint64_t(numIndices) * 2;
    const uint64_t payload = compressed ? compressedSize : bytes;
    if (payload > in.left()) {
        return cutShort(in, tag);
    }
    if (open.hasIndices) {
        return refuse(in, tag, payload, "the group already has its indices");
    }
    if (compressed && numIndices % 3 != 0) {
        return refuse(in, tag, payload, "compressed indices must be whole triangles");
    }
    // Each encoded triangle takes at least one byte: a count beyond that is not in the data.
    if (compressed && uint64_t(numIndices) / 3 > compressedSize) {
        return refuse(in, tag, payload, "the index count exceeds what the compressed data holds");
    }
    if (bytes > UINT32_MAX) {
        return refuse(in, tag, payload, "too many indices");
    }
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (compressed) {
        std::vector<uint8_t> source(compressedSize);
        if (!in.get(source.data(), compressedSize)) {
            return cutShort(in, tag);
        }
        if (numIndices != 0 &&
            meshopt_decodeIndexBuffer(data.data(), numIndices, 2, source.data(), source.size()) != 0) {
            BX_TRACE("Mesh chunk %08x at %lld refused: its indices do not decode.\n", tag,
                     (long long)in.position());
            return Outcome::Next;
        }
    } else if (!in.get(data.data(), uint32_t(bytes))) {
        return cutShort(in, tag);
    }
    if (numIndices == 0) {
        return Outcome::Next;
    }
    open.hasIndices = true;
    open.indices = std::move(data);
    open.indexTag = tag;
    open.indexChunkEnd = in.position();
    return Outcome::Next;
}

// At the group's close: its indices become its index buffer when every one names one of its vertices.
void attachIndices(OpenGroup& open, bool keepCopies) {
    if (!open.hasIndices) {
        return;
    }
    MeshGroup& group = open.group;
    const uint32_t numIndices = uint32_t(open.indices.size() / 2);
    std::vector<uint16_t> indices(numIndices);
    memcpy(indices.data(), open.indices.data(), open.indices.size());
    for (uint16_t index : indices) {
        if (index >= group.numVertices) {
            BX_TRACE("Mesh chunk %08x at %lld refused: index %u reaches past the group's %u vertices.\n",
                     open.indexTag, (long long)open.indexChunkEnd, unsigned(index),
                     unsigned(group.numVertices));
            return;
        }
    }
    group.numIndices = numIndices;
    if (keepCopies) {
        group.indices = keepCopy<uint16_t>(open.indices);
    }
    group.indexBuffer =
        bgfx::createIndexBuffer(bgfx::copy(open.indices.data(), uint32_t(open.indices.size())));
}

Outcome readPrimitiveChunk(ChunkReader& in, uint32_t tag, MeshData& mesh, OpenGroup& open, bool keepCopies) {
    uint16_t length = 0, count = 0;
    if (!in.get(length) || !in.skip(length) || !in.get(count)) {
        return cutShort(in, tag);
    }
    std::vector<MeshPrimitive> primitives;
    for (uint16_t i = 0; i < count; ++i) {
        MeshPrimitive prim;
        Bounds bounds;
        if (!in.get(length) || !in.skip(length) || !in.get(prim.startIndex) || !in.get(prim.numIndices) ||
            !in.get(prim.startVertex) || !in.get(prim.numVertices) || !in.get(bounds)) {
            return cutShort(in, tag);
        }
        prim.sphere = bounds.sphere;
        prim.aabb = bounds.aabb;
        prim.obb = bounds.obb;
        primitives.push_back(prim);
    }
    attachIndices(open, keepCopies);
    MeshGroup& group = open.group;
    group.primitives.insert(group.primitives.end(), primitives.begin(), primitives.end());
    mesh.groups.push_back(std::move(group));
    open = OpenGroup{};
    return Outcome::Next;
}

void submitGroups(const MeshData* mesh, bgfx::ViewId viewId, bgfx::ProgramHandle program) {
    for (const MeshGroup& group : mesh->groups) {
        if (!bgfx::isValid(group.vertexBuffer)) {
            continue; // nothing to draw
        }
        bgfx::setIndexBuffer(group.indexBuffer);
        bgfx::setVertexBuffer(0, group.vertexBuffer);
        // The transform and state carry over to the next group.
        bgfx::submit(viewId, program, 0, BGFX_DISCARD_INDEX_BUFFER | BGFX_DISCARD_VERTEX_STREAMS);
    }
}

} // namespace

MeshData* loadMeshFromReader(bx::FileReaderI* reader, bool keepCopies) {
    if (reader == nullptr) {
        return nullptr;
    }
    auto* mesh = new MeshData;
    OpenGroup open;
    ChunkReader in(reader);
    uint32_t tag = 0;
    Outcome outcome = Outcome::Next;
    while (outcome == Outcome::Next && in.get(tag)) {
        switch (tag) {
        case kChunkVertexBuffer:
        case kChunkVertexBufferCompressed:
            outcome = readVertexChunk(in, tag, *mesh, open.group, keepCopies);
            break;
        case kChunkIndexBuffer:
        case kChunkIndexBufferCompressed:
            outcome = readIndexChunk(in, tag, open);
            break;
        case kChunkPrimitive:
            outcome = readPrimitiveChunk(in, tag, *mesh, open, keepCopies);
            break;
        default:
            // Not skipped: an unknown chunk's size is not known, so its payload is read as further tags.
            bx::debugPrintf("%08x at %lld\n", tag, (long long)(in.position() - 4));
            break;
        }
    }
    // A group that no primitives chunk closed is not part of the mesh (its indices made no buffer yet).
    releaseGroup(open.group);
    return mesh;
}

MeshData* loadMeshFile(const char* path, bool keepCopies) {
    bx::FileReaderI* reader = entry::sharedFileReader();
    bx::FilePath filePath;
    bx::Error err;
    if (reader == nullptr || path == nullptr || !filePath.set(path) || !reader->open(filePath, &err)) {
        return nullptr;
    }
    MeshData* mesh = loadMeshFromReader(reader, keepCopies);
    reader->close();
    return mesh;
}

void releaseMesh(MeshData* mesh) {
    if (mesh == nullptr) {
        return;
    }
    for (MeshGroup& group : mesh->groups) {
        releaseGroup(group);
    }
    delete mesh;
}

void submitMesh(const MeshData* mesh, bgfx::ViewId viewId, bgfx::ProgramHandle program, const float* mtx,
                uint64_t state) {
    if (mesh == nullptr) {
        return;
    }
    if (mtx != nullptr) {
        bgfx::setTransform(mtx);
    }
    bgfx::setState(state == UINT64_MAX ? kMeshDefaultState : state);
    submitGroups(mesh, viewId, program);
    bgfx::discard(BGFX_DISCARD_ALL);
}

void submitMeshPasses(const MeshData* mesh, const MeshPassState* const* passes, uint8_t numPasses,
                      const float* mtx, uint16_t numMatrices) {
    if (mesh == nullptr || passes == nullptr) {
        return;
    }
    const uint32_t cached = mtx != nullptr ? bgfx::setTransform(mtx, numMatrices) : 0;
    for (uint8_t p = 0; p < numPasses; ++p) {
        const MeshPassState* pass = passes[p];
        if (pass == nullptr) {
            continue;
        }
        bgfx::setTransform(cached, numMatrices);
        bgfx::setState(pass->state);
        const uint8_t textures = pass->numTextures < 4 ? pass->numTextures : 4;
        for (uint8_t t = 0; t < textures; ++t) {
            const MeshPassState::Texture& tex = pass->textures[t];
            bgfx::setTexture(tex.stage, tex.sampler, tex.texture, tex.flags);
        }
        submitGroups(mesh, pass->viewId, pass->program);
        bgfx::discard(BGFX_DISCARD_BINDINGS | BGFX_DISCARD_STATE | BGFX_DISCARD_TRANSFORM);
    }
    bgfx::discard(BGFX_DISCARD_ALL);
}

MeshPassState* createMeshPassState() {
    bx::AllocatorI* allocator = entry::sharedAllocator();
    return allocator != nullptr ? static_cast<MeshPassState*>(BX_ALLOC(allocator, sizeof(MeshPassState)))
                                : nullptr;
}

void destroyMeshPassState(MeshPassState* pass) {
    if (pass != nullptr) {
        BX_FREE(entry::sharedAllocator(), pass);
    }
}
