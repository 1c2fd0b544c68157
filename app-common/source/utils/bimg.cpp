/*
 * Turns an encoded image held in memory into a single allocation and later releases it. The parse
 * step reads the file's header to pick an output format, lets stb_image decode into its own
 * buffer, then copies the pixels behind a record in a block from the caller's allocator. The
 * record remembers that allocator, so freeing needs nothing but the image.
 */
#include "utils/bimg.h"

#include <climits>
#include <cstring>
#include <new>

#include "bx/allocator.h"
#include "bx/file.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

namespace bimg {

namespace {

void fail(bx::Error* err, const char* why) {
    if (err != nullptr) {
        err->set(why);
    }
}

} // namespace

ImageContainer* imageParse(bx::AllocatorI* allocator, const void* data, uint32_t size,
                           bgfx::TextureFormat::Enum format, bx::Error* err) {
    // stb_image takes the length as an int, so a size above INT_MAX would turn negative in the
    // casts below.
    if (allocator == nullptr || data == nullptr || size == 0 || size > uint32_t(INT_MAX)) {
        fail(err, "no image data");
        return nullptr;
    }
    const auto* bytes = static_cast<const stbi_uc*>(data);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, int(size), &width, &height, &channels)) {
        fail(err, stbi_failure_reason());
        return nullptr;
    }
    bgfx::TextureFormat::Enum out = format;
    if (out == bgfx::TextureFormat::Count) {
        // Grey with alpha has two channels and so becomes RGBA8, which keeps its alpha.
        out = channels == 1 ? bgfx::TextureFormat::R8 : bgfx::TextureFormat::RGBA8;
    }
    if (out != bgfx::TextureFormat::R8 && out != bgfx::TextureFormat::RGBA8 &&
        out != bgfx::TextureFormat::BGRA8) {
        fail(err, "the image cannot be decoded to that format");
        return nullptr;
    }
    const int wanted = out == bgfx::TextureFormat::R8 ? 1 : 4;
    // channels still receives the file's own count, not wanted; hasAlpha below relies on that.
    stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &width, &height, &channels, wanted);
    if (pixels == nullptr) {
        fail(err, stbi_failure_reason());
        return nullptr;
    }
    // Widened before multiplying, because the product can exceed 32 bits while the record's size
    // field cannot.
    const uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * uint64_t(wanted);
    if (pixelBytes > UINT32_MAX) {
        stbi_image_free(pixels);
        fail(err, "the image is too large");
        return nullptr;
    }
    // The record and its pixels in one block, the pixels aligned after the record.
    const size_t header = (sizeof(ImageContainer) + 15) / 16 * 16;
    auto* block = static_cast<uint8_t*>(BX_ALLOC(allocator, header + size_t(pixelBytes)));
    if (block == nullptr) {
        stbi_image_free(pixels);
        fail(err, "out of memory");
        return nullptr;
    }
    auto* image = new (block) ImageContainer{};
    image->allocator = allocator;
    image->data = block + header;
    image->format = out;
    image->orientation = Orientation::R0;
    image->size = uint32_t(pixelBytes);
    image->width = uint32_t(width);
    image->height = uint32_t(height);
    image->depth = 1;
    image->numLayers = 1;
    image->numMips = 1;
    image->hasAlpha = channels == 2 || channels == 4;
    image->cubeMap = false;
    memcpy(image->data, pixels, size_t(pixelBytes));
    stbi_image_free(pixels);
    if (out == bgfx::TextureFormat::BGRA8) {
        auto* p = static_cast<uint8_t*>(image->data);
        // Swaps red and blue in place, leaving green and alpha: 10 20 30 255 becomes 30 20 10 255.
        for (uint64_t i = 0; i < pixelBytes; i += 4) {
            const uint8_t r = p[i];
            p[i] = p[i + 2];
            p[i + 2] = r;
        }
    }
    return image;
}

void imageFree(ImageContainer* image) {
    if (image == nullptr) {
        return;
    }
    // Read first, since the pointer lives inside the block being freed.
    bx::AllocatorI* allocator = image->allocator;
    image->~ImageContainer();
    BX_FREE(allocator, image);
}

} // namespace bimg
