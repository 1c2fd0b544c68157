/*
 * Stands in for a GPU backend of nanovg, so that drawing code runs unchanged while its output
 * lands in a list. The constructor gives nanovg a table of callbacks with a heap-allocated backend
 * as their user pointer, and through the backend's owner the callbacks reach the public draws and
 * textureCount. A fill, stroke or text batch with vertices becomes one entry in call order, so an
 * entry's index tells what lies above what. Entries pile up until the list is cleared. The nanovg
 * context owns the backend and frees it through RenderDelete.
 */
#include "recording_nvg.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

struct Texture {
    int width = 0;
    int height = 0;
};

// Textures are kept as sizes only; the pixels are dropped. Numbering starts at 1 because nanovg
// takes 0 for a failed or absent image.
struct Backend {
    RecordingNvg* owner = nullptr;
    std::map<int, Texture> textures;
    int nextTexture = 1;
};

Backend* Self(void* uptr) {
    return static_cast<Backend*>(uptr);
}

// Widens b (min x, min y, max x, max y) to take in n vertices. It needs bounds seeded inside out,
// as MakeDraw does; an n of 0 leaves them as they were.
void GrowBounds(float* b, const NVGvertex* v, int n) {
    for (int i = 0; i < n; ++i) {
        b[0] = std::min(b[0], v[i].x);
        b[1] = std::min(b[1], v[i].y);
        b[2] = std::max(b[2], v[i].x);
        b[3] = std::max(b[3], v[i].y);
    }
}

RecordedDraw MakeDraw(RecordedDraw::Kind kind, const NVGpaint* paint, const NVGscissor* scissor) {
    RecordedDraw d;
    d.kind = kind;
    d.innerColor = paint->innerColor;
    d.outerColor = paint->outerColor;
    d.image = paint->image;
    // nanovg marks an unset scissor with a negative extent; the record then keeps its default of
    // -1, -1.
    if (scissor->extent[0] >= 0.0f) {
        d.scissorExtent[0] = scissor->extent[0];
        d.scissorExtent[1] = scissor->extent[1];
    }
    // Minimum above maximum, so the first vertex sets all four sides; starting from 0 could
    // stretch a box to the origin. The callbacks drop draws without vertices, so these values
    // don't reach the list.
    d.bounds[0] = d.bounds[1] = FLT_MAX;
    d.bounds[2] = d.bounds[3] = -FLT_MAX;
    return d;
}

int RenderCreate(void*, void*) {
    return 1;
}

int RenderCreateTexture(void* uptr, int, int w, int h, int, const unsigned char*) {
    Backend* b = Self(uptr);
    const int id = b->nextTexture++;
    b->textures[id] = Texture{w, h};
    b->owner->textureCount = static_cast<int>(b->textures.size());
    return id;
}

int RenderDeleteTexture(void* uptr, int image) {
    Backend* b = Self(uptr);
    const bool found = b->textures.erase(image) != 0;
    b->owner->textureCount = static_cast<int>(b->textures.size());
    return found ? 1 : 0;
}

int RenderUpdateTexture(void* uptr, int image, int, int, int, int, const unsigned char*) {
    return Self(uptr)->textures.count(image) ? 1 : 0;
}

int RenderGetTextureSize(void* uptr, int image, int* w, int* h) {
    const Backend* b = Self(uptr);
    const auto it = b->textures.find(image);
    if (it == b->textures.end()) {
        return 0;
    }
    *w = it->second.width;
    *h = it->second.height;
    return 1;
}

void RenderViewport(void*, float, float, float) {}
void RenderCancel(void*) {}
void RenderFlush(void*) {}

void RenderFill(void* uptr, NVGpaint* paint, NVGcompositeOperationState, NVGscissor* scissor, float,
                const float*, const NVGpath* paths, int npaths) {
    RecordedDraw d = MakeDraw(RecordedDraw::Fill, paint, scissor);
    d.pathCount = npaths;
    // Only the fill vertices count. With antialiasing on, nanovg pulls them half a pixel inward
    // and passes the soft edge separately as stroke vertices, so a rectangle from 0 to 860 is
    // recorded as about 0.5 to 859.5.
    for (int i = 0; i < npaths; ++i) {
        GrowBounds(d.bounds, paths[i].fill, paths[i].nfill);
        d.vertexCount += paths[i].nfill;
    }
    if (d.vertexCount == 0) {
        return; // an empty path draws nothing
    }
    Self(uptr)->owner->draws.push_back(d);
}

void RenderStroke(void* uptr, NVGpaint* paint, NVGcompositeOperationState, NVGscissor* scissor, float,
                  float strokeWidth, const NVGpath* paths, int npaths) {
    RecordedDraw d = MakeDraw(RecordedDraw::Stroke, paint, scissor);
    d.pathCount = npaths;
    d.strokeWidth = strokeWidth;
    for (int i = 0; i < npaths; ++i) {
        GrowBounds(d.bounds, paths[i].stroke, paths[i].nstroke);
        d.vertexCount += paths[i].nstroke;
    }
    if (d.vertexCount == 0) {
        return;
    }
    Self(uptr)->owner->draws.push_back(d);
}

void RenderTriangles(void* uptr, NVGpaint* paint, NVGcompositeOperationState, NVGscissor* scissor,
                     const NVGvertex* verts, int nverts, float) {
    RecordedDraw d = MakeDraw(RecordedDraw::Triangles, paint, scissor);
    d.pathCount = 1;
    d.vertexCount = nverts;
    GrowBounds(d.bounds, verts, nverts);
    if (nverts == 0) {
        return;
    }
    Self(uptr)->owner->draws.push_back(d);
}

void RenderDelete(void* uptr) {
    delete Self(uptr);
}

} // namespace

RecordingNvg::RecordingNvg() {
    auto* backend = new Backend;
    backend->owner = this;
    NVGparams params{};
    params.userPtr = backend;
    params.edgeAntiAlias = 1;
    params.renderCreate = RenderCreate;
    params.renderCreateTexture = RenderCreateTexture;
    params.renderDeleteTexture = RenderDeleteTexture;
    params.renderUpdateTexture = RenderUpdateTexture;
    params.renderGetTextureSize = RenderGetTextureSize;
    params.renderViewport = RenderViewport;
    params.renderCancel = RenderCancel;
    params.renderFlush = RenderFlush;
    params.renderFill = RenderFill;
    params.renderStroke = RenderStroke;
    params.renderTriangles = RenderTriangles;
    params.renderDelete = RenderDelete;
    // nanovg calls renderDelete (which frees the backend) when creation fails.
    vg_ = nvgCreateInternal(&params, nullptr);
}

RecordingNvg::~RecordingNvg() {
    if (vg_) {
        // Deletes the font textures and then the backend through the callbacks above, which still
        // write to textureCount; the members live until this body ends.
        nvgDeleteInternal(vg_);
    }
}

bool RecordingNvg::loadFonts() {
    const char* dir = std::getenv("VELTRIM_RESOURCES_DIR");
    if (!dir || !*dir) {
        dir = VELTRIM_DEFAULT_RESOURCES_DIR;
    }
    if (!vg_) {
        return false;
    }
    const std::string fonts = std::string(dir) + "/assets/fonts/";
    const int sans = nvgCreateFont(vg_, "sans", (fonts + "roboto-regular.ttf").c_str());
    const int bold = nvgCreateFont(vg_, "sans-bold", (fonts + "roboto-bold.ttf").c_str());
    const int icons = nvgCreateFont(vg_, "icons", (fonts + "entypo.ttf").c_str());
    if (sans < 0 || bold < 0 || icons < 0) {
        return false;
    }
    // The symbols font is optional: without it the result is still true, and just the fallback for
    // the icons is left out.
    const int symbols = nvgCreateFont(vg_, "symbols", (fonts + "symbols.ttf").c_str());
    if (symbols >= 0) {
        nvgAddFallbackFontId(vg_, icons, symbols);
    }
    return true;
}

// Compares alpha too. With the default tolerance of half a byte step, 127 and 128 differ: 1/255 is
// about 0.0039, above the limit of about 0.0020.
bool SameColor(const NVGcolor& a, const NVGcolor& b, float tolerance) {
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(a.rgba[i] - b.rgba[i]) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string DescribeColor(const NVGcolor& c) {
    char text[64];
    std::snprintf(text, sizeof(text), "rgba(%.0f, %.0f, %.0f, %.0f)", c.r * 255.0f, c.g * 255.0f,
                  c.b * 255.0f, c.a * 255.0f);
    return text;
}
