// Veltrim's additions to nanovg: colour helpers, a transform copy, and the process-wide image tint that
// every image pattern (nvgImagePattern, defined in nanovg_additions.cpp) takes instead of white.
#pragma once

#include <cstdint>

#include "nanovg.h"

// alpha * (0.2126 r + 0.7152 g + 0.0722 b), computed in double precision; decides white or black text.
float nvgColorLuminance(const NVGcolor* color);
// 0xAABBGGRR: red in the lowest byte.
NVGcolor nvgColorFromABGR(uint32_t abgr);
// 0xRRGGBB with alpha 1; bits above the low 24 are ignored.
NVGcolor nvgColorFromHex(int32_t rgb);
// Red, green and blue times factor (not clamped); alpha unchanged.
NVGcolor nvgScaleColorRGB(NVGcolor color, float factor);
// Copies the current transform (a, b, c, d, e, f) into dst, which must hold six floats.
void nvgCopyTransform(NVGcontext* ctx, float* dst);
// Sets the image tint (initially white). Application thread only.
void nvgSetImageTint(float r, float g, float b);
