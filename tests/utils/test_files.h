// Sample files for the renderer utilities' tests, all made here: a scratch folder, files in it, and
// mesh files written chunk by chunk (plain, or compressed with Debian's meshoptimizer encoder).
#pragma once

#include <meshoptimizer.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testfiles {

// A fresh folder of its own under the build's scratch folder, removed by the destructor.
class ScratchDir {
public:
    // Any folder left at the same path is wiped first, so a reused process id can't bring old
    // files back. The path is built from name and process id alone, so two objects alive in one
    // process need different names. Failure to remove or create throws.
    explicit ScratchDir(const std::string& name) {
        const char* base = getenv("VELTRIM_BINARY_DIR");
        m_path = std::filesystem::path(base != nullptr && base[0] != '\0' ? base : "/tmp") / "test-tmp" /
                 (name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        // The error_code overload reports failure through ec; the throwing one would end the
        // process if it threw out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& relative) const { return (m_path / relative).string(); }
    // Missing parent folders are created, so "shaders/glsl/vs_flat.bin" works in an empty folder.
    // The stream is a temporary, so the file is flushed and closed before the call returns.
    void write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path p = m_path / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    void write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        write(relative, std::string(bytes.begin(), bytes.end()));
    }

private:
    std::filesystem::path m_path;
};

// Changes the working directory for a scope (the readers open paths relative to it).
class WorkingDir {
public:
    // The old directory is saved in the initialiser, before the change. The working directory
    // belongs to the whole process, so nested objects must end in reverse order.
    explicit WorkingDir(const std::filesystem::path& dir) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDir() { std::filesystem::current_path(m_old); }

private:
    std::filesystem::path m_old;
};

// Little-endian bytes of a mesh file.
class MeshWriter {
public:
    // Chunk tags: each chunk method below writes its tag first, through u32.
    static constexpr uint32_t kVB = 0x01204256, kVBC = 0x00434256, kIB = 0x00204249, kIBC = 0x01434249,
                              kPRI = 0x00495250;

    // One serialised attribute: offset, file id, component count, file type id, normalised.
    struct Attribute {
        uint16_t offset, id;
        uint8_t num;
        uint16_t type;
        uint8_t normalized;
    };

    std::vector<uint8_t> bytes;

    MeshWriter& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // Copies the value as it lies in memory, as u32 and f32 do, so the output is little-endian
    // only on a little-endian host.
    MeshWriter& u16(uint16_t v) { return raw(&v, 2); }
    MeshWriter& u32(uint32_t v) { return raw(&v, 4); }
    MeshWriter& f32(float v) { return raw(&v, 4); }
    // Returns the writer so that calls chain in file order. The data must not point into bytes
    // itself, since the insert may reallocate it.
    MeshWriter& raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return *this;
    }
    // Always the same 26 floats (104 bytes), whatever vertices the chunk holds.
    MeshWriter& bounds() {
        const float values[26] = {0.5f, 0.5f, 0, 0.75f, 0, 0, 0, 1, 1, 0, 1, 0, 0,
                                  0,    0,    1, 0,     0, 0, 0, 1, 0, 0, 0, 0, 1};
        return raw(values, sizeof(values));
    }
    // The fields go out one by one, so padding in Attribute never reaches the file: 9 bytes each,
    // with the closing zero. Two attributes give 1 + 2 + 18 = 21 bytes.
    MeshWriter& layout(uint16_t stride, const std::vector<Attribute>& attributes) {
        u8(uint8_t(attributes.size()));
        u16(stride);
        for (const Attribute& a : attributes) {
            u16(a.offset).u16(a.id).u8(a.num).u16(a.type).u8(a.normalized).u8(0);
        }
        return *this;
    }
    MeshWriter& vertices(uint16_t stride, const std::vector<Attribute>& attributes,
                         const std::vector<uint8_t>& data) {
        // The count is derived from the data, 192 bytes at stride 16 giving 12 vertices, and must
        // fit 16 bits.
        u32(kVB).bounds().layout(stride, attributes).u16(uint16_t(data.size() / stride));
        return raw(data.data(), data.size());
    }
    MeshWriter& compressedVertices(uint16_t stride, const std::vector<Attribute>& attributes,
                                   const std::vector<uint8_t>& data) {
        const size_t count = data.size() / stride;
        // The buffer starts at the encoder's worst case and is then cut to the size actually
        // written.
        std::vector<uint8_t> encoded(meshopt_encodeVertexBufferBound(count, stride));
        encoded.resize(
            meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), data.data(), count, stride));
        // The encoded size goes in as well, because count times stride no longer tells how long
        // the data is.
        u32(kVBC).bounds().layout(stride, attributes).u16(uint16_t(count)).u32(uint32_t(encoded.size()));
        return raw(encoded.data(), encoded.size());
    }
    MeshWriter& indices(const std::vector<uint16_t>& indices) {
        u32(kIB).u32(uint32_t(indices.size()));
        return raw(indices.data(), indices.size() * 2);
    }
    MeshWriter& compressedIndices(const std::vector<uint16_t>& indices, size_t vertexCount) {
        // vertexCount only sizes the worst case, so every index must lie below it. The encoder
        // takes whole triangles, so the index count must be a multiple of 3.
        std::vector<uint8_t> encoded(meshopt_encodeIndexBufferBound(indices.size(), vertexCount));
        encoded.resize(
            meshopt_encodeIndexBuffer(encoded.data(), encoded.size(), indices.data(), indices.size()));
        u32(kIBC).u32(uint32_t(indices.size())).u32(uint32_t(encoded.size()));
        return raw(encoded.data(), encoded.size());
    }
    // A primitives chunk with one primitive covering everything.
    MeshWriter& primitives(uint32_t numIndices, uint32_t numVertices) {
        // Names are stored as a 16-bit length and then the characters without a terminator, hence
        // 4 and 5.
        u32(kPRI).u16(4).raw("mat0", 4).u16(1).u16(5).raw("prim0", 5);
        u32(0).u32(numIndices).u32(0).u32(numVertices);
        return bounds();
    }
};

// Position (3 floats) and colour 0 (4 normalised bytes): 16 bytes a vertex.
inline std::vector<MeshWriter::Attribute> positionColour() {
    // The colour starts at 12, right after three 4-byte floats.
    return {{0, 0x0001, 3, 0x0004, 0}, {12, 0x0005, 4, 0x0001, 1}};
}

// Copied byte for byte into the vertex data, so its members must stay in step with
// positionColour() and the stride of 16.
struct PositionColour {
    float x, y, z;
    uint8_t r, g, b, a;
};

// Two triangles per quad: quads at the given clip-space rectangles, each in its colour.
inline void quads(const std::vector<std::array<float, 4>>& rects,
                  const std::vector<std::array<uint8_t, 4>>& colours, std::vector<uint8_t>& vertexBytes,
                  std::vector<uint16_t>& indices) {
    std::vector<PositionColour> v;
    // Each rectangle is x0, y0, x1, y1, and colours needs an entry for each one.
    for (size_t q = 0; q < rects.size(); ++q) {
        const auto& r = rects[q];
        const auto& c = colours[q];
        // The quad's first vertex: the second quad starts at 4 and gets indices 4, 5, 6, 4, 6, 7.
        // Vertex numbers must fit 16 bits.
        const uint16_t base = uint16_t(v.size());
        v.push_back({r[0], r[1], 0, c[0], c[1], c[2], c[3]});
        v.push_back({r[2], r[1], 0, c[0], c[1], c[2], c[3]});
        v.push_back({r[2], r[3], 0, c[0], c[1], c[2], c[3]});
        v.push_back({r[0], r[3], 0, c[0], c[1], c[2], c[3]});
        for (uint16_t i : {0, 1, 2, 0, 2, 3}) {
            indices.push_back(uint16_t(base + i));
        }
    }
    // The vertex bytes are replaced while indices were appended, so indices should come in empty.
    vertexBytes.resize(v.size() * sizeof(PositionColour));
    memcpy(vertexBytes.data(), v.data(), vertexBytes.size());
}

} // namespace testfiles
