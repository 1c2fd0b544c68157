// Colour helpers, transform copy and the tinted image pattern.
#include "nanovg/nanovg_additions.h"

namespace {

// The image tint: written by nvgSetImageTint and read by nvgImagePattern, both on the application thread.
float s_tint[3] = {1.0f, 1.0f, 1.0f};

} // namespace

float nvgColorLuminance(const NVGcolor* color) {
    const double r = color->r, g = color->g, b = color->b, a = color->a;
    return float((0.2126 * r + 0.7152 * g + 0.0722 * b) * a);
}

NVGcolor nvgColorFromABGR(uint32_t v) {
    NVGcolor c;
    c.r = float(v & 0xff) / 255.0f;
    c.g = float((v >> 8) & 0xff) / 255.0f;
    c.b = float((v >> 16) & 0xff) / 255.0f;
    c.a = float(v >> 24) / 255.0f;
    return c;
}

NVGcolor nvgColorFromHex(int32_t value) {
    const uint32_t v = uint32_t(value);
    NVGcolor c;
    c.r = float((v >> 16) & 0xff) / 255.0f;
    c.g = float((v >> 8) & 0xff) / 255.0f;
    c.b = float(v & 0xff) / 255.0f;
    c.a = 1.0f;
    return c;
}

NVGcolor nvgScaleColorRGB(NVGcolor color, float factor) {
    color.r *= factor;
    color.g *= factor;
    color.b *= factor;
    return color;
}

void nvgCopyTransform(NVGcontext* ctx, float* dst) {
    nvgCurrentTransform(ctx, dst);
}

void nvgSetImageTint(float r, float g, float b) {
    s_tint[0] = r;
    s_tint[1] = g;
    s_tint[2] = b;
}

// nanovg's own pattern is compiled as nvgImagePatternUntinted; this one uses the tint instead of white.
NVGpaint nvgImagePattern(NVGcontext* /*ctx*/, float cx, float cy, float w, float h, float angle, int image,
                         float alpha) {
    NVGpaint p{};
    nvgTransformRotate(p.xform, angle);
    p.xform[4] = cx;
    p.xform[5] = cy;
    p.extent[0] = w;
    p.extent[1] = h;
    p.radius = 0.0f;
    p.feather = 0.0f;
    p.image = image;
    p.innerColor = nvgRGBAf(s_tint[0], s_tint[1], s_tint[2], alpha);
    p.outerColor = p.innerColor;
    return p;
}
