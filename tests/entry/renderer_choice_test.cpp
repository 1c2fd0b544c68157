/*
 * Checks how a command line becomes a renderer type and a vendor id, and how renderer names map to
 * types and back. The first test feeds a table of argument lists to RendererChoice and compares
 * both results for each row. The second calls the two name functions directly. RT::Count stands
 * for no renderer chosen, and vendor 0 for no vendor chosen.
 */
#include "entry/renderer_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using RT = bgfx::RendererType;

TEST(RendererChoice, FromTheCommandLine) {
    const struct {
        std::vector<const char*> args;
        RT::Enum type;
        uint16_t vendor;
    } cases[] = {
        {{"veltrim"}, RT::Count, 0},
        {{}, RT::Count, 0},
        {{"veltrim", "--gl"}, RT::OpenGL, 0},
        {{"veltrim", "--GL"}, RT::OpenGL, 0},
        {{"veltrim", "--Noop"}, RT::Noop, 0},
        {{"veltrim", "-gl"}, RT::Count, 0},
        {{"veltrim", "gl"}, RT::Count, 0},
        {{"veltrim", "--gl=1"}, RT::Count, 0},
        {{"veltrim", "--vk", "--gl"}, RT::OpenGL, 0}, // first group in the order gl, vk, noop
        {{"veltrim", "--noop", "--vk"}, RT::Vulkan, 0},
        {{"veltrim", "--mtl", "--gl"}, RT::Metal, 0}, // the second group overrides the first
        {{"veltrim", "--gl", "--mtl"}, RT::Metal, 0},
        {{"veltrim", "--d3d12", "--d3d9"}, RT::Direct3D9, 0},
        {{"veltrim", "--D3D11"}, RT::Direct3D11, 0},
        {{"veltrim", "--", "--gl"}, RT::Count, 0}, // a lone "--" ends the options
        {{"veltrim", "--vk", "--", "--mtl", "--amd"}, RT::Vulkan, 0},
        {{"veltrim", "--sw", "--amd"}, RT::Count, 0x1002}, // vendors in the order amd, nvidia, intel, sw
        {{"veltrim", "--intel", "--NVIDIA"}, RT::Count, 0x10de},
        {{"veltrim", "--intel"}, RT::Count, 0x8086},
        {{"veltrim", "--sw", "--noop"}, RT::Noop, 1},
        {{"--gl"}, RT::OpenGL, 0}, // the program path takes part
        {{"veltrim", "--unknown", "--", "x"}, RT::Count, 0},
    };
    for (const auto& c : cases) {
        // The row without arguments passes a count of 0, and data() of an empty vector may be
        // null, so the constructor must not read the array then.
        const RendererChoice choice(int32_t(c.args.size()), c.args.data());
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        EXPECT_EQ(choice.type, c.type) << joined;
        EXPECT_EQ(choice.vendorId, c.vendor) << joined;
    }
}

// Lookup ignores case, and a name outside the table gives RT::Count: "metal" is unknown although
// RT::Metal does have a name.
TEST(RendererChoice, NameTableBothWays) {
    EXPECT_EQ(rendererTypeFromName("VK"), RT::Vulkan);
    EXPECT_EQ(rendererTypeFromName("d3d9"), RT::Direct3D9);
    EXPECT_EQ(rendererTypeFromName("metal"), RT::Count);
    EXPECT_EQ(rendererTypeFromName(""), RT::Count);
    EXPECT_EQ(rendererNameOf(RT::WebGPU), "");
    EXPECT_EQ(rendererNameOf(RT::OpenGL), "gl");
    EXPECT_EQ(rendererNameOf(RT::Noop), "noop");
    // The round trip catches a table entry that works in one direction only.
    for (RT::Enum t :
         {RT::Direct3D11, RT::Direct3D12, RT::Direct3D9, RT::OpenGL, RT::Metal, RT::Noop, RT::Vulkan}) {
        EXPECT_EQ(rendererTypeFromName(rendererNameOf(t)), t);
    }
}

} // namespace
