// Shaders, programs, textures and images from the resources folder, and tangents for vertex data.
#include "utils/bgfx_utils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bx/allocator.h"
#include "bx/debug.h"
#include "entry/entry.h"
#include "entry/file_loading.h"

namespace {

// Indexed directly by the renderer type, so the rows must stay in the order of the enum; the array
// bound does not catch a swapped or missing row, which would load shaders of the wrong kind.
const char* const kShaderDirectories[bgfx::RendererType::Count] = {
    "shaders/dx9/",   // Noop
    "shaders/pssl/",  // Agc
    "shaders/dx9/",   // Direct3D 9
    "shaders/dx11/",  // Direct3D 11
    "shaders/dx11/",  // Direct3D 12
    "shaders/pssl/",  // Gnm
    "shaders/metal/", // Metal
    "shaders/nvn/",   // Nvn
    "shaders/essl/",  // OpenGL ES
    "shaders/glsl/",  // OpenGL
    "shaders/spirv/", // Vulkan
    "shaders/spirv/", // WebGPU
};

// The whole file at `path` in a block of exactly its size (plus `extra` zero bytes) from `allocator`;
// null on failure, with the reason traced. The reader is closed again.
void* readWhole(bx::FileReaderI* reader, bx::AllocatorI* allocator, const char* path, uint32_t extra,
                uint32_t* size) {
    *size = 0;
    bx::FilePath filePath;
    bx::Error err;
    // The null tests run before the reader is used, and open comes last, so this failure path has
    // nothing to close; the later ones must close the reader themselves.
    if (reader == nullptr || allocator == nullptr || !filePath.set(path) || !reader->open(filePath, &err)) {
        BX_TRACE("Failed to load %s.\n", path);
        return nullptr;
    }
    const int64_t total = reader->seek(0, bx::Whence::End);
    reader->seek(0, bx::Whence::Begin);
    // The reader takes 32-bit signed sizes, so the file and the extra bytes together must stay
    // within INT32_MAX; a negative total means the seek failed.
    if (total < 0 || total > int64_t(INT32_MAX) - extra) {
        BX_TRACE("Failed to load %s (size %lld is not supported).\n", path, (long long)total);
        reader->close();
        return nullptr;
    }
    // The one byte more keeps the request above zero, so an empty file still gives a block and
    // null is left to mean failure.
    auto* block = static_cast<uint8_t*>(BX_ALLOC(allocator, size_t(total) + extra + 1));
    if (block == nullptr) {
        BX_TRACE("Failed to load %s (out of memory).\n", path);
        reader->close();
        return nullptr;
    }
    const int32_t got = total > 0 ? reader->read(block, int32_t(total), &err) : 0;
    reader->close();
    // The byte count decides, not err: a short read gives the block back, so the caller gets
    // either the whole file or nothing to free.
    if (got != int32_t(total)) {
        BX_TRACE("Failed to read %s (%d of %lld bytes).\n", path, got, (long long)total);
        BX_FREE(allocator, block);
        return nullptr;
    }
    memset(block + total, 0, extra);
    *size = uint32_t(total);
    return block;
}

// Release callback for pixels handed over with makeRef. The pixel pointer is ignored because the
// pixels belong to the container, which comes in as the user data and is freed as a whole.
void releaseImage(void* /*ptr*/, void* userData) {
    bimg::imageFree(static_cast<bimg::ImageContainer*>(userData));
}

} // namespace

const char* shaderDirectory(bgfx::RendererType::Enum type) {
    return type >= 0 && type < bgfx::RendererType::Count ? kShaderDirectories[type] : "???";
}

bgfx::ShaderHandle createShaderFromReader(bx::FileReaderI* reader, const char* name) {
    if (name == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    // A name too long for the path is refused: a shortened path could name another file.
    char path[512];
    // snprintf returns the length the full path needs, even when it was cut. With 512 bytes, 511
    // characters still fit beside the terminator, while a result of 512 or more means a shortened
    // path.
    const int length =
        snprintf(path, sizeof(path), "%s%s.bin", shaderDirectory(bgfx::getRendererType()), name);
    if (length < 0 || size_t(length) >= sizeof(path)) {
        BX_TRACE("Failed to load %.80s... (shader path longer than %zu characters).\n", name,
                 sizeof(path) - 1);
        return BGFX_INVALID_HANDLE;
    }
    bx::FilePath filePath;
    bx::Error err;
    if (reader == nullptr || !filePath.set(path) || !reader->open(filePath, &err)) {
        BX_TRACE("Failed to load %s.\n", path);
        return BGFX_INVALID_HANDLE;
    }
    const int64_t total = reader->seek(0, bx::Whence::End);
    reader->seek(0, bx::Whence::Begin);
    // Stricter by one than a plain size limit, since the zero byte added below must also fit:
    // INT32_MAX - 1 bytes is the largest file accepted.
    if (total < 0 || total >= int64_t(INT32_MAX)) {
        BX_TRACE("Failed to load %s (size %lld is not supported).\n", path, (long long)total);
        reader->close();
        return BGFX_INVALID_HANDLE;
    }
    // Read first, then handed to the layer with a terminating zero byte: a file that cannot be read whole
    // makes no shader.
    std::vector<uint8_t> bytes(size_t(total) + 1, 0);
    const int32_t got = total > 0 ? reader->read(bytes.data(), int32_t(total), &err) : 0;
    reader->close();
    if (got != int32_t(total)) {
        BX_TRACE("Failed to read %s (%d of %lld bytes).\n", path, got, (long long)total);
        return BGFX_INVALID_HANDLE;
    }
    // The layer gets its own copy, so the vector may go out of scope on return.
    const bgfx::Memory* mem = bgfx::copy(bytes.data(), uint32_t(bytes.size()));
    const bgfx::ShaderHandle handle = bgfx::createShader(mem);
    if (!bgfx::isValid(handle)) {
        BX_TRACE("Shader %s was refused by the renderer.\n", path);
        return handle;
    }
    bgfx::setName(handle, name);
    return handle;
}

bgfx::ShaderHandle createShaderFromFile(const char* name) {
    return createShaderFromReader(entry::sharedFileReader(), name);
}

// Both files are tried before the vertex shader's handle is tested, so one call can trace the
// failure of each. From here on every early return has to give up the shader that did load.
bgfx::ProgramHandle createProgramFromReader(bx::FileReaderI* reader, const char* vsName, const char* fsName) {
    const bgfx::ShaderHandle vsh = createShaderFromReader(reader, vsName);
    bgfx::ShaderHandle fsh = BGFX_INVALID_HANDLE;
    if (fsName != nullptr) {
        fsh = createShaderFromReader(reader, fsName);
        if (!bgfx::isValid(fsh)) {
            // Not a vertex-only program by accident: the fragment shader was asked for.
            bgfx::destroy(vsh);
            return BGFX_INVALID_HANDLE;
        }
    }
    if (!bgfx::isValid(vsh)) {
        bgfx::destroy(fsh);
        return BGFX_INVALID_HANDLE;
    }
    // The last argument passes ownership of both shaders to the program; they must not be
    // destroyed separately afterwards.
    return bgfx::createProgram(vsh, fsh, true);
}

bgfx::ProgramHandle createProgramFromFiles(const char* vsName, const char* fsName) {
    return createProgramFromReader(entry::sharedFileReader(), vsName, fsName);
}

// Reads the file, decodes it, then picks cube, 3D or 2D from what the image holds. The pixels are
// not copied for the texture: the image itself is handed over and freed by releaseImage. When
// loading or decoding fails, info and orientation are left untouched.
bgfx::TextureHandle createTextureFromReader(bx::FileReaderI* reader, const char* path, uint64_t flags,
                                            uint8_t /*skip*/, bgfx::TextureInfo* info,
                                            bimg::Orientation::Enum* orientation) {
    bx::AllocatorI* allocator = entry::sharedAllocator();
    uint32_t size = 0;
    void* data = loadFileWithReader(reader, allocator, path, &size);
    if (data == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    bimg::ImageContainer* image = bimg::imageParse(allocator, data, size, bgfx::TextureFormat::Count);
    // The file's bytes go as soon as they are parsed, whether that worked or not. The image must
    // therefore hold its own pixels, as image->data is used further down.
    BX_FREE(allocator, data);
    if (image == nullptr) {
        return BGFX_INVALID_HANDLE;
    }
    if (orientation != nullptr) {
        *orientation = image->orientation;
    }
    const bool hasMips = image->numMips > 1;
    // Texture sizes are 16-bit, and a plain cast would wrap: a width of 65537 would become 1. An
    // image too large in any direction gets zero sizes instead and fails each test below.
    const bool fits = image->width <= UINT16_MAX && image->height <= UINT16_MAX && image->depth <= UINT16_MAX;
    const uint16_t width = uint16_t(fits ? image->width : 0), height = uint16_t(fits ? image->height : 0),
                   depth = uint16_t(fits ? image->depth : 0);
    // Copied out now because the image may already be gone when info is filled in: the last branch
    // frees it, and after makeRef the release callback may run at any time.
    const uint16_t layers = image->numLayers;
    const bool cubeMap = image->cubeMap;
    const bgfx::TextureFormat::Enum format = image->format;

    bgfx::TextureHandle handle = BGFX_INVALID_HANDLE;
    // Cube maps are tested first, then volumes, and the rest must pass the validity check as 2D.
    // Just one branch runs, so the image gets a single owner: the callback where makeRef took it,
    // or the imageFree in the last branch.
    if (fits && cubeMap) {
        handle = bgfx::createTextureCube(width, hasMips, layers, format, flags,
                                         bgfx::makeRef(image->data, image->size, releaseImage, image));
    } else if (fits && depth > 1) {
        handle = bgfx::createTexture3D(width, height, depth, hasMips, format, flags,
                                       bgfx::makeRef(image->data, image->size, releaseImage, image));
    } else if (fits && bgfx::isTextureValid(0, false, layers, format, flags)) {
        handle = bgfx::createTexture2D(width, height, hasMips, layers, format, flags,
                                       bgfx::makeRef(image->data, image->size, releaseImage, image));
    } else {
        bimg::imageFree(image); // no texture took the pixels
    }
    if (bgfx::isValid(handle)) {
        bgfx::setName(handle, path);
    }
    if (info != nullptr) {
        // Works from the copied values alone; the image must not be touched here.
        bgfx::calcTextureSize(*info, width, height, depth, cubeMap, hasMips, layers, format);
    }
    return handle;
}

bgfx::TextureHandle createTextureFromFile(const char* path, uint64_t flags, uint8_t /*skip*/,
                                          bgfx::TextureInfo* info, bimg::Orientation::Enum* orientation) {
    return createTextureFromReader(entry::sharedFileReader(), path, flags, 0, info, orientation);
}

bimg::ImageContainer* decodeImageFile(const char* path, bgfx::TextureFormat::Enum format) {
    bx::AllocatorI* allocator = entry::sharedAllocator();
    uint32_t size = 0;
    void* data = readWhole(entry::sharedFileReader(), allocator, path != nullptr ? path : "", 0, &size);
    if (data == nullptr) {
        return nullptr;
    }
    // TextureFormat::Count, the header's default, keeps the format the file has; another value
    // asks for a conversion while parsing.
    bimg::ImageContainer* image = bimg::imageParse(allocator, data, size, format);
    BX_FREE(allocator, data);
    return image;
}

// --- Tangents
// ----------------------------------------------------------------------------------------------------

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Right-handed: x cross y gives z. computeTangents takes the sign of w from this, so swapping the
// operands would flip every bitangent that has a side.
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool finite(Vec3 a) {
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

// Unit length, or false when the vector is too short (or not finite) to have a direction.
bool normalize(Vec3& v) {
    const float length = std::sqrt(dot(v, v));
    // Written as a negated comparison so that NaN fails too. Infinity is tested apart: components
    // near 1e20 overflow when squared. In these cases v keeps its old value.
    if (!(length > 1e-12f) || !std::isfinite(length)) {
        return false;
    }
    v = v * (1.0f / length);
    return finite(v);
}

// A unit vector perpendicular to n (any one, when n has no direction).
Vec3 perpendicular(Vec3 n) {
    if (!normalize(n)) {
        return {1, 0, 0};
    }
    // Crosses n with an axis it is not close to, so the result cannot shrink to nothing: with
    // |n.x| below 0.9 its length is at least about 0.43, otherwise at least 0.9. For n = (0, 0, 1)
    // this gives (0, 1, 0).
    Vec3 t = cross(n, std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0});
    normalize(t);
    return t;
}

Vec3 unpack3(bgfx::Attrib::Enum attr, const bgfx::VertexLayout& layout, const void* data, uint32_t index) {
    // vertexUnpack writes four floats whatever the attribute holds, so the array needs all four
    // although three are returned. Of texture coordinates, the callers use x and y alone.
    float v[4];
    bgfx::vertexUnpack(v, attr, layout, data, index);
    return {v[0], v[1], v[2]};
}

uint16_t attribBytes(const bgfx::VertexLayout& layout, bgfx::Attrib::Enum attr) {
    // In the order of bgfx::AttribType. Three floats take 4 * 3 = 12 bytes, while Uint10 packs its
    // components into one 4-byte word, so its count is not multiplied in.
    static const uint8_t kSize[bgfx::AttribType::Count] = {1, 4, 2, 2, 4}; // per component (Uint10: all)
    uint8_t num;
    bgfx::AttribType::Enum type;
    bool normalized, asInt;
    layout.decode(attr, num, type, normalized, asInt);
    if (type >= bgfx::AttribType::Count) {
        // The largest value stands for an unknown type, so the caller's stride check fails for any
        // smaller stride.
        return UINT16_MAX;
    }
    return type == bgfx::AttribType::Uint10 ? 4 : uint16_t(kSize[type] * num);
}

} // namespace

// Works in two passes: each triangle adds its tangent and bitangent to its three corners, then
// each vertex turns its sums into one unit tangent at right angles to its normal. With null
// indices the first pass is skipped and every vertex gets a perpendicular tangent.
void computeTangents(void* vertices, uint16_t numVertices, const bgfx::VertexLayout& layout,
                     const uint16_t* indices, uint32_t numIndices) {
    if (vertices == nullptr || numVertices == 0) {
        return;
    }
    const bgfx::Attrib::Enum needed[] = {bgfx::Attrib::Position, bgfx::Attrib::TexCoord0,
                                         bgfx::Attrib::Normal, bgfx::Attrib::Tangent};
    for (bgfx::Attrib::Enum attr : needed) {
        if (!layout.has(attr)) {
            BX_TRACE("computeTangents: the vertex layout has no %s; nothing written.\n",
                     attr == bgfx::Attrib::Normal     ? "normal"
                     : attr == bgfx::Attrib::Tangent  ? "tangent"
                     : attr == bgfx::Attrib::Position ? "position"
                                                      : "first texture coordinate");
            return;
        }
        // Checked before any vertex is touched, since an overrun on the last vertex would reach
        // outside the buffer. An offset of 28 with 12 bytes needs 40, so a stride of 36 is
        // refused. The sum is 32-bit so that it cannot wrap.
        if (uint32_t(layout.getOffset(attr)) + attribBytes(layout, attr) > layout.getStride()) {
            BX_TRACE("computeTangents: an attribute overruns the layout's stride; nothing written.\n");
            return;
        }
    }
    std::vector<Vec3> tangents(numVertices, Vec3{0, 0, 0});
    std::vector<Vec3> bitangents(numVertices, Vec3{0, 0, 0});
    bool outOfRange = false;
    for (uint32_t i = 0; indices != nullptr && i + 2 < numIndices; i += 3) {
        const uint32_t i0 = indices[i], i1 = indices[i + 1], i2 = indices[i + 2];
        // These indices address both the vertex data and the two sum arrays, so the test has to
        // come before the first unpack.
        if (i0 >= numVertices || i1 >= numVertices || i2 >= numVertices) {
            outOfRange = true;
            continue;
        }
        const Vec3 p0 = unpack3(bgfx::Attrib::Position, layout, vertices, i0);
        const Vec3 e1 = unpack3(bgfx::Attrib::Position, layout, vertices, i1) - p0;
        const Vec3 e2 = unpack3(bgfx::Attrib::Position, layout, vertices, i2) - p0;
        const Vec3 uv0 = unpack3(bgfx::Attrib::TexCoord0, layout, vertices, i0);
        const Vec3 d1 = unpack3(bgfx::Attrib::TexCoord0, layout, vertices, i1) - uv0;
        const Vec3 d2 = unpack3(bgfx::Attrib::TexCoord0, layout, vertices, i2) - uv0;
        // Twice the signed area of the triangle in texture space: zero when the coordinates fall
        // on a line, negative when they are mirrored.
        const float det = d1.x * d2.y - d2.x * d1.y;
        if (det == 0.0f || !std::isfinite(det)) {
            continue; // texture coordinates give the triangle no direction
        }
        const float r = 1.0f / det;
        // Solves e1 = T * d1.x + B * d1.y and e2 = T * d2.x + B * d2.y for T and B. With e1 = (2,
        // 0, 0), e2 = (0, 2, 0), d1 = (1, 0) and d2 = (0, 1), det is 1, T = (2, 0, 0) and B = (0,
        // 2, 0). The lengths are kept, so they weigh the triangles in the sums.
        const Vec3 tangent = (e1 * d2.y - e2 * d1.y) * r;
        const Vec3 bitangent = (e2 * d1.x - e1 * d2.x) * r;
        // A tiny det can overflow the division, and one infinite or NaN term would spoil the sums
        // of all three vertices.
        if (!finite(tangent) || !finite(bitangent)) {
            continue;
        }
        for (uint32_t v : {i0, i1, i2}) {
            tangents[v] = tangents[v] + tangent;
            bitangents[v] = bitangents[v] + bitangent;
        }
    }
    // Traced once after the loop, so a bad index list does not give a message per triangle.
    if (outOfRange) {
        BX_TRACE("computeTangents: triangles with indices past the %u vertices were skipped.\n",
                 unsigned(numVertices));
    }
    for (uint32_t v = 0; v < numVertices; ++v) {
        Vec3 n = unpack3(bgfx::Attrib::Normal, layout, vertices, v);
        // The substitute serves this calculation only; the normal stored in the vertex stays as it
        // is.
        if (!normalize(n)) {
            n = {0, 0, 1};
        }
        const Vec3 sum = tangents[v];
        // Takes out the part of the sum that lies along the normal: with n = (0, 0, 1) and sum =
        // (1, 0, 1), t becomes (1, 0, 0). A zero sum, or one parallel to n, leaves nothing to
        // normalize and takes the fallback.
        Vec3 t = sum - n * dot(n, sum);
        if (!normalize(t)) {
            t = perpendicular(n);
        }
        // Tells whether the summed bitangent lies on the side of n cross tangent. With n = (0, 0,
        // 1) and sum = (1, 0, 0) the cross product is (0, 1, 0), so a bitangent of (0, -1, 0)
        // gives -1. A vertex no triangle contributed to has a dot product of zero and gets +1.
        const float w = dot(cross(n, sum), bitangents[v]) < 0.0f ? -1.0f : 1.0f;
        const float out[4] = {t.x, t.y, t.z, w};
        bgfx::vertexPack(out, true, bgfx::Attrib::Tangent, layout, vertices, v);
    }
}
