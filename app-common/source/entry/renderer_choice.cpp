/*
 * Turns command-line words into a renderer type and vendor number, and maps renderer types to
 * short names and back. The constructor tests its option words itself and does not consult the
 * name table, so a new renderer needs an entry in both places.
 */
#include "entry/renderer_choice.h"

#include "bx/commandline.h"
#include "bx/string.h"

namespace {

struct RendererName {
    std::string_view name;
    bgfx::RendererType::Enum type;
};

constexpr RendererName rendererNameTable[] = {
    {"d3d11", bgfx::RendererType::Direct3D11}, {"d3d12", bgfx::RendererType::Direct3D12},
    {"d3d9", bgfx::RendererType::Direct3D9},   {"gl", bgfx::RendererType::OpenGL},
    {"mtl", bgfx::RendererType::Metal},        {"noop", bgfx::RendererType::Noop},
    {"vk", bgfx::RendererType::Vulkan},
};

} // namespace

RendererChoice::RendererChoice(int32_t argc, const char* const* argv) {
    const bx::CommandLine cmdLine(argc, argv);

    // The order of the tests decides, not the order on the command line: "--vk --gl" selects
    // OpenGL.
    if (cmdLine.hasArg("gl")) {
        type = bgfx::RendererType::OpenGL;
    } else if (cmdLine.hasArg("vk")) {
        type = bgfx::RendererType::Vulkan;
    } else if (cmdLine.hasArg("noop")) {
        type = bgfx::RendererType::Noop;
    }

    // A separate chain that assigns only on a match, so "--gl --d3d11" ends as Direct3D11 while
    // "--gl" alone survives.
    if (cmdLine.hasArg("d3d9")) {
        type = bgfx::RendererType::Direct3D9;
    } else if (cmdLine.hasArg("d3d11")) {
        type = bgfx::RendererType::Direct3D11;
    } else if (cmdLine.hasArg("d3d12")) {
        type = bgfx::RendererType::Direct3D12;
    } else if (cmdLine.hasArg("mtl")) {
        type = bgfx::RendererType::Metal;
    }

    // Independent of the renderer; without a match vendorId keeps its 0.
    if (cmdLine.hasArg("amd")) {
        vendorId = 0x1002;
    } else if (cmdLine.hasArg("nvidia")) {
        vendorId = 0x10de;
    } else if (cmdLine.hasArg("intel")) {
        vendorId = 0x8086;
    } else if (cmdLine.hasArg("sw")) {
        vendorId = 1;
    }
}

// The view refers to a string literal in the table, so it stays valid for the whole program.
std::string_view rendererNameOf(bgfx::RendererType::Enum type) {
    for (const RendererName& entry : rendererNameTable) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return {};
}

bgfx::RendererType::Enum rendererTypeFromName(std::string_view name) {
    for (const RendererName& entry : rendererNameTable) {
        if (bx::strCmpI(entry.name, name) == 0) {
            return entry.type;
        }
    }
    return bgfx::RendererType::Count;
}
