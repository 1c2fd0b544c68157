// nanovg's render callbacks on the rendering layer: one fill program (in a general and several
// specialised forms), ten uniforms, one texture per image,
// and the frame's draw calls recorded and submitted together to one view when the nanovg frame ends.
#pragma once

#include <cstdint>

#include "bgfx/bgfx.h"
#include "nanovg.h"

namespace bx {
class AllocatorI;
}

// nanovg's header lacks it: an image whose texture belongs to someone else (kept on delete).
#ifndef NVG_IMAGE_NODELETE
#define NVG_IMAGE_NODELETE (1 << 16)
#endif

// Context drawing to `viewId`; null when nanovg or the backend cannot be created.
NVGcontext* createNanovgContext(int32_t edgeAntiAlias = 1, bgfx::ViewId viewId = 0);
// The same with the allocator of the backend's arrays (null: a process-wide default allocator).
NVGcontext* createNanovgContextWithAllocator(int32_t edgeAntiAlias, bgfx::ViewId viewId,
                                             bx::AllocatorI* allocator);
void deleteNanovgContext(NVGcontext* ctx);

// The backend state behind a context (its image table and view are used by the framebuffer helpers).
struct NanovgBgfxTexture {
    bgfx::TextureHandle handle; // invalid: the entry is free
    int32_t width, height;
    int32_t type;  // NVG_TEXTURE_ALPHA or NVG_TEXTURE_RGBA
    int32_t flags; // image flags as given
};

struct NanovgBgfxCall {
    int32_t type; // NanovgBgfxCallType
    int32_t image;
    int32_t pathOffset, pathCount;
    int32_t triangleOffset, triangleCount;
    int32_t uniformOffset;
    uint64_t srcRGB, dstRGB, srcAlpha, dstAlpha; // layer blend factors
};

enum NanovgBgfxCallType {
    NANOVG_BGFX_FILL,
    NANOVG_BGFX_CONVEXFILL,
    NANOVG_BGFX_STROKE,
    NANOVG_BGFX_TRIANGLES
};

struct NanovgBgfxPath {
    int32_t fillOffset, fillCount;
    int32_t strokeOffset, strokeCount;
};

struct NanovgBgfxContext {
    bx::AllocatorI* allocator;
    bgfx::ProgramHandle prog; // the general form of the fill program: draws every shader type
    // Specialised forms of the same program (the stencil pass's and the others), each drawing one kind of
    // draw with less work per pixel (see the shaders), made when first needed; a draw uses the form its
    // uniform block and primitive ask for, or the general form while generalProgramOnly is non-zero.
    // Every form draws the same pixels as the general form.
    bgfx::ProgramHandle stencilProg;
    bgfx::ProgramHandle forms[16];
    int32_t currentForm; // the form of the call being submitted, without its edge bit; -1: stencil pass
    int32_t generalProgramOnly;
    int32_t formsMadeThisFrame; // at most one form is made (and compiled) per frame, none in the first;
                                // until then the general form draws in its place, so that no frame pays
                                // for compiling them all and the first frame is not delayed
    bgfx::UniformHandle u_scissorMat, u_paintMat, u_innerCol, u_outerCol, u_viewSize, u_scissorExtScale,
        u_extentRadius, u_params, u_halfTexel, s_tex;
    uint64_t state;
    bgfx::TextureHandle currentTexture;
    bgfx::TextureHandle placeholderTexture;
    bgfx::TextureHandle reservedTexture; // holds texture index 0 if it ever comes back: image 0 means none
    bgfx::TransientVertexBuffer tvb;
    bgfx::ViewId viewId;
    NanovgBgfxTexture* textures;
    float view[2];
    int32_t ntextures, ctextures;
    int32_t fragSize;
    int32_t edgeAntiAlias;
    NanovgBgfxCall* calls;
    int32_t ccalls, ncalls;
    NanovgBgfxPath* paths;
    int32_t cpaths, npaths;
    NVGvertex* verts;
    int32_t cverts, nverts;
    unsigned char* uniforms;
    int32_t cuniforms, nuniforms;
};

// The live entry of an image id (never for 0), or null.
NanovgBgfxTexture* nanovgBgfxFindTexture(NanovgBgfxContext* gl, int image);

// --- Offscreen framebuffers and outside textures
// --------------------------------------------------------------

// A frame buffer that is also an image of its context. Its view is the one set by the ...OnView forms or
// setNanovgFramebufferView; until then it has none (UINT16_MAX) and binding it does nothing. The image
// is marked NVG_IMAGE_PREMULTIPLIED (nanovg draws premultiplied colour) and NVG_IMAGE_FLIPY (the frame
// buffer's rows are stored bottom-up), so it is drawn as it was drawn into.
struct NanovgFramebuffer {
    NVGcontext* ctx;
    bgfx::FrameBufferHandle handle;
    int image;
    bgfx::ViewId viewId;
};

void setNanovgViewId(NVGcontext* ctx, bgfx::ViewId viewId);
uint16_t getNanovgViewId(NVGcontext* ctx);
// The texture of an image; invalid when the context has no such image.
bgfx::TextureHandle nanovgImageTexture(NVGcontext* ctx, int image);

// Colour (RGBA8) and depth-stencil (D24S8) of width by height; null on failure.
NanovgFramebuffer* createNanovgFramebuffer(NVGcontext* ctx, int32_t width, int32_t height,
                                           int32_t imageFlags);
NanovgFramebuffer* createNanovgFramebufferOnView(NVGcontext* ctx, int32_t width, int32_t height,
                                                 int32_t imageFlags, bgfx::ViewId viewId);
// Sized like the back buffer (and resized with it); its image's size reads 0 by 0.
NanovgFramebuffer* createNanovgBackbufferFramebuffer(NVGcontext* ctx, int32_t imageFlags);
NanovgFramebuffer* createNanovgBackbufferFramebufferOnView(NVGcontext* ctx, int32_t imageFlags,
                                                           bgfx::ViewId viewId);
// Draws the view into the framebuffer, in submission order.
void setNanovgFramebufferView(bgfx::ViewId viewId, NanovgFramebuffer* framebuffer);
// With a framebuffer: its context draws to the framebuffer's view (the context's view before is kept).
// With null: the last bound context gets that view back. A context that was deleted is forgotten.
void bindNanovgFramebuffer(NanovgFramebuffer* framebuffer);
// Releases the frame buffer (with its textures), the image and the record; null does nothing.
void deleteNanovgFramebuffer(NanovgFramebuffer* framebuffer);

// Registers a texture made elsewhere as an image of the context, which destroys it with the image unless
// the flags hold NVG_IMAGE_NODELETE. 0 when no entry can be had, when the texture is invalid or already
// an image, or when its handle is 0 (image 0 means none).
int createNanovgImageFromTexture(NVGcontext* ctx, bgfx::TextureHandle texture, int32_t width, int32_t height,
                                 int32_t imageFlags);
