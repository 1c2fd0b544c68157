// The renderer and GPU vendor chosen on the command line, and the table of renderer names.
#pragma once
#include "bgfx/bgfx.h"

#include <cstdint>
#include <string_view>

// Options are "--" followed by a word, without regard to case; a lone "--" ends them.
// "--gl", "--vk", "--noop" are overridden by "--d3d9", "--d3d11", "--d3d12", "--mtl"; vendors are
// "--amd", "--nvidia", "--intel", "--sw" (tested in that order).
struct RendererChoice {
    RendererChoice(int32_t argc, const char* const* argv);

    bgfx::RendererType::Enum type = bgfx::RendererType::Count; // Count: the rendering library chooses
    uint16_t vendorId = 0;                                     // 0: any vendor
};

// The table's name of `type`; empty when the type is not in the table.
std::string_view rendererNameOf(bgfx::RendererType::Enum type);
// The type of the first name equal to `name` without regard to case; Count when none is.
bgfx::RendererType::Enum rendererTypeFromName(std::string_view name);
