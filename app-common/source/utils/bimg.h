// Decoded images: the small part of an image library that the renderer utilities use, decoding PNG,
// JPEG, BMP, TGA, GIF, PSD, HDR and PNM files with stb_image.
#pragma once

#include <cstdint>

#include "bgfx/bgfx.h"

namespace bx {
class AllocatorI;
class Error;
} // namespace bx

namespace bimg {

struct Orientation {
    enum Enum { R0, R90, R180, R270, HFlip, HFlipR90, HFlipR270, VFlip };
};

// One decoded image in one block of its allocator: the record, then its pixels (`data`, `size` bytes,
// rows top first). These formats decode to one 2D layer with one mip level.
struct ImageContainer {
    bx::AllocatorI* allocator;
    void* data;
    bgfx::TextureFormat::Enum format;
    Orientation::Enum orientation;
    uint32_t size;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint16_t numLayers;
    uint8_t numMips;
    bool hasAlpha;
    bool cubeMap;
};

// Decodes an image file's bytes. `format` Count keeps the file's own kind of pixels: R8 for grey images,
// RGBA8 for the rest; R8, RGBA8 and BGRA8 convert to that format. Null (err set when given) when the
// bytes are not an image or the format cannot be made.
ImageContainer* imageParse(bx::AllocatorI* allocator, const void* data, uint32_t size,
                           bgfx::TextureFormat::Enum format = bgfx::TextureFormat::Count,
                           bx::Error* err = nullptr);

// Frees an image of imageParse; null does nothing.
void imageFree(ImageContainer* image);

} // namespace bimg
