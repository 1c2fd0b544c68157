// nanovg's render callbacks on the rendering layer. Draw calls are recorded during the nanovg frame and
// submitted in order to one view at nvgEndFrame: fills through the stencil (two-sided increment and
// decrement, then a cover quad that resets it), convex fills and strokes directly.
#include "nanovg/nanovg_bgfx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bx/allocator.h"
#include "bx/debug.h"
#include "nanovg/nanovg_shaders.h"

namespace {

// nanovg's uniform block, written at a 176-byte stride.
struct FragUniforms {
    // Both matrices are stored as three groups of four floats; the fourth of each group is
    // padding, which setUniforms leaves out when it uploads nine floats.
    float scissorMat[12];
    float paintMat[12];
    NVGcolor innerCol;
    NVGcolor outerCol;
    // The order of the fields from here on matters: setUniforms uploads four floats starting at
    // scissorExt, so scissorScale must follow it directly.
    float scissorExt[2];
    float scissorScale[2];
    // Uploaded as one vector of four: extent, radius and feather. A second vector starts at
    // feather and runs on through strokeMult, texType and type, so feather reaches the shader
    // twice. Moving or inserting a field here changes what the shader reads.
    float extent[2];
    float radius;
    float feather;
    float strokeMult;
    float texType;
    // A ShaderType kept as a float, since it travels in the last component of a float vector;
    // formFor converts it back to an integer.
    float type;
};
// 12 + 12 + 4 + 4 + 2 + 2 + 2 + 5 single floats make 43, or 172 bytes. A block must stay within
// the 176-byte stride set in renderCreate, or neighbouring blocks would overlap.
static_assert(sizeof(FragUniforms) == 172, "43 floats");
static_assert(sizeof(NanovgBgfxContext::forms) / sizeof(bgfx::ProgramHandle) == kNanovgFillForms,
              "one program per specialised form");

// The values are sent to the general program as numbers, and formFor also maps them to the
// specialised programs, so both depend on them.
enum ShaderType { SHADER_FILLGRAD = 0, SHADER_FILLIMG = 1, SHADER_SIMPLE = 2, SHADER_IMG = 3 };

// Smallest divisor the shaders see: a degenerate paint (an image pattern of zero size or with a missing
// image) is drawn in its colour rather than divided by zero.
constexpr float kMinDivisor = 1.0e-6f;

// Filled by renderCreate and used by renderFlush; it has to describe NVGvertex exactly, because
// vertices are copied into the transient buffer as raw bytes.
bgfx::VertexLayout s_nvgLayout;

// The context a framebuffer was last bound for, its backend and the view it had before; process-wide.
NVGcontext* s_boundContext = nullptr;
// bindNanovgFramebuffer(null) writes the saved view back through this pointer, so renderDelete has
// to clear it when that context goes away.
NanovgBgfxContext* s_boundBackend = nullptr;
bgfx::ViewId s_boundViewId = 0;

// Marks a framebuffer that has not been given a view yet; bindNanovgFramebuffer refuses such a
// framebuffer.
constexpr bgfx::ViewId kNoView = UINT16_MAX;

// Combined with the blend factors for every pass that paints. It has no depth test, depth write or
// culling bit, so later draws cover earlier ones and both windings are drawn.
constexpr uint32_t kStateCovered = BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A;

// Created on first use and shared by the contexts that were given no allocator of their own.
bx::AllocatorI* defaultAllocator() {
    static bx::DefaultAllocator allocator;
    return &allocator;
}

// Allocates when ptr is null, otherwise resizes. Callers check the result before they store it, so
// after a failed growth the context still holds its old array and old capacity.
void* grow(NanovgBgfxContext* gl, void* ptr, size_t bytes) {
    return gl->allocator->realloc(ptr, bytes, 0, __FILE__, __LINE__);
}

// Size 0 is how a bx allocator is asked to free a block.
void release(NanovgBgfxContext* gl, void* ptr) {
    if (ptr != nullptr) {
        gl->allocator->realloc(ptr, 0, 0, __FILE__, __LINE__);
    }
}

// nanovg's factor bit -> the layer's blend factor.
uint64_t convertBlendFactor(int factor) {
    // Indexed by bit number, so the order must follow nanovg's factor constants.
    // NVG_ONE_MINUS_SRC_ALPHA is 1 << 7 and therefore picks entry 7, the inverse source alpha.
    static const uint64_t kTable[11] = {
        BGFX_STATE_BLEND_ZERO,          BGFX_STATE_BLEND_ONE,           BGFX_STATE_BLEND_SRC_COLOR,
        BGFX_STATE_BLEND_INV_SRC_COLOR, BGFX_STATE_BLEND_DST_COLOR,     BGFX_STATE_BLEND_INV_DST_COLOR,
        BGFX_STATE_BLEND_SRC_ALPHA,     BGFX_STATE_BLEND_INV_SRC_ALPHA, BGFX_STATE_BLEND_DST_ALPHA,
        BGFX_STATE_BLEND_INV_DST_ALPHA, BGFX_STATE_BLEND_SRC_ALPHA_SAT,
    };
    // Zero must not reach __builtin_ctz, whose result for 0 is undefined; it takes the last entry,
    // as does a bit beyond the table. If several bits are set, the lowest one decides.
    int bit = 10;
    if (factor != 0) {
        bit = __builtin_ctz(unsigned(factor));
        if (bit > 10) {
            bit = 10;
        }
    }
    return kTable[bit];
}

NVGcolor premulColor(NVGcolor c) {
    c.r *= c.a;
    c.g *= c.a;
    c.b *= c.a;
    return c;
}

// Spreads nanovg's six numbers (a, b, c, d, e, f) over three padded columns, the third being the
// translation: a move by (10, 20) ends up in m3[8] and m3[9].
void xformToMat3x4(float* m3, const float* t) {
    m3[0] = t[0];
    m3[1] = t[1];
    m3[2] = 0.0f;
    m3[3] = 0.0f;
    m3[4] = t[2];
    m3[5] = t[3];
    m3[6] = 0.0f;
    m3[7] = 0.0f;
    m3[8] = t[4];
    m3[9] = t[5];
    m3[10] = 1.0f;
    m3[11] = 0.0f;
}

// An image id is the index of its texture handle, not a position in the table, hence the search.
// Ids 0 (no image) and UINT16_MAX (the invalid handle) are turned away first. The result is the
// table position, or -1.
int findEntry(NanovgBgfxContext* gl, int image) {
    if (image <= 0 || image >= UINT16_MAX) {
        return -1;
    }
    for (int32_t i = 0; i < gl->ntextures; ++i) {
        if (bgfx::isValid(gl->textures[i].handle) && gl->textures[i].handle.idx == image) {
            return i;
        }
    }
    return -1;
}

// Reuses the first entry with an invalid handle before it appends one, growing the table 2, 4, 8
// and so on. The entry comes back with an invalid handle and so still counts as free until the
// caller stores one; a caller that fails can simply leave it. Growth may move the table, so a
// pointer to an entry must not be kept across another call.
NanovgBgfxTexture* allocTexture(NanovgBgfxContext* gl) {
    NanovgBgfxTexture* tex = nullptr;
    for (int32_t i = 0; i < gl->ntextures; ++i) {
        if (!bgfx::isValid(gl->textures[i].handle)) {
            tex = &gl->textures[i];
            break;
        }
    }
    if (tex == nullptr) {
        if (gl->ntextures + 1 > gl->ctextures) {
            const int32_t old = gl->ctextures;
            const int32_t ctextures = old == 0 ? 2 : old * 2;
            auto* textures = static_cast<NanovgBgfxTexture*>(
                grow(gl, gl->textures, sizeof(NanovgBgfxTexture) * ctextures));
            if (textures == nullptr) {
                return nullptr;
            }
            // All bits set gives the new entries the invalid handle index; zeroed memory would
            // look like the valid texture 0.
            memset(&textures[old], 0xff, sizeof(NanovgBgfxTexture) * (ctextures - old));
            gl->textures = textures;
            gl->ctextures = ctextures;
        }
        tex = &gl->textures[gl->ntextures++];
    }
    memset(tex, 0, sizeof(*tex));
    // The memset has just made the handle 0, which is a valid one, so it must be invalidated
    // explicitly.
    tex->handle = BGFX_INVALID_HANDLE;
    return tex;
}

// The general, stencil and specialised programs share one vertex shader and differ in the fragment
// shader only. The final true hands both shaders to the program, which destroys them with itself.
bgfx::ProgramHandle createForm(bgfx::RendererType::Enum type, const char* fragmentShader) {
    return bgfx::createProgram(bgfx::createEmbeddedShader(kNanovgEmbeddedShaders, type, "vs_nanovg_fill"),
                               bgfx::createEmbeddedShader(kNanovgEmbeddedShaders, type, fragmentShader),
                               true);
}

// Called by nanovg while the context is being created, before any other callback; the handles made
// here are released in renderDelete.
int renderCreate(void* uptr, void* /*otherUptr*/) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    const bgfx::RendererType::Enum type = bgfx::getRendererType();
    // The general program can draw every uniform block and is what programFor falls back on while
    // a specialised one does not exist.
    gl->prog = createForm(type, "fs_nanovg_fill");

    // 4 x 4 pixels of four bytes make the 64 bytes. This texture is bound whenever a draw has no
    // image or its image is not found, so the sampler is never left without one.
    const bgfx::Memory* zeros = bgfx::alloc(64);
    memset(zeros->data, 0, 64);
    gl->placeholderTexture = bgfx::createTexture2D(4, 4, false, 1, bgfx::TextureFormat::BGRA8, 0, zeros);

    gl->u_scissorMat = bgfx::createUniform("u_scissorMat", bgfx::UniformType::Mat3);
    gl->u_paintMat = bgfx::createUniform("u_paintMat", bgfx::UniformType::Mat3);
    gl->u_innerCol = bgfx::createUniform("u_innerCol", bgfx::UniformType::Vec4);
    gl->u_outerCol = bgfx::createUniform("u_outerCol", bgfx::UniformType::Vec4);
    gl->u_viewSize = bgfx::createUniform("u_viewSize", bgfx::UniformType::Vec4);
    gl->u_scissorExtScale = bgfx::createUniform("u_scissorExtScale", bgfx::UniformType::Vec4);
    gl->u_extentRadius = bgfx::createUniform("u_extentRadius", bgfx::UniformType::Vec4);
    gl->u_params = bgfx::createUniform("u_params", bgfx::UniformType::Vec4);
    gl->s_tex = bgfx::createUniform("s_tex", bgfx::UniformType::Sampler);
    // Stays invalid on other renderers, and setUniforms uses that validity as its test. Direct3D 9
    // alone needs the shift because its pixel centres lie half a pixel away from its texel
    // centres.
    gl->u_halfTexel = BGFX_INVALID_HANDLE;
    if (type == bgfx::RendererType::Direct3D9) {
        gl->u_halfTexel = bgfx::createUniform("u_halfTexel", bgfx::UniformType::Vec4);
    }

    // Two position and two texture floats, 16 bytes in all, the same as x, y, u, v in NVGvertex.
    s_nvgLayout.begin()
        .add(bgfx::Attrib::Position, 2, bgfx::AttribType::Float)
        .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
        .end();
    // The 172 bytes of FragUniforms rounded up to a multiple of 16. The uniform offsets recorded
    // in calls are multiples of this, so it must be set before anything is recorded.
    gl->fragSize = 176;
    return 1;
}

// Returns the new image id, which is the texture's handle index, or 0 on failure.
int renderCreateTexture(void* uptr, int type, int w, int h, int imageFlags, const unsigned char* data) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    // This copy of nanovg has more texture types than the layer takes: alpha and RGBA only.
    if ((type != NVG_TEXTURE_ALPHA && type != NVG_TEXTURE_RGBA) || w <= 0 || h <= 0 || w > UINT16_MAX ||
        h > UINT16_MAX) {
        return 0;
    }
    // The entry is taken before the texture is made, so a table that cannot grow leaves no texture
    // behind to destroy.
    NanovgBgfxTexture* tex = allocTexture(gl);
    if (tex == nullptr) {
        return 0;
    }
    const uint32_t bytesPerPixel = type == NVG_TEXTURE_RGBA ? 4 : 1;
    const bgfx::TextureFormat::Enum format =
        type == NVG_TEXTURE_RGBA ? bgfx::TextureFormat::RGBA8 : bgfx::TextureFormat::R8;
    tex->width = w;
    tex->height = h;
    tex->type = type;
    tex->flags = imageFlags;

    // Made without its pixels on purpose: bgfx treats a texture created with data as immutable,
    // and renderUpdateTexture would then be unable to change it.
    bgfx::TextureHandle handle =
        bgfx::createTexture2D(uint16_t(w), uint16_t(h), false, 1, format, BGFX_TEXTURE_NONE);
    if (bgfx::isValid(handle) && handle.idx == 0) {
        // Image id 0 means "no image" to nanovg: keep texture 0 out of the table and take another.
        if (bgfx::isValid(gl->reservedTexture)) {
            bgfx::destroy(handle);
            handle = BGFX_INVALID_HANDLE;
        } else {
            // Held until renderDelete, so that index 0 stays occupied and the texture made next
            // gets another index.
            gl->reservedTexture = handle;
            handle = bgfx::createTexture2D(uint16_t(w), uint16_t(h), false, 1, format, BGFX_TEXTURE_NONE);
        }
    }
    // The entry was already filled in, but with an invalid handle it counts as free and will be
    // reused.
    if (!bgfx::isValid(handle)) {
        tex->handle = BGFX_INVALID_HANDLE;
        return 0;
    }
    if (data != nullptr) {
        // bgfx reads the memory after this call has returned, while the pixels belong to the
        // caller, hence the copy.
        const bgfx::Memory* mem = bgfx::copy(data, uint32_t(w) * uint32_t(h) * bytesPerPixel);
        bgfx::updateTexture2D(handle, 0, 0, 0, 0, uint16_t(w), uint16_t(h), mem);
    }
    tex->handle = handle;
    return handle.idx;
}

// Returns 1 if the image existed and 0 for an unknown id.
int renderDeleteTexture(void* uptr, int image) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    const int i = findEntry(gl, image);
    if (i < 0) {
        return 0;
    }
    NanovgBgfxTexture* tex = &gl->textures[i];
    // A texture flagged this way belongs to someone else; only its table entry is given up.
    if ((tex->flags & NVG_IMAGE_NODELETE) == 0) {
        bgfx::destroy(tex->handle);
    }
    // Frees the entry at once. If the old handle stayed, a later texture that receives the same
    // index could be found under this stale entry.
    memset(tex, 0, sizeof(*tex));
    tex->handle = BGFX_INVALID_HANDLE;
    return 1;
}

// Here data points to the pixels of the whole image, not of the rectangle, so the source rows are
// a full image width apart.
int renderUpdateTexture(void* uptr, int image, int x, int y, int w, int h, const unsigned char* data) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    const int i = findEntry(gl, image);
    if (i < 0 || data == nullptr) {
        return 0;
    }
    const NanovgBgfxTexture* tex = &gl->textures[i];
    // A rectangle outside the image is clipped to it (nanovg's atlas updates always lie inside).
    if (x < 0) {
        // The part left of the image is cut from the width: x = -4 with w = 10 becomes x = 0 with
        // w = 6.
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > tex->width)
        w = tex->width - x;
    if (y + h > tex->height)
        h = tex->height - y;
    // Nothing left after clipping counts as success. Images recorded with size 0, such as those of
    // backbuffer framebuffers, end here too.
    if (w <= 0 || h <= 0) {
        return 1;
    }
    const uint32_t bpp = tex->type == NVG_TEXTURE_RGBA ? 4 : 1;
    const uint32_t rowBytes = uint32_t(w) * bpp;
    const uint32_t pitch = uint32_t(tex->width) * bpp;
    // updateTexture2D is given no pitch and so expects rows without gaps; the rectangle is
    // therefore packed row by row into its own block.
    const bgfx::Memory* mem = bgfx::alloc(rowBytes * uint32_t(h));
    // For a one-byte image 512 pixels wide, x = 16 and y = 2 start at byte 2 * 512 + 16 = 1040.
    const unsigned char* src = data + (size_t(y) * tex->width + x) * bpp;
    for (int row = 0; row < h; ++row) {
        memcpy(mem->data + size_t(row) * rowBytes, src + size_t(row) * pitch, rowBytes);
    }
    bgfx::updateTexture2D(tex->handle, 0, 0, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), mem);
    return 1;
}

// Gives the recorded size, which is 0 by 0 for a backbuffer framebuffer. For an unknown image w
// and h are left untouched.
int renderGetTextureSize(void* uptr, int image, int* w, int* h) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    const int i = findEntry(gl, image);
    if (i < 0) {
        return 0;
    }
    *w = gl->textures[i].width;
    *h = gl->textures[i].height;
    return 1;
}

// Translates nanovg's paint and scissor into one uniform block. Fills pass the fringe as width,
// strokes their stroke width. The image is looked up here, at recording time, so its flags and
// type are those it has now.
void convertPaint(NanovgBgfxContext* gl, FragUniforms* frag, NVGpaint* paint, NVGscissor* scissor,
                  float width, float fringe) {
    // Clearing first matters: the scissor-free case and the missing-image case both return with
    // matrices that nothing else writes, and type 0 is SHADER_FILLGRAD.
    memset(frag, 0, sizeof(*frag));
    frag->innerCol = premulColor(paint->innerColor);
    frag->outerCol = premulColor(paint->outerColor);

    // nanovg marks "no scissor" with a negative extent.
    if (scissor->extent[0] < -0.5f || scissor->extent[1] < -0.5f) {
        // With the zero matrix each position maps to the origin, which lies inside an extent of 1.
        // hasScissor recognises precisely these values, so the two places must change together.
        frag->scissorExt[0] = 1.0f;
        frag->scissorExt[1] = 1.0f;
        frag->scissorScale[0] = 1.0f;
        frag->scissorScale[1] = 1.0f;
    } else {
        float invxform[6];
        // The inverse takes a position into the scissor's own axes, where the test is a plain
        // comparison with the extent.
        nvgTransformInverse(invxform, scissor->xform);
        xformToMat3x4(frag->scissorMat, invxform);
        frag->scissorExt[0] = scissor->extent[0];
        frag->scissorExt[1] = scissor->extent[1];
        const float* t = scissor->xform;
        // Measures the scissor's scale in fringe widths, which keeps its soft edge about one
        // fringe wide: an unscaled scissor with fringe 0.5 gets scale 2.
        frag->scissorScale[0] = sqrtf(t[0] * t[0] + t[2] * t[2]) / fringe;
        frag->scissorScale[1] = sqrtf(t[1] * t[1] + t[3] * t[3]) / fringe;
    }
    frag->extent[0] = paint->extent[0];
    frag->extent[1] = paint->extent[1];
    // Half the width plus half a fringe, counted in fringes. A stroke of width 3 with fringe 1
    // gives 2; a fill, whose width equals the fringe, gives 1.
    frag->strokeMult = (width * 0.5f + fringe * 0.5f) / fringe;

    float invxform[6];
    if (paint->image != 0) {
        const int i = findEntry(gl, paint->image);
        if (i < 0) {
            // Missing image: drawn in the paint's colour (zero paint matrix); feather kept above zero.
            frag->feather = kMinDivisor;
            return;
        }
        const NanovgBgfxTexture* tex = &gl->textures[i];
        frag->type = SHADER_FILLIMG;
        if (tex->type == NVG_TEXTURE_RGBA) {
            // 0 stands for premultiplied RGBA, 1 for RGBA whose colour is still to be multiplied
            // by alpha, and 2 below for a single channel.
            frag->texType = (tex->flags & NVG_IMAGE_PREMULTIPLIED) ? 0.0f : 1.0f;
        } else {
            frag->texType = 2.0f;
        }
        // Only values close to zero are replaced; a larger negative extent keeps its sign.
        for (float& e : frag->extent) {
            if (fabsf(e) < kMinDivisor) {
                e = kMinDivisor;
            }
        }
        nvgTransformInverse(invxform, paint->xform);
        if (tex->flags & NVG_IMAGE_FLIPY) {
            // Rows stored bottom-up: the pattern's y runs from the extent back to 0.
            invxform[1] = -invxform[1];
            invxform[3] = -invxform[3];
            // Together the three changes turn the pattern's y into extent[1] - y: with an extent
            // of 100, y = 30 becomes 70.
            invxform[5] = frag->extent[1] - invxform[5];
        }
    } else {
        frag->type = SHADER_FILLGRAD;
        frag->radius = paint->radius;
        // The shader divides by the feather, so a hard-edged gradient with feather 0 gets the
        // smallest divisor instead.
        frag->feather = paint->feather > kMinDivisor ? paint->feather : kMinDivisor;
        nvgTransformInverse(invxform, paint->xform);
    }
    xformToMat3x4(frag->paintMat, invxform);
}

// The offset is in bytes, as allocFragUniforms returns it. The pointer is good only until the next
// allocFragUniforms, which may move the array.
FragUniforms* fragAt(NanovgBgfxContext* gl, int offset) {
    return reinterpret_cast<FragUniforms*>(&gl->uniforms[offset]);
}

// An exact comparison of premultiplied colours, so two fully transparent colours of different hue
// count as the same.
bool sameColour(const NVGcolor& a, const NVGcolor& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Without a scissor nanovg writes a zero matrix with extent and scale 1, which masks nothing.
bool hasScissor(const FragUniforms& frag) {
    // Indices 3, 7 and 11 are padding and are skipped.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
        if (frag.scissorMat[i] != 0.0f) {
            return true;
        }
    }
    return frag.scissorExt[0] != 1.0f || frag.scissorExt[1] != 1.0f || frag.scissorScale[0] != 1.0f ||
           frag.scissorScale[1] != 1.0f;
}

// The form that draws a uniform block, without its edge bit (see kNanovgFillForms); -1 for the stencil
// pass, which has a form of its own.
int32_t formFor(const FragUniforms& frag) {
    // 0 is a single colour, 1 a gradient, 2 an image fill and 3 textured triangles.
    int32_t paint = 0;
    switch (int(frag.type)) {
    case SHADER_SIMPLE:
        return -1;
    case SHADER_FILLIMG:
        paint = 2;
        break;
    case SHADER_IMG:
        paint = 3;
        break;
    default:
        // A gradient between equal colours looks the same everywhere, so it can take the cheaper
        // single-colour form.
        paint = sameColour(frag.innerCol, frag.outerCol) ? 0 : 1;
        break;
    }
    // Bit 0 is the scissor and bit 1 is left clear for programFor, which adds 2 for strips. A
    // scissored gradient is 1 * 4 + 1 = 5, and its fringe is form 7.
    return paint * 4 + (hasScissor(frag) ? 1 : 0);
}

// The program of one draw of the call being submitted; strips (fringes and strokes) take their coverage
// from the texture coordinates, fans and quads are covered everywhere.
bgfx::ProgramHandle programFor(NanovgBgfxContext* gl, bool strip) {
    // When this is set, the specialised programs are neither made nor used.
    if (gl->generalProgramOnly != 0) {
        return gl->prog;
    }
    // currentForm is left behind by setUniforms, so setUniforms must have run for the block being
    // drawn before anything is submitted.
    const bool stencil = gl->currentForm < 0;
    const int32_t form = stencil ? 0 : gl->currentForm + (strip ? 2 : 0);
    // A reference, so that the program created below is stored in the context and found again by
    // later draws.
    bgfx::ProgramHandle& program = stencil ? gl->stencilProg : gl->forms[form];
    if (!bgfx::isValid(program)) {
        // At most one specialised program is attempted in a frame; other draws that lack theirs
        // use the general one until a later frame.
        if (gl->formsMadeThisFrame >= 1) {
            return gl->prog;
        }
        // Counted before the outcome is known: a failed creation uses up this frame's attempt and
        // is tried again in a later frame.
        gl->formsMadeThisFrame += 1;
        char name[32];
        snprintf(name, sizeof(name), stencil ? "fs_nanovg_stencil" : "fs_nanovg_form%d", int(form));
        program = createForm(bgfx::getRendererType(), name);
    }
    return bgfx::isValid(program) ? program : gl->prog;
}

// Prepares the uniforms, form and texture for the submits that follow. It runs once per pass and
// not per path, since bgfx keeps uniform values from one submit to the next.
void setUniforms(NanovgBgfxContext* gl, int uniformOffset, int image) {
    const FragUniforms* frag = fragAt(gl, uniformOffset);
    const float* s = frag->scissorMat;
    // bgfx expects a Mat3 as nine consecutive floats, so the padding is dropped.
    const float scissorMat[9] = {s[0], s[1], s[2], s[4], s[5], s[6], s[8], s[9], s[10]};
    const float* p = frag->paintMat;
    const float paintMat[9] = {p[0], p[1], p[2], p[4], p[5], p[6], p[8], p[9], p[10]};
    bgfx::setUniform(gl->u_scissorMat, scissorMat);
    bgfx::setUniform(gl->u_paintMat, paintMat);
    bgfx::setUniform(gl->u_innerCol, &frag->innerCol);
    bgfx::setUniform(gl->u_outerCol, &frag->outerCol);
    // This and the next two uploads read four floats each, running on past the named field into
    // those declared after it.
    bgfx::setUniform(gl->u_scissorExtScale, frag->scissorExt);
    bgfx::setUniform(gl->u_extentRadius, frag->extent);
    bgfx::setUniform(gl->u_params, &frag->feather);

    // Decides the program in programFor; -1 selects the stencil program.
    gl->currentForm = formFor(*frag);
    // Set first, so that a call without an image, or whose image was deleted since recording, does
    // not keep the previous call's texture.
    gl->currentTexture = gl->placeholderTexture;
    if (image != 0) {
        const int i = findEntry(gl, image);
        if (i >= 0) {
            const NanovgBgfxTexture* tex = &gl->textures[i];
            gl->currentTexture = tex->handle;
            if (bgfx::isValid(gl->u_halfTexel)) {
                const float halfTexel[4] = {0.5f / tex->width, 0.5f / tex->height, 0.0f, 0.0f};
                bgfx::setUniform(gl->u_halfTexel, halfTexel);
            }
        }
    }
}

// The view rectangle is in pixels and the stored size in points: 800 x 600 at ratio 2 sets a
// rectangle of 1600 x 1200. It applies to the view current now, while renderFlush submits to the
// one current then, so the view must not change in between.
void renderViewport(void* uptr, float width, float height, float devicePixelRatio) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    gl->view[0] = width;
    gl->view[1] = height;
    bgfx::setViewRect(gl->viewId, 0, 0, uint16_t(int32_t(width * devicePixelRatio)),
                      uint16_t(int32_t(height * devicePixelRatio)));
}

// --- Flush
// ----------------------------------------------------------------------------------------------------

// Draws share one fan index buffer (0, j+1, j+2); each fan is drawn from its path's first fill vertex
// (base vertex), so fans beyond vertex 65,535 of the frame are indexed correctly.
struct FlushState {
    // Lives for one renderFlush.
    NanovgBgfxContext* gl;
    uint32_t nverts;                // vertices copied into the transient buffer
    bgfx::TransientIndexBuffer fan; // fan indices, fan.size / 2 of them
    // Usable indices, a multiple of three; 0 if the frame has no fans.
    uint32_t fanIndices;
};

// A fan of n vertices has n - 2 triangles: 5 vertices need 9 indices, and fewer than 3 need none.
uint32_t fanIndexCount(int32_t count) {
    return count < 3 ? 0 : uint32_t(count - 2) * 3;
}

// Whether every vertex and fan of the call lies within what was reserved: calls past the cut are not drawn.
bool callFits(const FlushState& fs, const NanovgBgfxCall* call) {
    const NanovgBgfxContext* gl = fs.gl;
    // An empty range fits whatever its offset is.
    auto within = [&fs](int32_t offset, int32_t count) {
        return count <= 0 || (offset >= 0 && uint32_t(offset) + uint32_t(count) <= fs.nverts);
    };
    for (int32_t i = 0; i < call->pathCount; ++i) {
        const NanovgBgfxPath& path = gl->paths[call->pathOffset + i];
        // Stroke calls record no fill vertices, so only the fill types need this check.
        if (call->type == NANOVG_BGFX_FILL || call->type == NANOVG_BGFX_CONVEXFILL) {
            if (!within(path.fillOffset, path.fillCount) || fanIndexCount(path.fillCount) > fs.fanIndices) {
                return false;
            }
        }
        if (!within(path.strokeOffset, path.strokeCount)) {
            return false;
        }
    }
    // A convex fill also records a cover quad, but drawConvexFill does not draw it, so it need not
    // fit.
    if (call->type == NANOVG_BGFX_FILL || call->type == NANOVG_BGFX_TRIANGLES) {
        if (!within(call->triangleOffset, call->triangleCount)) {
            return false;
        }
    }
    return true;
}

// Issues one draw. The state, stencil, buffers and texture are given anew each time because bgfx
// drops them after a submit. With no fan the vertices are drawn in their stored order.
void submitRange(NanovgBgfxContext* gl, uint64_t state, uint32_t fstencil, uint32_t bstencil, int32_t offset,
                 int32_t count, const bgfx::TransientIndexBuffer* fan, uint32_t fanCount) {
    bgfx::setState(state);
    bgfx::setStencil(fstencil, bstencil);
    // Indices count from this start vertex, which is what lets all fans share one index buffer
    // that begins at 0.
    bgfx::setVertexBuffer(0, &gl->tvb, uint32_t(offset), uint32_t(count));
    if (fan != nullptr) {
        bgfx::setIndexBuffer(fan, 0, fanCount);
    }
    bgfx::setTexture(0, gl->s_tex, gl->currentTexture);
    // The primitive bits of the state tell programFor whether this is a strip, so a strip must be
    // submitted with the tristrip bit.
    bgfx::submit(gl->viewId, programFor(gl, (state & BGFX_STATE_PT_MASK) == BGFX_STATE_PT_TRISTRIP));
}

// Fills arbitrary paths in three passes: count windings in the stencil, draw the soft edges, then
// paint the bounding quad. The call carries two uniform blocks, the first for the stencil pass and
// the second for the paint.
void drawFill(FlushState& fs, const NanovgBgfxCall* call) {
    NanovgBgfxContext* gl = fs.gl;
    const NanovgBgfxPath* paths = &gl->paths[call->pathOffset];

    setUniforms(gl, call->uniformOffset, 0);
    for (int32_t i = 0; i < call->pathCount; ++i) {
        if (paths[i].fillCount >= 3) {
            // State 0 writes neither colour nor alpha, so only the stencil changes. Front and back
            // faces count in opposite directions: a hole wound against its outline takes the count
            // from 1 back to 0.
            submitRange(gl, 0, 0x3118ff00u, 0x5118ff00u, paths[i].fillOffset, paths[i].fillCount, &fs.fan,
                        fanIndexCount(paths[i].fillCount));
        }
    }
    // The paint's block lies one stride after the stencil pass's block.
    setUniforms(gl, call->uniformOffset + gl->fragSize, call->image);
    // The fringes must come before the cover quad, because they are tested against the counts that
    // the quad resets.
    if (gl->edgeAntiAlias) {
        for (int32_t i = 0; i < call->pathCount; ++i) {
            if (paths[i].strokeCount > 0) {
                submitRange(gl, gl->state | BGFX_STATE_PT_TRISTRIP, 0x1113ff00u, 0, paths[i].strokeOffset,
                            paths[i].strokeCount, nullptr, 0);
            }
        }
    }
    // Paints the interior and clears the counts, so that the next fill starts from an empty
    // stencil.
    submitRange(gl, gl->state, 0x0006ff00u, 0, call->triangleOffset, call->triangleCount, nullptr, 0);
}

// A single convex outline cannot overlap itself, so its fan is painted directly, followed by its
// fringe, with no stencil and only one uniform block.
void drawConvexFill(FlushState& fs, const NanovgBgfxCall* call) {
    NanovgBgfxContext* gl = fs.gl;
    const NanovgBgfxPath* paths = &gl->paths[call->pathOffset];
    setUniforms(gl, call->uniformOffset, call->image);
    for (int32_t i = 0; i < call->pathCount; ++i) {
        if (paths[i].fillCount >= 3) {
            submitRange(gl, gl->state, 0, 0, paths[i].fillOffset, paths[i].fillCount, &fs.fan,
                        fanIndexCount(paths[i].fillCount));
        }
        if (gl->edgeAntiAlias && paths[i].strokeCount > 0) {
            submitRange(gl, gl->state | BGFX_STATE_PT_TRISTRIP, 0, 0, paths[i].strokeOffset,
                        paths[i].strokeCount, nullptr, 0);
        }
    }
}

// nanovg has already widened the line into strips, joins and caps included; what remains is one
// strip per path, drawn without the stencil.
void drawStroke(FlushState& fs, const NanovgBgfxCall* call) {
    NanovgBgfxContext* gl = fs.gl;
    const NanovgBgfxPath* paths = &gl->paths[call->pathOffset];
    setUniforms(gl, call->uniformOffset, call->image);
    for (int32_t i = 0; i < call->pathCount; ++i) {
        if (paths[i].strokeCount > 0) {
            submitRange(gl, gl->state | BGFX_STATE_PT_TRISTRIP, 0, 0, paths[i].strokeOffset,
                        paths[i].strokeCount, nullptr, 0);
        }
    }
}

// Plain triangles with their own texture coordinates; nanovg draws text this way.
void drawTriangles(FlushState& fs, const NanovgBgfxCall* call) {
    NanovgBgfxContext* gl = fs.gl;
    if (call->triangleCount < 3) {
        return;
    }
    setUniforms(gl, call->uniformOffset, call->image);
    submitRange(gl, gl->state, 0, 0, call->triangleOffset, call->triangleCount, nullptr, 0);
}

// Empties the recording but keeps the arrays and their capacity for the next frame. Each way out
// of renderFlush passes through here, so no call is drawn in a later frame.
void resetFrame(NanovgBgfxContext* gl) {
    gl->formsMadeThisFrame = 0;
    gl->nverts = 0;
    gl->npaths = 0;
    gl->ncalls = 0;
    gl->nuniforms = 0;
}

// Copies the recorded vertices to a transient buffer, builds the shared fan indices, then replays
// the calls in the order they were recorded. If the transient buffers run short, a leading part of
// the frame is drawn and the rest is dropped.
void renderFlush(void* uptr) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    if (gl->ncalls == 0) {
        resetFrame(gl);
        return;
    }
    // May answer less than was asked for when other draws have used up the frame's transient
    // space.
    uint32_t nverts = bgfx::getAvailTransientVertexBuffer(uint32_t(gl->nverts), s_nvgLayout);
    if (nverts < 2) {
        resetFrame(gl);
        return;
    }
    bgfx::allocTransientVertexBuffer(&gl->tvb, nverts, s_nvgLayout);
    // The size is checked again after the allocation, since nverts is the limit for both the copy
    // below and callFits.
    if (gl->tvb.stride != 0 && gl->tvb.size / gl->tvb.stride < nverts) {
        nverts = gl->tvb.size / gl->tvb.stride;
    }
    if (nverts < 2 || gl->tvb.data == nullptr) {
        resetFrame(gl);
        return;
    }
    memcpy(gl->tvb.data, gl->verts, size_t(nverts) * sizeof(NVGvertex));

    // One fan index buffer, as long as the longest fan of the frame (cut to what the buffer has left).
    FlushState fs{gl, nverts, {}, 0};
    uint32_t longestFan = 0;
    for (int32_t i = 0; i < gl->npaths; ++i) {
        // Counts every fan, also those of calls that may turn out not to fit.
        const uint32_t n = fanIndexCount(gl->paths[i].fillCount);
        longestFan = n > longestFan ? n : longestFan;
    }
    longestFan = longestFan > 65535u * 3 ? 65535u * 3 : longestFan; // 16-bit indices
    if (longestFan > 0) {
        bgfx::allocTransientIndexBuffer(&fs.fan, longestFan);
        // Bytes to 16-bit indices, then down to whole triangles: 40 bytes are 20 indices, of which
        // 18 are used.
        fs.fanIndices = (fs.fan.size / 2) / 3 * 3;
        auto* idx = reinterpret_cast<uint16_t*>(fs.fan.data);
        // Produces 0 1 2, 0 2 3, 0 3 4 and so on. A shorter fan uses just the beginning of the
        // list.
        for (uint32_t t = 0; t < fs.fanIndices / 3; ++t) {
            idx[t * 3 + 0] = 0;
            idx[t * 3 + 1] = uint16_t(t + 1);
            idx[t * 3 + 2] = uint16_t(t + 2);
        }
    }

    // In points, matching the vertex coordinates; set once, as it is the same for the whole frame.
    const float viewSize[4] = {gl->view[0], gl->view[1], 0.0f, 0.0f};
    bgfx::setUniform(gl->u_viewSize, viewSize);

    for (int32_t i = 0; i < gl->ncalls; ++i) {
        const NanovgBgfxCall* call = &gl->calls[i];
        // The frame is drawn as a run of whole calls: the first that does not fit ends it.
        if (!callFits(fs, call)) {
            break;
        }
        // bgfx packs the four factors in steps of four bits: source and destination colour, then
        // source and destination alpha.
        gl->state = call->srcRGB | (call->dstRGB << 4) | (call->srcAlpha << 8) | (call->dstAlpha << 12) |
                    kStateCovered;
        switch (call->type) {
        case NANOVG_BGFX_FILL:
            drawFill(fs, call);
            break;
        case NANOVG_BGFX_CONVEXFILL:
            drawConvexFill(fs, call);
            break;
        case NANOVG_BGFX_STROKE:
            drawStroke(fs, call);
            break;
        case NANOVG_BGFX_TRIANGLES:
            drawTriangles(fs, call);
            break;
        }
    }
    resetFrame(gl);
}

// --- Recording
// ------------------------------------------------------------------------------------------------

NanovgBgfxCall* allocCall(NanovgBgfxContext* gl) {
    // Starts at 32 calls and doubles. The returned pointer survives allocPaths, allocVerts and
    // allocFragUniforms, which grow other arrays, but not another allocCall.
    if (gl->ncalls + 1 > gl->ccalls) {
        const int32_t ccalls = gl->ccalls == 0 ? 32 : gl->ccalls * 2;
        auto* calls = static_cast<NanovgBgfxCall*>(grow(gl, gl->calls, sizeof(NanovgBgfxCall) * ccalls));
        if (calls == nullptr) {
            return nullptr;
        }
        gl->calls = calls;
        gl->ccalls = ccalls;
    }
    NanovgBgfxCall* call = &gl->calls[gl->ncalls++];
    // Zeroed because the memory may hold a call of an earlier frame; a triangles call relies on
    // its pathCount being 0.
    memset(call, 0, sizeof(*call));
    return call;
}

// Returns the index of the first of n consecutive paths, or -1. An index stays right when a later
// growth moves the array, which a pointer would not.
int allocPaths(NanovgBgfxContext* gl, int n) {
    if (gl->npaths + n > gl->cpaths) {
        const int32_t need = gl->npaths + n;
        // At least 128, plus half the old capacity: the 129th path makes room for 129 + 64 = 193.
        const int32_t cpaths = (need > 128 ? need : 128) + gl->cpaths / 2;
        auto* paths = static_cast<NanovgBgfxPath*>(grow(gl, gl->paths, sizeof(NanovgBgfxPath) * cpaths));
        if (paths == nullptr) {
            return -1;
        }
        gl->paths = paths;
        gl->cpaths = cpaths;
    }
    const int ret = gl->npaths;
    gl->npaths += n;
    return ret;
}

// Works like allocPaths, with a minimum of 4096 vertices. The new vertices are not initialised.
int allocVerts(NanovgBgfxContext* gl, int n) {
    if (gl->nverts + n > gl->cverts) {
        const int32_t need = gl->nverts + n;
        const int32_t cverts = (need > 4096 ? need : 4096) + gl->cverts / 2;
        auto* verts = static_cast<NVGvertex*>(grow(gl, gl->verts, sizeof(NVGvertex) * cverts));
        if (verts == nullptr) {
            return -1;
        }
        gl->verts = verts;
        gl->cverts = cverts;
    }
    const int ret = gl->nverts;
    gl->nverts += n;
    return ret;
}

// Reserves n neighbouring blocks and returns a byte offset, not an index: with two blocks in use
// the next starts at 2 * 176 = 352.
int allocFragUniforms(NanovgBgfxContext* gl, int n) {
    if (gl->nuniforms + n > gl->cuniforms) {
        int32_t cuniforms = gl->cuniforms == 0 ? 32 : gl->cuniforms * 2;
        // One doubling need not be enough for n blocks.
        while (gl->nuniforms + n > cuniforms) {
            cuniforms *= 2;
        }
        auto* uniforms =
            static_cast<unsigned char*>(grow(gl, gl->uniforms, size_t(gl->fragSize) * cuniforms));
        if (uniforms == nullptr) {
            return -1;
        }
        gl->uniforms = uniforms;
        gl->cuniforms = cuniforms;
    }
    const int ret = gl->nuniforms * gl->fragSize;
    gl->nuniforms += n;
    return ret;
}

// Takes back a call whose arrays could not grow: nothing half-recorded stays.
void dropCall(NanovgBgfxContext* gl, int ncalls, int npaths, int nverts, int nuniforms) {
    // The arguments are the counts from before the call was begun. Arrays that did grow keep their
    // new capacity.
    gl->ncalls = ncalls;
    gl->npaths = npaths;
    gl->nverts = nverts;
    gl->nuniforms = nuniforms;
}

// Colour and alpha are converted separately, as nanovg lets them blend differently.
void setBlend(NanovgBgfxCall* call, NVGcompositeOperationState op) {
    call->srcRGB = convertBlendFactor(op.srcRGB);
    call->dstRGB = convertBlendFactor(op.dstRGB);
    call->srcAlpha = convertBlendFactor(op.srcAlpha);
    call->dstAlpha = convertBlendFactor(op.dstAlpha);
}

// The fill and stroke vertices of all paths together, an upper bound for what the caller copies.
int maxVertCount(const NVGpath* paths, int npaths) {
    int count = 0;
    for (int i = 0; i < npaths; ++i) {
        count += paths[i].nfill + paths[i].nstroke;
    }
    return count;
}

// Records a fill; nothing is drawn until renderFlush. Paths and vertices are copied, because
// nanovg reuses its own arrays for the next path.
void renderFill(void* uptr, NVGpaint* paint, NVGcompositeOperationState op, NVGscissor* scissor, float fringe,
                const float* bounds, const NVGpath* paths, int npaths) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    if (npaths <= 0) {
        return; // an empty path draws nothing
    }
    // Taken before allocCall, so that dropCall can remove the call itself as well.
    const int ncalls = gl->ncalls, npaths0 = gl->npaths, nverts0 = gl->nverts, nuniforms0 = gl->nuniforms;
    NanovgBgfxCall* call = allocCall(gl);
    if (call == nullptr) {
        return;
    }
    call->type = NANOVG_BGFX_FILL;
    // Only a lone convex path may skip the stencil; several paths can overlap or cut holes in each
    // other.
    if (npaths == 1 && paths[0].convex) {
        call->type = NANOVG_BGFX_CONVEXFILL;
    }
    call->image = paint->image;
    setBlend(call, op);

    call->pathOffset = allocPaths(gl, npaths);
    // The 6 extra vertices are for the cover quad and are reserved for convex fills too.
    int offset = call->pathOffset < 0 ? -1 : allocVerts(gl, maxVertCount(paths, npaths) + 6);
    if (offset < 0) {
        dropCall(gl, ncalls, npaths0, nverts0, nuniforms0);
        return;
    }
    call->pathCount = npaths;
    for (int i = 0; i < npaths; ++i) {
        NanovgBgfxPath* copy = &gl->paths[call->pathOffset + i];
        const NVGpath* path = &paths[i];
        memset(copy, 0, sizeof(*copy));
        // An empty path keeps offset and count 0 and is passed over when drawing.
        if (path->nfill > 0) {
            copy->fillOffset = offset;
            copy->fillCount = path->nfill;
            memcpy(&gl->verts[offset], path->fill, sizeof(NVGvertex) * path->nfill);
            offset += path->nfill;
        }
        if (path->nstroke > 0) {
            copy->strokeOffset = offset;
            copy->strokeCount = path->nstroke;
            memcpy(&gl->verts[offset], path->stroke, sizeof(NVGvertex) * path->nstroke);
            offset += path->nstroke;
        }
    }

    // The cover quad.
    call->triangleOffset = offset;
    call->triangleCount = 6;
    NVGvertex* quad = &gl->verts[call->triangleOffset];
    // Bounds are min x, min y, max x, max y, and the corners form two triangles. Texture
    // coordinates (0.5, 1) mean full coverage, so the quad has no soft edge of its own.
    const NVGvertex corners[6] = {
        {bounds[0], bounds[3], 0.5f, 1.0f}, {bounds[2], bounds[3], 0.5f, 1.0f},
        {bounds[2], bounds[1], 0.5f, 1.0f}, {bounds[0], bounds[3], 0.5f, 1.0f},
        {bounds[2], bounds[1], 0.5f, 1.0f}, {bounds[0], bounds[1], 0.5f, 1.0f},
    };
    memcpy(quad, corners, sizeof(corners));

    if (call->type == NANOVG_BGFX_FILL) {
        // Both blocks come from one allocation, because drawFill finds the second by adding one
        // stride to the first.
        call->uniformOffset = allocFragUniforms(gl, 2);
        if (call->uniformOffset < 0) {
            dropCall(gl, ncalls, npaths0, nverts0, nuniforms0);
            return;
        }
        FragUniforms* frag = fragAt(gl, call->uniformOffset);
        memset(frag, 0, sizeof(*frag));
        // Makes formFor answer -1, which leads to the stencil program.
        frag->type = SHADER_SIMPLE;
        convertPaint(gl, fragAt(gl, call->uniformOffset + gl->fragSize), paint, scissor, fringe, fringe);
    } else {
        call->uniformOffset = allocFragUniforms(gl, 1);
        if (call->uniformOffset < 0) {
            dropCall(gl, ncalls, npaths0, nverts0, nuniforms0);
            return;
        }
        convertPaint(gl, fragAt(gl, call->uniformOffset), paint, scissor, fringe, fringe);
    }
}

// Records a stroke like renderFill does a fill, but copies only the strip vertices and needs
// neither a cover quad nor a second uniform block.
void renderStroke(void* uptr, NVGpaint* paint, NVGcompositeOperationState op, NVGscissor* scissor,
                  float fringe, float strokeWidth, const NVGpath* paths, int npaths) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    if (npaths <= 0) {
        return;
    }
    const int ncalls = gl->ncalls, npaths0 = gl->npaths, nverts0 = gl->nverts, nuniforms0 = gl->nuniforms;
    NanovgBgfxCall* call = allocCall(gl);
    if (call == nullptr) {
        return;
    }
    call->type = NANOVG_BGFX_STROKE;
    call->image = paint->image;
    setBlend(call, op);

    call->pathOffset = allocPaths(gl, npaths);
    int offset = call->pathOffset < 0 ? -1 : allocVerts(gl, maxVertCount(paths, npaths));
    if (offset < 0) {
        dropCall(gl, ncalls, npaths0, nverts0, nuniforms0);
        return;
    }
    call->pathCount = npaths;
    for (int i = 0; i < npaths; ++i) {
        NanovgBgfxPath* copy = &gl->paths[call->pathOffset + i];
        const NVGpath* path = &paths[i];
        memset(copy, 0, sizeof(*copy));
        if (path->nstroke > 0) {
            copy->strokeOffset = offset;
            copy->strokeCount = path->nstroke;
            memcpy(&gl->verts[offset], path->stroke, sizeof(NVGvertex) * path->nstroke);
            offset += path->nstroke;
        }
    }
    call->uniformOffset = allocFragUniforms(gl, 1);
    if (call->uniformOffset < 0) {
        dropCall(gl, ncalls, npaths0, nverts0, nuniforms0);
        return;
    }
    // Here the width differs from the fringe, which gives the shader the slope of the soft edge.
    convertPaint(gl, fragAt(gl, call->uniformOffset), paint, scissor, strokeWidth, fringe);
}

void renderTriangles(void* uptr, NVGpaint* paint, NVGcompositeOperationState op, NVGscissor* scissor,
                     const NVGvertex* verts, int nverts, float /*fringe*/) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    if (nverts <= 0) {
        return;
    }
    const int ncalls = gl->ncalls, npaths0 = gl->npaths, nverts0 = gl->nverts, nuniforms0 = gl->nuniforms;
    NanovgBgfxCall* call = allocCall(gl);
    if (call == nullptr) {
        return;
    }
    call->type = NANOVG_BGFX_TRIANGLES;
    call->image = paint->image;
    setBlend(call, op);

    // If the vertices cannot be reserved, the uniform allocation is skipped and the single check
    // below covers both failures.
    call->triangleOffset = allocVerts(gl, nverts);
    call->uniformOffset = call->triangleOffset < 0 ? -1 : allocFragUniforms(gl, 1);
    if (call->uniformOffset < 0) {
        dropCall(gl, ncalls, npaths0, nverts0, nuniforms0);
        return;
    }
    call->triangleCount = nverts;
    memcpy(&gl->verts[call->triangleOffset], verts, sizeof(NVGvertex) * nverts);
    FragUniforms* frag = fragAt(gl, call->uniformOffset);
    // Width and fringe of 1 make strokeMult 1.
    convertPaint(gl, frag, paint, scissor, 1.0f, 1.0f);
    // Must come after convertPaint, which sets the type of a pattern fill; triangles take their
    // texture coordinates from the vertices instead.
    frag->type = SHADER_IMG;
}

// Called by nanovg when a context is deleted and also when its creation fails, so it can meet a
// context that is only partly built.
void renderDelete(void* uptr) {
    auto* gl = static_cast<NanovgBgfxContext*>(uptr);
    if (gl == nullptr) {
        return;
    }
    // A later bindNanovgFramebuffer(null) must not restore a view into this freed context.
    if (s_boundBackend == gl) {
        s_boundContext = nullptr;
        s_boundBackend = nullptr;
    }
    bgfx::destroy(gl->prog);
    if (bgfx::isValid(gl->stencilProg)) {
        bgfx::destroy(gl->stencilProg);
    }
    // Most contexts make just the forms they draw with, so the others are still invalid.
    for (bgfx::ProgramHandle program : gl->forms) {
        if (bgfx::isValid(program)) {
            bgfx::destroy(program);
        }
    }
    bgfx::destroy(gl->placeholderTexture);
    bgfx::destroy(gl->reservedTexture);
    bgfx::destroy(gl->u_scissorMat);
    bgfx::destroy(gl->u_paintMat);
    bgfx::destroy(gl->u_innerCol);
    bgfx::destroy(gl->u_outerCol);
    bgfx::destroy(gl->u_viewSize);
    bgfx::destroy(gl->u_scissorExtScale);
    bgfx::destroy(gl->u_extentRadius);
    bgfx::destroy(gl->u_params);
    bgfx::destroy(gl->s_tex);
    if (bgfx::isValid(gl->u_halfTexel)) {
        bgfx::destroy(gl->u_halfTexel);
    }
    for (int32_t i = 0; i < gl->ntextures; ++i) {
        // Textures marked as not to be deleted stay with their owner, as in renderDeleteTexture.
        if (bgfx::isValid(gl->textures[i].handle) && (gl->textures[i].flags & NVG_IMAGE_NODELETE) == 0) {
            bgfx::destroy(gl->textures[i].handle);
        }
    }
    release(gl, gl->uniforms);
    release(gl, gl->verts);
    release(gl, gl->paths);
    release(gl, gl->calls);
    release(gl, gl->textures);
    // The allocator pointer is stored in the block about to be freed, so it is taken out first.
    bx::AllocatorI* allocator = gl->allocator;
    allocator->realloc(gl, 0, 0, __FILE__, __LINE__);
}

} // namespace

// Null for an unknown image. The pointer leads into the table and may go stale when the next image
// is added.
NanovgBgfxTexture* nanovgBgfxFindTexture(NanovgBgfxContext* gl, int image) {
    const int i = findEntry(gl, image);
    return i < 0 ? nullptr : &gl->textures[i];
}

NVGcontext* createNanovgContext(int32_t edgeAntiAlias, bgfx::ViewId viewId) {
    return createNanovgContextWithAllocator(edgeAntiAlias, viewId, nullptr);
}

NVGcontext* createNanovgContextWithAllocator(int32_t edgeAntiAlias, bgfx::ViewId viewId,
                                             bx::AllocatorI* allocator) {
    // An allocator passed in must outlive the context, which uses it for its arrays, its
    // framebuffer records and finally itself.
    if (allocator == nullptr) {
        allocator = defaultAllocator();
    }
    auto* gl = static_cast<NanovgBgfxContext*>(
        allocator->realloc(nullptr, sizeof(NanovgBgfxContext), 0, __FILE__, __LINE__));
    if (gl == nullptr) {
        return nullptr;
    }
    // Sets the counts, capacities and array pointers to empty. Handles need the separate treatment
    // below, because a zeroed handle is a valid one.
    memset(gl, 0, sizeof(*gl));
    // Handles start invalid so that a failed creation destroys nothing it did not make.
    gl->prog = gl->stencilProg = BGFX_INVALID_HANDLE;
    for (bgfx::ProgramHandle& program : gl->forms) {
        program = BGFX_INVALID_HANDLE;
    }
    gl->currentForm = -1;
    gl->formsMadeThisFrame = 1; // the first frame makes none: it draws with the general form alone
    gl->placeholderTexture = BGFX_INVALID_HANDLE;
    gl->reservedTexture = BGFX_INVALID_HANDLE;
    gl->currentTexture = BGFX_INVALID_HANDLE;
    gl->u_scissorMat = gl->u_paintMat = gl->u_innerCol = gl->u_outerCol = gl->u_viewSize =
        BGFX_INVALID_HANDLE;
    gl->u_scissorExtScale = gl->u_extentRadius = gl->u_params = gl->u_halfTexel = gl->s_tex =
        BGFX_INVALID_HANDLE;

    NVGparams params;
    // Callbacks that are not assigned below stay null.
    memset(&params, 0, sizeof(params));
    params.renderCreate = renderCreate;
    params.renderCreateTexture = renderCreateTexture;
    params.renderDeleteTexture = renderDeleteTexture;
    params.renderUpdateTexture = renderUpdateTexture;
    params.renderGetTextureSize = renderGetTextureSize;
    params.renderViewport = renderViewport;
    params.renderFlush = renderFlush;
    params.renderFill = renderFill;
    params.renderStroke = renderStroke;
    params.renderTriangles = renderTriangles;
    params.renderDelete = renderDelete;
    params.userPtr = gl;
    params.edgeAntiAlias = edgeAntiAlias;

    // These must be set before nvgCreateInternal, which runs renderCreate and may run
    // renderDelete, and that needs the allocator.
    gl->allocator = allocator;
    gl->edgeAntiAlias = edgeAntiAlias;
    gl->viewId = viewId;

    // On failure nanovg calls renderDelete, which frees gl.
    return nvgCreateInternal(&params, nullptr);
}

// Framebuffers made for the context must be deleted first: deleteNanovgFramebuffer reaches the
// table and the allocator through it. Null is ignored.
void deleteNanovgContext(NVGcontext* ctx) {
    if (ctx != nullptr) {
        nvgDeleteInternal(ctx);
    }
}

// --- Offscreen framebuffers and outside textures
// --------------------------------------------------------------

namespace {

// Valid only for contexts created here, as the user pointer is cast without a check.
NanovgBgfxContext* backendOf(NVGcontext* ctx) {
    if (ctx == nullptr) {
        return nullptr;
    }
    return static_cast<NanovgBgfxContext*>(nvgInternalParams(ctx)->userPtr);
}

// Texture index 0 would become image 0 ("no image"): it is kept out of the image table, held by the
// context like the one renderCreateTexture holds, and the texture is made again.
bgfx::TextureHandle createImageTexture(NanovgBgfxContext* gl, bool backbuffer, uint16_t width,
                                       uint16_t height, uint64_t flags) {
    // With BackbufferRatio::Equal bgfx resizes the texture together with the backbuffer, so no
    // size is given.
    auto make = [&]() {
        return backbuffer ? bgfx::createTexture2D(bgfx::BackbufferRatio::Equal, false, 1,
                                                  bgfx::TextureFormat::RGBA8, flags)
                          : bgfx::createTexture2D(width, height, false, 1, bgfx::TextureFormat::RGBA8, flags);
    };
    bgfx::TextureHandle handle = make();
    if (bgfx::isValid(handle) && handle.idx == 0) {
        if (bgfx::isValid(gl->reservedTexture)) {
            bgfx::destroy(handle);
            return BGFX_INVALID_HANDLE;
        }
        gl->reservedTexture = handle;
        // The first texture is still alive, so the second cannot be given index 0 again.
        handle = make();
    }
    return handle;
}

// Builds colour and depth-stencil textures, a frame buffer that owns them, an image entry and the
// record, in that order; each failure undoes what was made before it.
NanovgFramebuffer* makeFramebuffer(NVGcontext* ctx, bool backbuffer, int32_t width, int32_t height,
                                   int32_t imageFlags) {
    NanovgBgfxContext* gl = backendOf(ctx);
    if (gl == nullptr) {
        return nullptr;
    }
    if (!backbuffer && (width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX)) {
        return nullptr;
    }
    // Zero means "follows the backbuffer"; the image entry records the same.
    const uint16_t w = uint16_t(backbuffer ? 0 : width), h = uint16_t(backbuffer ? 0 : height);
    const bgfx::TextureHandle colour = createImageTexture(gl, backbuffer, w, h, BGFX_TEXTURE_RT);
    if (!bgfx::isValid(colour)) {
        return nullptr;
    }
    // The stencil part is what drawFill counts in. The texture is only rendered to and never
    // sampled, hence write-only.
    const uint64_t depthFlags = BGFX_TEXTURE_RT | BGFX_TEXTURE_RT_WRITE_ONLY;
    const bgfx::TextureHandle depth =
        backbuffer ? bgfx::createTexture2D(bgfx::BackbufferRatio::Equal, false, 1, bgfx::TextureFormat::D24S8,
                                           depthFlags)
                   : bgfx::createTexture2D(w, h, false, 1, bgfx::TextureFormat::D24S8, depthFlags);
    if (!bgfx::isValid(depth)) {
        // No frame buffer owns the colour texture yet, so it has to be destroyed by hand.
        bgfx::destroy(colour);
        return nullptr;
    }
    const bgfx::TextureHandle textures[2] = {colour, depth};
    // The frame buffer owns both textures (also when it is not made).
    const bgfx::FrameBufferHandle fb = bgfx::createFrameBuffer(2, textures, true);
    if (!bgfx::isValid(fb)) {
        return nullptr;
    }
    NanovgBgfxTexture* tex = allocTexture(gl);
    auto* record = tex == nullptr ? nullptr
                                  : static_cast<NanovgFramebuffer*>(gl->allocator->realloc(
                                        nullptr, sizeof(NanovgFramebuffer), 0, __FILE__, __LINE__));
    if (record == nullptr) {
        if (tex != nullptr) {
            memset(tex, 0, sizeof(*tex));
            tex->handle = BGFX_INVALID_HANDLE;
        }
        // Also destroys the colour and depth textures, which it owns.
        bgfx::destroy(fb);
        return nullptr;
    }
    tex->width = backbuffer ? 0 : width;
    tex->height = backbuffer ? 0 : height;
    tex->type = NVG_TEXTURE_RGBA;
    // What nanovg draws into the texture is premultiplied already, so convertPaint must not have
    // it multiplied by alpha again; the second flag makes convertPaint turn the pattern's y round.
    tex->flags = imageFlags | NVG_IMAGE_PREMULTIPLIED | NVG_IMAGE_FLIPY;
    tex->handle = bgfx::getTexture(fb, 0);
    record->ctx = ctx;
    record->handle = fb;
    record->image = tex->handle.idx;
    // The framebuffer cannot be bound until setNanovgFramebufferView gives it a view.
    record->viewId = kNoView;
    return record;
}

} // namespace

// Changes only the number the context submits to. It sets no view mode or frame buffer on that
// view, and it should be called outside a nanovg frame, since renderViewport and renderFlush both
// use the number.
void setNanovgViewId(NVGcontext* ctx, bgfx::ViewId viewId) {
    if (NanovgBgfxContext* gl = backendOf(ctx)) {
        gl->viewId = viewId;
    }
}

// A null context answers 0, which is also a possible view.
uint16_t getNanovgViewId(NVGcontext* ctx) {
    NanovgBgfxContext* gl = backendOf(ctx);
    return gl != nullptr ? gl->viewId : 0;
}

// The handle is only lent: the image table keeps it, and it becomes stale when the image is
// deleted.
bgfx::TextureHandle nanovgImageTexture(NVGcontext* ctx, int image) {
    NanovgBgfxContext* gl = backendOf(ctx);
    const NanovgBgfxTexture* tex = gl != nullptr ? nanovgBgfxFindTexture(gl, image) : nullptr;
    return tex != nullptr ? tex->handle : bgfx::TextureHandle BGFX_INVALID_HANDLE;
}

NanovgFramebuffer* createNanovgFramebuffer(NVGcontext* ctx, int32_t width, int32_t height,
                                           int32_t imageFlags) {
    return makeFramebuffer(ctx, false, width, height, imageFlags);
}

NanovgFramebuffer* createNanovgFramebufferOnView(NVGcontext* ctx, int32_t width, int32_t height,
                                                 int32_t imageFlags, bgfx::ViewId viewId) {
    NanovgFramebuffer* fb = createNanovgFramebuffer(ctx, width, height, imageFlags);
    // A view number out of range is ignored there, and the framebuffer is then returned without a
    // view.
    if (fb != nullptr) {
        setNanovgFramebufferView(viewId, fb);
    }
    return fb;
}

// The width and height of its image are reported as 0, so callers must take the size from the
// backbuffer.
NanovgFramebuffer* createNanovgBackbufferFramebuffer(NVGcontext* ctx, int32_t imageFlags) {
    return makeFramebuffer(ctx, true, 0, 0, imageFlags);
}

NanovgFramebuffer* createNanovgBackbufferFramebufferOnView(NVGcontext* ctx, int32_t imageFlags,
                                                           bgfx::ViewId viewId) {
    NanovgFramebuffer* fb = createNanovgBackbufferFramebuffer(ctx, imageFlags);
    if (fb != nullptr) {
        setNanovgFramebufferView(viewId, fb);
    }
    return fb;
}

void setNanovgFramebufferView(bgfx::ViewId viewId, NanovgFramebuffer* framebuffer) {
    if (framebuffer == nullptr || viewId >= BGFX_CONFIG_MAX_VIEWS) {
        return;
    }
    // Gives the framebuffer its view; this must happen before bindNanovgFramebuffer will accept
    // it.
    framebuffer->viewId = viewId;
    bgfx::setViewFrameBuffer(viewId, framebuffer->handle);
    // By default bgfx may reorder the draws of a view. nanovg needs them as submitted: the stencil
    // pass before its cover quad, and later shapes over earlier ones.
    bgfx::setViewMode(viewId, bgfx::ViewMode::Sequential);
}

// Redirects a context to the framebuffer's view, and null sends the last bound context back. Bind
// before the nanovg frame begins and unbind after it ends, so that the whole frame goes to one
// view.
void bindNanovgFramebuffer(NanovgFramebuffer* framebuffer) {
    if (framebuffer == nullptr) {
        if (s_boundBackend != nullptr) {
            s_boundBackend->viewId = s_boundViewId;
        }
        return;
    }
    NanovgBgfxContext* gl = backendOf(framebuffer->ctx);
    if (gl == nullptr || framebuffer->viewId == kNoView) {
        BX_TRACE("bindNanovgFramebuffer: the framebuffer has no view; nothing is bound.\n");
        return;
    }
    s_boundContext = framebuffer->ctx;
    s_boundBackend = gl;
    // Only one earlier view is remembered. Binding a second framebuffer of the same context
    // without a null in between saves the first framebuffer's view instead of the original.
    s_boundViewId = gl->viewId;
    gl->viewId = framebuffer->viewId;
}

// The context must still exist, since the image entry and the allocator are reached through it.
void deleteNanovgFramebuffer(NanovgFramebuffer* framebuffer) {
    if (framebuffer == nullptr) {
        return;
    }
    if (bgfx::isValid(framebuffer->handle)) {
        bgfx::destroy(framebuffer->handle); // and its two textures
    }
    NanovgBgfxContext* gl = backendOf(framebuffer->ctx);
    if (gl == nullptr) {
        return;
    }
    // The texture went with the frame buffer, so the entry is cleared without destroying it;
    // otherwise renderDelete would destroy the handle again.
    if (NanovgBgfxTexture* tex = nanovgBgfxFindTexture(gl, framebuffer->image)) {
        memset(tex, 0, sizeof(*tex));
        tex->handle = BGFX_INVALID_HANDLE;
    }
    gl->allocator->realloc(framebuffer, 0, 0, __FILE__, __LINE__);
}

// Registers an existing texture as an image and returns its id, or 0 if refused. Unless imageFlags
// contains NVG_IMAGE_NODELETE, the context takes ownership and destroys the texture with the
// image.
int createNanovgImageFromTexture(NVGcontext* ctx, bgfx::TextureHandle texture, int32_t width, int32_t height,
                                 int32_t imageFlags) {
    NanovgBgfxContext* gl = backendOf(ctx);
    if (gl == nullptr || !bgfx::isValid(texture) || width < 0 || height < 0) {
        return 0;
    }
    if (texture.idx == 0) {
        BX_TRACE(
            "createNanovgImageFromTexture: texture 0 cannot be an image (image 0 means none); refused.\n");
        return 0;
    }
    if (nanovgBgfxFindTexture(gl, texture.idx) != nullptr) {
        // A second entry would destroy the texture a second time, or a later one given its handle.
        BX_TRACE("createNanovgImageFromTexture: texture %u is already image %u; refused.\n", texture.idx,
                 texture.idx);
        return 0;
    }
    NanovgBgfxTexture* tex = allocTexture(gl);
    if (tex == nullptr) {
        return 0;
    }
    tex->handle = texture;
    tex->width = width;
    tex->height = height;
    // Recorded as RGBA whatever the texture's real format is; convertPaint chooses the texture
    // type from this.
    tex->type = NVG_TEXTURE_RGBA;
    tex->flags = imageFlags;
    return texture.idx;
}
