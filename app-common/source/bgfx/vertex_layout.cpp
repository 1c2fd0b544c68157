// Vertex layouts: attribute offsets and the stride, packed like bgfx's; packing and unpacking of
// attribute values; and the serialised layout of mesh files.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bgfx/bgfx.h"
#include "bgfx/frame.h"
#include "bx/file.h"

namespace bgfx {

namespace {

// Bytes of 1 to 4 components of each attribute type, as OpenGL reads them.
const uint8_t kTypeSize[AttribType::Count][4] = {
    {1, 2, 4, 4},  // Uint8
    {4, 4, 4, 4},  // Uint10
    {2, 4, 6, 8},  // Int16
    {2, 4, 6, 8},  // Half
    {4, 8, 12, 16} // Float
};

// Half-precision conversion (round to nearest even; overflow to infinity; NaN kept).
uint16_t floatToHalf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t absBits = bits & 0x7fffffffu;
    // A NaN keeps its sign and becomes 0x7e00 or 0xfe00; the rest of its payload is dropped.
    if (absBits >= 0x7f800000u) {
        return uint16_t(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u));
    }
    // 0x477ff000 is 65520, halfway between the largest half, 65504, and the next step, 65536. That
    // tie rounds to even, hence to infinity; smaller values go on and round to 65504 at most.
    if (absBits >= 0x477ff000u) {
        return uint16_t(sign | 0x7c00u); // above the largest half
    }
    // Here a half counts units of 2^-24, so scaling and rounding give the mantissa directly. A
    // value that rounds up to 1024 becomes 0x0400, the smallest normal half, so the carry needs no
    // case of its own.
    if (absBits < 0x38800000u) { // below the smallest normal half: subnormal or zero
        float f;
        memcpy(&f, &absBits, sizeof(f));
        return uint16_t(sign | uint32_t(std::nearbyint(f * 16777216.0f))); // f / 2^-24
    }
    // Adding 0xc8000000 subtracts 112 from the exponent modulo 2^32 (bias 127 to 15). The 0xfff
    // carries into the kept bits above a tie, and the extra odd bit makes an exact tie carry too.
    // For 1.0, 0x3f800000 becomes 0x07800fff, and the shift by 13 gives 0x3c00.
    uint32_t mantissa = absBits + 0xc8000fffu + ((absBits >> 13) & 1u); // rebias exponent, round to even
    return uint16_t(sign | (mantissa >> 13));
}

// The sign bit is ORed in last, so negative zero and negative infinity keep it. 0x3c00 has
// exponent 15 and mantissa 0, which gives 1024 x 2^-10 = 1.0.
float halfToFloat(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1fu;
    const uint32_t mantissa = half & 0x3ffu;
    float value;
    if (exponent == 0) {
        value = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? INFINITY : NAN;
    } else {
        value = std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
    }
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    bits |= sign;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// Mesh-file ids of attributes and attribute types.
struct AttribId {
    uint16_t id;
    Attrib::Enum attrib;
};
// Searched linearly, so the order is free. The ids are not consecutive: Color2 and Color3 come
// after the texture coordinates.
const AttribId kAttribIds[] = {
    {0x0001, Attrib::Position},  {0x0002, Attrib::Normal},    {0x0003, Attrib::Tangent},
    {0x0004, Attrib::Bitangent}, {0x0005, Attrib::Color0},    {0x0006, Attrib::Color1},
    {0x0018, Attrib::Color2},    {0x0019, Attrib::Color3},    {0x000e, Attrib::Indices},
    {0x000f, Attrib::Weight},    {0x0010, Attrib::TexCoord0}, {0x0011, Attrib::TexCoord1},
    {0x0012, Attrib::TexCoord2}, {0x0013, Attrib::TexCoord3}, {0x0014, Attrib::TexCoord4},
    {0x0015, Attrib::TexCoord5}, {0x0016, Attrib::TexCoord6}, {0x0017, Attrib::TexCoord7},
};

struct AttribTypeId {
    uint16_t id;
    AttribType::Enum type;
};
const AttribTypeId kAttribTypeIds[] = {
    {0x0001, AttribType::Uint8}, {0x0002, AttribType::Int16},  {0x0003, AttribType::Half},
    {0x0004, AttribType::Float}, {0x0005, AttribType::Uint10},
};

Attrib::Enum attribFromId(uint16_t id) {
    for (const AttribId& a : kAttribIds) {
        if (a.id == id) {
            return a.attrib;
        }
    }
    return Attrib::Count;
}

AttribType::Enum attribTypeFromId(uint16_t id) {
    for (const AttribTypeId& t : kAttribTypeIds) {
        if (t.id == id) {
            return t.type;
        }
    }
    return AttribType::Count;
}

float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// Returns 0 for an invalid type or count. The size is not always count times width: three Uint8
// take 4 bytes, and Uint10 takes 4 for any valid count.
uint16_t attribSize(AttribType::Enum type, uint8_t num) {
    if (type >= AttribType::Count || num < 1 || num > 4) {
        return 0;
    }
    return kTypeSize[type][num - 1];
}

VertexLayout::VertexLayout() : m_hash(0), m_stride(0) {
    memset(m_offset, 0, sizeof(m_offset));
    // All bits set marks an unused attribute; add() leaves bits 2 and 6 clear, so no real entry
    // can equal it.
    memset(m_attributes, 0xff, sizeof(m_attributes));
}

VertexLayout& VertexLayout::begin(RendererType::Enum /*renderer*/) {
    m_hash = 0;
    m_stride = 0;
    memset(m_offset, 0, sizeof(m_offset));
    memset(m_attributes, 0xff, sizeof(m_attributes));
    return *this;
}

// Call it after the last add() or skip(), since neither updates m_hash. begin() resets unused
// entries to fixed values, so the same calls after it give the same hash.
void VertexLayout::end() {
    // FNV-1a over what decides how vertices are read.
    uint32_t h = 2166136261u;
    auto mix = [&h](const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            h = (h ^ p[i]) * 16777619u;
        }
    };
    mix(m_attributes, sizeof(m_attributes));
    mix(m_offset, sizeof(m_offset));
    mix(&m_stride, sizeof(m_stride));
    m_hash = h;
}

// Appends the attribute at the current stride, without alignment padding: three floats, then four
// Uint8, get offsets 0 and 12 and a stride of 16. Invalid arguments leave the layout unchanged.
// Adding an attribute again moves it, but its old bytes still count in the stride.
VertexLayout& VertexLayout::add(Attrib::Enum attrib, uint8_t num, AttribType::Enum type, bool normalized,
                                bool asInt) {
    if (attrib >= Attrib::Count || type >= AttribType::Count || num < 1 || num > 4) {
        return *this;
    }
    // Bits 0-1 hold the count less one, 3-5 the type, 7 the normalised flag and 8 the integer
    // flag, which is kept only for Uint8 and Int16. Three plain floats give 4 << 3 | 2 = 0x22.
    const uint16_t encodedNorm = (normalized & 1) << 7;
    const uint16_t encodedType = (type & 7) << 3;
    const uint16_t encodedNum = (num - 1) & 3;
    const uint16_t encodedAsInt = (asInt & (type == AttribType::Uint8 || type == AttribType::Int16)) << 8;
    m_attributes[attrib] = encodedNorm | encodedType | encodedNum | encodedAsInt;
    m_offset[attrib] = m_stride;
    m_stride += kTypeSize[type][num - 1];
    return *this;
}

VertexLayout& VertexLayout::skip(uint8_t num) {
    m_stride += num;
    return *this;
}

// Mirrors the bit positions in add(); change both together. An unused entry would decode as four
// components of type 7, so vertexPack() and vertexUnpack() test has() first.
void VertexLayout::decode(Attrib::Enum attrib, uint8_t& num, AttribType::Enum& type, bool& normalized,
                          bool& asInt) const {
    const uint16_t val = m_attributes[attrib];
    num = (val & 3) + 1;
    type = AttribType::Enum((val >> 3) & 7);
    normalized = (val >> 7) & 1;
    asInt = (val >> 8) & 1;
}

// Integer attributes: a normalised attribute stores value x maximum (the shader reads it back divided);
// otherwise the value itself is stored, scaled like a normalised one when the input is marked
// normalised. Values are rounded and clamped to the type's range.
void vertexPack(const float input[4], bool inputNormalized, Attrib::Enum attr, const VertexLayout& layout,
                void* data, uint32_t index) {
    if (attr >= Attrib::Count || !layout.has(attr) || data == nullptr) {
        return;
    }
    uint8_t num;
    AttribType::Enum type;
    bool normalized, asInt;
    layout.decode(attr, num, type, normalized, asInt);
    // The index is widened before the multiplication so that large buffers do not wrap at 32 bits.
    // The address may be unaligned, which is why wider values go through memcpy.
    uint8_t* p = static_cast<uint8_t*>(data) + size_t(index) * layout.m_stride + layout.m_offset[attr];
    const bool scale = normalized || inputNormalized;
    switch (type) {
    case AttribType::Uint8:
        for (uint8_t i = 0; i < num; ++i) {
            // Under the default rounding mode ties go to even: a scaled 0.5 gives 127.5 and is
            // stored as 128.
            p[i] = uint8_t(clampf(std::nearbyint(scale ? input[i] * 255.0f : input[i]), 0.0f, 255.0f));
        }
        break;
    case AttribType::Int16:
        for (uint8_t i = 0; i < num; ++i) {
            const int16_t v =
                int16_t(clampf(std::nearbyint(scale ? input[i] * 32767.0f : input[i]), -32768.0f, 32767.0f));
            memcpy(p + i * 2, &v, 2);
        }
        break;
    case AttribType::Half:
        for (uint8_t i = 0; i < num; ++i) {
            const uint16_t v = floatToHalf(input[i]);
            memcpy(p + i * 2, &v, 2);
        }
        break;
    case AttribType::Float:
        memcpy(p, input, size_t(num) * 4);
        break;
    case AttribType::Uint10: {
        const float maxes[4] = {1023.0f, 1023.0f, 1023.0f, 3.0f};
        const int shifts[4] = {0, 10, 20, 30};
        // Components beyond num stay zero bits, and all 4 bytes are written whatever the count. A
        // normalised (1, 0, 0, 1) packs to 0x3ff | 3 << 30 = 0xc00003ff.
        uint32_t packed = 0;
        for (uint8_t i = 0; i < num; ++i) {
            const float v = clampf(std::nearbyint(scale ? input[i] * maxes[i] : input[i]), 0.0f, maxes[i]);
            packed |= uint32_t(v) << shifts[i];
        }
        memcpy(p, &packed, 4);
        break;
    }
    default:
        break;
    }
}

// Only the layout's own flag decides the division here: 0.5 packed with inputNormalized into an
// unnormalised Uint8 comes back as 128.
void vertexUnpack(float output[4], Attrib::Enum attr, const VertexLayout& layout, const void* data,
                  uint32_t index) {
    // Components the attribute lacks read as 0, the fourth included, and so does everything when
    // the attribute is unused or data is null.
    output[0] = output[1] = output[2] = output[3] = 0.0f;
    if (attr >= Attrib::Count || !layout.has(attr) || data == nullptr) {
        return;
    }
    uint8_t num;
    AttribType::Enum type;
    bool normalized, asInt;
    layout.decode(attr, num, type, normalized, asInt);
    const uint8_t* p =
        static_cast<const uint8_t*>(data) + size_t(index) * layout.m_stride + layout.m_offset[attr];
    switch (type) {
    case AttribType::Uint8:
        for (uint8_t i = 0; i < num; ++i) {
            output[i] = normalized ? float(p[i]) / 255.0f : float(p[i]);
        }
        break;
    case AttribType::Int16:
        for (uint8_t i = 0; i < num; ++i) {
            int16_t v;
            memcpy(&v, p + i * 2, 2);
            // -32768 / 32767 falls just below -1, so the clamp makes -32768 and -32767 both read
            // as -1.
            output[i] = normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
        }
        break;
    case AttribType::Half:
        for (uint8_t i = 0; i < num; ++i) {
            uint16_t v;
            memcpy(&v, p + i * 2, 2);
            output[i] = halfToFloat(v);
        }
        break;
    case AttribType::Float:
        memcpy(output, p, size_t(num) * 4);
        break;
    case AttribType::Uint10: {
        uint32_t packed;
        memcpy(&packed, p, 4);
        const float maxes[4] = {1023.0f, 1023.0f, 1023.0f, 3.0f};
        const uint32_t masks[4] = {0x3ff, 0x3ff, 0x3ff, 0x3};
        const int shifts[4] = {0, 10, 20, 30};
        for (uint8_t i = 0; i < num; ++i) {
            const float v = float((packed >> shifts[i]) & masks[i]);
            output[i] = normalized ? v / maxes[i] : v;
        }
        break;
    }
    default:
        break;
    }
}

// Reads a 1-byte count and a 2-byte stride, then 9 bytes per attribute, with fields in host byte
// order; two attributes take 3 + 2 x 9 = 21 bytes. The result counts the bytes consumed, partial
// reads included, so failure shows in err.
int32_t read(bx::ReaderI* reader, VertexLayout& layout, bx::Error* err) {
    bx::Error local;
    bx::Error* error = err != nullptr ? err : &local;
    int32_t total = 0;
    // Reads exactly `size` bytes; false (with the error set) on a short read.
    auto get = [&](void* dst, int32_t size) {
        if (reader == nullptr) {
            error->set("no reader");
            return false;
        }
        const int32_t got = reader->read(dst, size, error);
        total += got > 0 ? got : 0;
        if (got != size) {
            if (error->isOk()) {
                error->set("short read");
            }
            return false;
        }
        return true;
    };
    layout.begin();
    uint8_t numAttrs = 0;
    uint16_t stride = 0;
    if (!get(&numAttrs, 1) || !get(&stride, 2)) {
        layout.end();
        return total;
    }
    for (uint8_t i = 0; i < numAttrs; ++i) {
        uint16_t offset, attribId, typeId;
        uint8_t num, normalized, asInt;
        // A truncated record ends the loop, but the complete ones before it stay in the layout.
        if (!get(&offset, 2) || !get(&attribId, 2) || !get(&num, 1) || !get(&typeId, 2) ||
            !get(&normalized, 1) || !get(&asInt, 1)) {
            break;
        }
        const Attrib::Enum attr = attribFromId(attribId);
        const AttribType::Enum type = attribTypeFromId(typeId);
        // The record has already been consumed, so ignoring unknown ids leaves the reader at the
        // next one.
        if (attr != Attrib::Count && type != AttribType::Count && num >= 1 && num <= 4) {
            layout.add(attr, num, type, normalized != 0, asInt != 0);
            // The file's offset replaces the packed one from add(), since the file may leave gaps.
            layout.m_offset[attr] = offset;
        }
    }
    // Replaces the sum add() built up, and must come before end(), which hashes it.
    layout.m_stride = stride;
    layout.end();
    return total;
}

} // namespace bgfx
