// The embedded shaders of the nanovg fill program: "vs_nanovg_fill", the general fragment shader
// "fs_nanovg_fill", the stencil pass's "fs_nanovg_stencil", and the specialised forms "fs_nanovg_form0"
// to "fs_nanovg_form15".
#pragma once

#include "bgfx/bgfx.h"

// Specialised forms: four paints (single colour, gradient, image pattern, textured triangles), each for
// fans or strips and with or without a scissor.
constexpr int kNanovgFillForms = 16;

extern const bgfx::EmbeddedShader kNanovgEmbeddedShaders[];
