// The embedded shaders of the nanovg fill program ("vs_nanovg_fill", "fs_nanovg_fill").
#pragma once

#include "bgfx/bgfx.h"

extern const bgfx::EmbeddedShader kNanovgEmbeddedShaders[];
