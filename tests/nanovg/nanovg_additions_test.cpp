// The colour helpers, the transform copy and the tinted image pattern.
#include <gtest/gtest.h>

#include <cstring>

#include "nanovg/nanovg_additions.h"

namespace {

void expectColor(NVGcolor c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

// The channels are weighted and the sum is multiplied by alpha: green at alpha 0.5 gives 0.7152 *
// 0.5 = 0.3576, and any colour at alpha 0 gives 0.
TEST(NanovgAdditions, Luminance) {
    struct Case {
        NVGcolor color;
        float expected;
    } cases[] = {
        {nvgRGBAf(1, 1, 1, 1), 1.0f},        {nvgRGBAf(0, 0, 0, 1), 0.0f},
        {nvgRGBAf(1, 0.5f, 0.25f, 0), 0.0f}, {nvgRGBAf(1, 0, 0, 1), 0.2126f},
        {nvgRGBAf(0, 1, 0, 0.5f), 0.3576f},  {nvgRGBAf(0, 0, 1, 1), 0.0722f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(nvgColorLuminance(&c.color), c.expected);
    }
}

// The hex form keeps red in the highest of its three bytes and is always opaque. The ABGR form
// keeps red in the lowest byte and alpha in the top one, so 0x80ff0000 is blue with alpha 128 /
// 255.
TEST(NanovgAdditions, PackedColours) {
    expectColor(nvgColorFromHex(0x0B6E4F), 11 / 255.0f, 110 / 255.0f, 79 / 255.0f, 1);
    // Bits above the low 24 are ignored, including the sign bit.
    expectColor(nvgColorFromHex(0x010B6E4F), 11 / 255.0f, 110 / 255.0f, 79 / 255.0f, 1);
    // The cast makes the value negative, so a right shift alone would carry sign bits into red;
    // each channel has to be masked.
    expectColor(nvgColorFromHex(int32_t(0xff123456)), 0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1);
    expectColor(nvgColorFromABGR(0x80ff0000u), 0, 0, 1, 128 / 255.0f);
    expectColor(nvgColorFromABGR(0xff0000ffu), 1, 0, 0, 1);
    expectColor(nvgColorFromABGR(0x0000ff00u), 0, 1, 0, 0);
}

TEST(NanovgAdditions, ScaleKeepsAlphaAndDoesNotClamp) {
    expectColor(nvgScaleColorRGB(nvgRGBAf(0.5f, 0.5f, 0.5f, 0.3f), 1.5f), 0.75f, 0.75f, 0.75f, 0.3f);
    expectColor(nvgScaleColorRGB(nvgRGBAf(0.8f, 0.2f, 1.0f, 1.0f), 2.0f), 1.6f, 0.4f, 2.0f, 1.0f);
    // A factor of 0 gives black but leaves alpha at 0.5.
    expectColor(nvgScaleColorRGB(nvgRGBAf(0.8f, 0.2f, 1.0f, 0.5f), 0.0f), 0, 0, 0, 0.5f);
}

// The context is null in both calls, so the pattern has to come from the arguments and the tint
// alone.
TEST(NanovgAdditions, ImagePatternTakesTheTint) {
    // Default tint: white, as nanovg's own pattern.
    NVGpaint p = nvgImagePattern(nullptr, 10, 20, 30, 40, 0.0f, 7, 0.25f);
    expectColor(p.innerColor, 1, 1, 1, 0.25f);
    expectColor(p.outerColor, 1, 1, 1, 0.25f);
    EXPECT_EQ(p.image, 7);
    // The transform is laid out as cos, sin, -sin, cos, x, y. At angle 0 both cosines are 1, and
    // the origin lands in the last two entries.
    EXPECT_FLOAT_EQ(p.xform[0], 1);
    EXPECT_FLOAT_EQ(p.xform[3], 1);
    EXPECT_FLOAT_EQ(p.xform[4], 10);
    EXPECT_FLOAT_EQ(p.xform[5], 20);
    EXPECT_FLOAT_EQ(p.extent[0], 30);
    EXPECT_FLOAT_EQ(p.extent[1], 40);
    EXPECT_FLOAT_EQ(p.radius, 0);
    EXPECT_FLOAT_EQ(p.feather, 0);

    // The tint is state that outlives the call and applies to patterns made afterwards. It is set
    // back to white as soon as the paint exists, since the paint already holds its colours and
    // later tests expect the default.
    nvgSetImageTint(0, 0, 1);
    p = nvgImagePattern(nullptr, 0, 0, 8, 8, 1.5707964f, 3, 0.5f);
    nvgSetImageTint(1, 1, 1);
    expectColor(p.innerColor, 0, 0, 1, 0.5f);
    expectColor(p.outerColor, 0, 0, 1, 0.5f);
    // The angle is a quarter turn, whose cosine in float is only close to 0. EXPECT_FLOAT_EQ
    // tolerates a few units in the last place, which is too strict near 0, hence the absolute
    // tolerance.
    EXPECT_NEAR(p.xform[0], 0, 1e-6);
    EXPECT_NEAR(p.xform[1], 1, 1e-6);
    EXPECT_NEAR(p.xform[2], -1, 1e-6);
}

// A context whose renderer accepts everything and draws nothing: enough for the state calls.
int acceptCreate(void*, void*) {
    // nanovg takes 0 from this callback as failure and gives up creating the context.
    return 1;
}
int acceptTexture(void*, int, int, int, int, const unsigned char*) {
    // Serves as the image handle, which must not be 0: nanovg creates its font atlas texture along
    // with the context and fails without it.
    return 1;
}
int acceptDelete(void*, int) {
    return 1;
}
int acceptUpdate(void*, int, int, int, int, int, const unsigned char*) {
    return 1;
}
// Both sizes are written so that a caller never reads them uninitialised.
int acceptSize(void*, int, int* w, int* h) {
    *w = *h = 1;
    return 1;
}
void ignoreViewport(void*, float, float, float) {}
void ignoreFlush(void*) {}
void ignoreFill(void*, NVGpaint*, NVGcompositeOperationState, NVGscissor*, float, const float*,
                const NVGpath*, int) {}
void ignoreStroke(void*, NVGpaint*, NVGcompositeOperationState, NVGscissor*, float, float, const NVGpath*,
                  int) {}
void ignoreTriangles(void*, NVGpaint*, NVGcompositeOperationState, NVGscissor*, const NVGvertex*, int,
                     float) {}
void ignoreDelete(void*) {}

TEST(NanovgAdditions, CopyTransformCopiesTheCurrentState) {
    NVGparams params;
    // Clears the fields not assigned below, such as the user pointer, which would otherwise hold
    // garbage.
    memset(&params, 0, sizeof(params));
    params.renderCreate = acceptCreate;
    params.renderCreateTexture = acceptTexture;
    params.renderDeleteTexture = acceptDelete;
    params.renderUpdateTexture = acceptUpdate;
    params.renderGetTextureSize = acceptSize;
    params.renderViewport = ignoreViewport;
    params.renderFlush = ignoreFlush;
    params.renderFill = ignoreFill;
    params.renderStroke = ignoreStroke;
    params.renderTriangles = ignoreTriangles;
    params.renderDelete = ignoreDelete;
    NVGcontext* vg = nvgCreateInternal(&params, nullptr);
    ASSERT_NE(vg, nullptr);
    // Beginning a frame resets the state stack, so the transform starts as the identity.
    nvgBeginFrame(vg, 100, 100, 1);
    nvgTranslate(vg, 5, 6);
    nvgSave(vg);
    // The scale applies to points before the earlier translation, so the offset stays 5, 6 instead
    // of becoming 10, 18.
    nvgScale(vg, 2, 3);
    float t[6];
    nvgCopyTransform(vg, t);
    const float scaled[6] = {2, 0, 0, 3, 5, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(t[i], scaled[i]) << i;
    }
    // Drops the scale and returns to the state saved after the translation, which shows that the
    // copy follows the current state.
    nvgRestore(vg);
    nvgCopyTransform(vg, t);
    const float translated[6] = {1, 0, 0, 1, 5, 6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(t[i], translated[i]) << i;
    }
    nvgEndFrame(vg);
    nvgDeleteInternal(vg);
}

} // namespace
