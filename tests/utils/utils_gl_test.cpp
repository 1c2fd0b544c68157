// The renderer utilities on OpenGL (EGL surfaceless Mesa): a program loaded from shader files draws its
// constant colour, a texture loaded from a PNG draws its pixels, another container is refused, and a
// mesh draws the same pixels from plain and from compressed chunks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/debug.h"
#include "bx/file.h"
#include "test_files.h"
#include "utils/bgfx_utils.h"

namespace {

// Size of the back buffer; px() also uses kW as the row length of the capture.
constexpr uint16_t kW = 64;
constexpr uint16_t kH = 32;

using Rgba = std::array<int, 4>;

// A four-byte header, then plain GLSL. v_uv is passed on even though kFsFlat ignores it, so the
// same vertex shader also serves kFsTexture.
const char kVsFlat[] = "VSH\x01"
                       "#version 330 core\n"
                       "in vec3 a_position;\n"
                       "in vec2 a_texcoord0;\n"
                       "out vec2 v_uv;\n"
                       "void main() { v_uv = a_texcoord0; gl_Position = vec4(a_position, 1.0); }\n";
// The channels are multiples of 1/255, so they read back exactly: 0.2 * 255 = 51, 0.4 * 255 = 102,
// 0.6 * 255 = 153.
const char kFsFlat[] = "FSH\x01"
                       "#version 330 core\n"
                       "out vec4 o_color;\n"
                       "void main() { o_color = vec4(0.2, 0.4, 0.6, 1.0); }\n";
const char kFsTexture[] = "FSH\x01"
                          "#version 330 core\n"
                          "uniform sampler2D s_tex;\n"
                          "in vec2 v_uv;\n"
                          "out vec4 o_color;\n"
                          "void main() { o_color = texture(s_tex, v_uv); }\n";
// Mesh vertices: position and colour 0, placed by the model-view-projection matrix.
const char kVsMesh[] =
    "VSH\x01"
    "#version 330 core\n"
    "in vec3 a_position;\n"
    "in vec4 a_color0;\n"
    "uniform mat4 u_modelViewProj;\n"
    "out vec4 v_color;\n"
    "void main() { v_color = a_color0; gl_Position = u_modelViewProj * vec4(a_position, 1.0); }\n";
const char kFsMesh[] = "FSH\x01"
                       "#version 330 core\n"
                       "in vec4 v_color;\n"
                       "out vec4 o_color;\n"
                       "void main() { o_color = v_color; }\n";

// Starts the renderer afresh for each test with the shader files already in a scratch folder. A
// test submits draws, calls frame() to render and fetch the capture, then checks single pixels
// with px().
class UtilsGl : public ::testing::Test {
protected:
    void SetUp() override {
        // sizeof counts the literal's terminating zero, so one is taken off to keep it out of the
        // file.
        dir.write("shaders/glsl/vs_flat.bin", std::string(kVsFlat, sizeof(kVsFlat) - 1));
        dir.write("shaders/glsl/fs_flat.bin", std::string(kFsFlat, sizeof(kFsFlat) - 1));
        dir.write("shaders/glsl/fs_texture.bin", std::string(kFsTexture, sizeof(kFsTexture) - 1));
        dir.write("shaders/glsl/vs_mesh.bin", std::string(kVsMesh, sizeof(kVsMesh) - 1));
        dir.write("shaders/glsl/fs_mesh.bin", std::string(kFsMesh, sizeof(kFsMesh) - 1));
        bgfx::Init init;
        init.type = bgfx::RendererType::OpenGL;
        init.resolution.width = kW;
        init.resolution.height = kH;
        // Capturing has to be asked for here, as frame() depends on getLastCapture() returning an
        // image.
        init.resolution.reset = BGFX_RESET_CAPTURE;
        ASSERT_TRUE(bgfx::init(init)) << "OpenGL on EGL surfaceless is needed (Mesa)";
        // The clear colour is RGBA, so uncovered pixels read back as opaque black.
        bgfx::setViewClear(0, BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH, 0x000000ff, 1.0f, 0);
        layout.begin()
            .add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float)
            .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
            .end();
        // Collects the renderer's messages from here on, so tests can search them and print them
        // on failure.
        previousSink = bx::setDebugSink([this](std::string_view text) { traces += std::string(text); });
    }
    void TearDown() override {
        // The sink's lambda holds this, so it is taken out before the fixture goes away. Messages
        // from shutdown go to the previous sink.
        bx::setDebugSink(previousSink);
        bgfx::shutdown();
    }
    // The whole view, texture v running from 0 at the top.
    void fullScreen(bgfx::ProgramHandle program) {
        // Transient vertices last for one frame only, so they are allocated anew on each call.
        bgfx::TransientVertexBuffer tvb;
        bgfx::allocTransientVertexBuffer(&tvb, 6, layout);
        // Each row is x, y, z, u, v, matching layout's 3 + 2 floats.
        const float v[6][5] = {{-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}, {1, 1, 0, 1, 0},
                               {-1, -1, 0, 0, 1}, {1, 1, 0, 1, 0},  {-1, 1, 0, 0, 0}};
        memcpy(tvb.data, v, sizeof(v));
        bgfx::setVertexBuffer(0, &tvb);
        // With no culling and no depth test set, neither winding nor depth can hide the triangles.
        bgfx::setState(BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A);
        bgfx::submit(0, program);
    }
    // The capture is replaced on each call, so anything to be compared across frames must be
    // copied out first.
    void frame() {
        bgfx::frame();
        capture = bgfx::getLastCapture();
        ASSERT_TRUE(capture);
    }
    // Rows count from the top, 4 bytes a pixel: (32, 16) starts at byte (16 * 64 + 32) * 4 = 4224.
    // x must stay below kW and y below kH.
    Rgba px(int x, int y) const {
        const uint8_t* p = &capture->rgba[(size_t(y) * kW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    testfiles::ScratchDir dir{"utils-gl"};
    bx::FileReader reader;
    bgfx::VertexLayout layout;
    std::shared_ptr<const bgfx::BackBufferCapture> capture;
    std::string traces;
    bx::DebugSink previousSink;
};

TEST_F(UtilsGl, ProgramLoadedFromShaderFilesDrawsItsConstantColour) {
    // A local object, so the old working directory is back before the fixture removes the scratch
    // folder.
    testfiles::WorkingDir cwd(dir.path());
    const bgfx::ProgramHandle program = createProgramFromReader(&reader, "vs_flat", "fs_flat");
    ASSERT_TRUE(bgfx::isValid(program)) << traces;
    fullScreen(program);
    frame();
    EXPECT_EQ(px(32, 16), (Rgba{51, 102, 153, 255})) << traces;
    // The vertex shader alone makes a program too (it links without a fragment stage).
    const bgfx::ProgramHandle vertexOnly = createProgramFromReader(&reader, "vs_flat", nullptr);
    EXPECT_TRUE(bgfx::isValid(vertexOnly));
    // Nothing is drawn in this frame; touch still has view 0 processed, so a frame runs while the
    // vertex-only program exists.
    bgfx::touch(0);
    frame();
    EXPECT_EQ(traces.find("does not link"), std::string::npos) << traces;
    bgfx::destroy(program);
    bgfx::destroy(vertexOnly);
}

TEST_F(UtilsGl, ShaderFilesOfOtherContainersNeverReachTheDriver) {
    // Another compiler's binary container: a different header version with binary data after it.
    std::string foreign("VSH\x0b\x12\x34\x56\x78\x00\x00\x00\x00", 12);
    // The explicit length of 12 above keeps the zero bytes, at which a plain conversion from the
    // literal would stop. With these 32 the file has 44 bytes.
    foreign += std::string(32, '\x01');
    dir.write("shaders/glsl/vs_foreign.bin", foreign);
    // Shader source with no header at all, the second way to be refused.
    dir.write("shaders/glsl/fs_text.bin", "void main() {}\n");
    testfiles::WorkingDir cwd(dir.path());
    for (const char* name : {"vs_foreign", "fs_text"}) {
        // Emptied for each name, so the second file can't pass on the first one's message.
        traces.clear();
        EXPECT_FALSE(bgfx::isValid(createShaderFromReader(&reader, name))) << name;
        EXPECT_NE(traces.find("refused"), std::string::npos) << traces;
        // A compile error in the traces would mean the contents had got as far as the GLSL
        // compiler.
        EXPECT_EQ(traces.find("does not compile"), std::string::npos) << traces;
    }
    // One refused stage is enough to make the program invalid, even with a good fragment shader.
    EXPECT_FALSE(bgfx::isValid(createProgramFromReader(&reader, "vs_foreign", "fs_flat")));
}

TEST_F(UtilsGl, TextureLoadedFromAPngDrawsItsPixels) {
    // Left half red, right half blue (2x1), point sampled.
    const uint8_t pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    std::string bytes;
    // The callback appends, so the PNG is complete however many pieces it arrives in. The final 8
    // is the row length in bytes: 2 pixels of 4.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &bytes, 2, 1, 4, pixels, 8);
    dir.write("two.png", bytes);
    testfiles::WorkingDir cwd(dir.path());
    // Point sampling keeps the two texels from blending, so exact colours can be expected.
    const bgfx::TextureHandle tex =
        createTextureFromReader(&reader, "two.png", BGFX_SAMPLER_POINT, 0, nullptr, nullptr);
    const bgfx::ProgramHandle program = createProgramFromReader(&reader, "vs_flat", "fs_texture");
    ASSERT_TRUE(bgfx::isValid(tex));
    ASSERT_TRUE(bgfx::isValid(program));
    // The name must match the sampler in kFsTexture.
    const bgfx::UniformHandle s_tex = bgfx::createUniform("s_tex", bgfx::UniformType::Sampler);
    // The binding applies to the next submit, so it has to come before fullScreen().
    bgfx::setTexture(0, s_tex, tex);
    fullScreen(program);
    frame();
    // Pixel centre 10.5 / 64 gives u = 0.16, in the left texel; 54.5 / 64 gives 0.85, in the right
    // one.
    EXPECT_EQ(px(10, 16), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(px(54, 16), (Rgba{0, 0, 255, 255}));
    bgfx::destroy(tex);
    bgfx::destroy(program);
    bgfx::destroy(s_tex);
}

TEST_F(UtilsGl, PlainAndCompressedMeshesDrawTheSamePixels) {
    std::vector<uint8_t> vertexBytes;
    std::vector<uint16_t> indices;
    testfiles::quads({{-1, -1, 0, 0}, {0.25f, 0.25f, 1, 1}, {-0.5f, 0, 0.5f, 0.75f}},
                     {{255, 0, 0, 255}, {0, 255, 0, 255}, {40, 80, 200, 255}}, vertexBytes, indices);
    testfiles::MeshWriter plain, packed;
    // Three quads make 3 * 6 = 18 indices and 3 * 4 = 12 vertices, the numbers passed to
    // primitives().
    plain.vertices(16, testfiles::positionColour(), vertexBytes).indices(indices).primitives(18, 12);
    packed.compressedVertices(16, testfiles::positionColour(), vertexBytes)
        .compressedIndices(indices, 12)
        .primitives(18, 12);
    dir.write("plain.bin", plain.bytes);
    dir.write("packed.bin", packed.bytes);
    testfiles::WorkingDir cwd(dir.path());
    const bgfx::ProgramHandle program = createProgramFromReader(&reader, "vs_mesh", "fs_mesh");
    ASSERT_TRUE(bgfx::isValid(program)) << traces;
    // Moved right by a quarter of the clip space width, to show the transform is applied.
    const float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1};
    std::vector<std::vector<uint8_t>> pixels;
    // The 0.25 shift is 0.25 / 2 * 64 = 8 pixels to the right.
    for (const char* file : {"plain.bin", "packed.bin"}) {
        bx::Error err;
        ASSERT_TRUE(reader.open(bx::FilePath(file), &err));
        MeshData* mesh = loadMeshFromReader(&reader);
        // Closed before drawing, so the mesh must need nothing more from the file.
        reader.close();
        ASSERT_NE(mesh, nullptr);
        // One primitives chunk was written, so one group is expected.
        ASSERT_EQ(mesh->groups.size(), 1u);
        submitMesh(mesh, 0, program, mtx, BGFX_STATE_WRITE_RGB | BGFX_STATE_WRITE_A);
        frame();
        // A copy, because the next frame() replaces the capture.
        pixels.push_back(capture->rgba);
        releaseMesh(mesh);
    }
    // The pixel checks below read the last capture, the compressed mesh, and this comparison
    // extends them to the plain one.
    EXPECT_TRUE(pixels[0] == pixels[1]);
    // The first quad (red, clip -1..0 moved to -0.75..0.25) and the clear colour left of it.
    EXPECT_EQ(px(20, 28), (Rgba{255, 0, 0, 255}));
    // The red quad starts at column (-0.75 + 1) * 32 = 8. Without the shift it would start at
    // column 0 and this pixel would be red.
    EXPECT_EQ(px(2, 28), (Rgba{0, 0, 0, 255}));
    // The third quad, moved to clip x -0.25..0.75 and y 0..0.75, covers columns 24 to 55 and rows
    // 4 to 15.
    EXPECT_EQ(px(40, 10), (Rgba{40, 80, 200, 255}));
    // The second quad, moved to start at clip x 0.5, runs past the right edge and is clipped
    // there.
    EXPECT_EQ(px(60, 2), (Rgba{0, 255, 0, 255}));
    bgfx::destroy(program);
}

} // namespace
