/*
 * Supplies inline colour helpers where the additions header is not found.
 */
#pragma once
// The nanovg colour helpers the toolkit draws with.
#include "nanovg.h"

#if __has_include("nanovg/nanovg_additions.h")
#include "nanovg/nanovg_additions.h"
#else
#include <cstdint>
inline float nvgColorLuminance(const NVGcolor* c) {
    // Opaque 0x07A0C3 gives about 0.51; alpha scales the result, so half alpha halves it.
    return static_cast<float>(double(c->a) *
                              (0.2126 * double(c->r) + 0.7152 * double(c->g) + 0.0722 * double(c->b)));
}
inline NVGcolor nvgColorFromHex(int32_t v) {
    return nvgRGBAf(((v >> 16) & 0xff) / 255.0f, ((v >> 8) & 0xff) / 255.0f, (v & 0xff) / 255.0f, 1.0f);
}
#endif
