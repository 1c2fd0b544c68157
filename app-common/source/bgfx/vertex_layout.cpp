// Vertex layouts: attribute offsets and the stride, packed like bgfx's.
#include <cstring>

#include "bgfx/bgfx.h"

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

} // namespace

VertexLayout::VertexLayout() : m_hash(0), m_stride(0)
{
    memset(m_offset, 0, sizeof(m_offset));
    memset(m_attributes, 0xff, sizeof(m_attributes));
}

VertexLayout& VertexLayout::begin(RendererType::Enum /*renderer*/)
{
    m_hash = 0;
    m_stride = 0;
    memset(m_offset, 0, sizeof(m_offset));
    memset(m_attributes, 0xff, sizeof(m_attributes));
    return *this;
}

void VertexLayout::end()
{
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

VertexLayout& VertexLayout::add(Attrib::Enum attrib, uint8_t num, AttribType::Enum type, bool normalized, bool asInt)
{
    if (attrib >= Attrib::Count || type >= AttribType::Count || num < 1 || num > 4) {
        return *this;
    }
    const uint16_t encodedNorm = (normalized & 1) << 7;
    const uint16_t encodedType = (type & 7) << 3;
    const uint16_t encodedNum = (num - 1) & 3;
    const uint16_t encodedAsInt = (asInt & (type == AttribType::Uint8 || type == AttribType::Int16)) << 8;
    m_attributes[attrib] = encodedNorm | encodedType | encodedNum | encodedAsInt;
    m_offset[attrib] = m_stride;
    m_stride += kTypeSize[type][num - 1];
    return *this;
}

VertexLayout& VertexLayout::skip(uint8_t num)
{
    m_stride += num;
    return *this;
}

void VertexLayout::decode(Attrib::Enum attrib, uint8_t& num, AttribType::Enum& type, bool& normalized,
                          bool& asInt) const
{
    const uint16_t val = m_attributes[attrib];
    num = (val & 3) + 1;
    type = AttribType::Enum((val >> 3) & 7);
    normalized = (val >> 7) & 1;
    asInt = (val >> 8) & 1;
}

} // namespace bgfx
