// Shader, program, texture and image loading on files made here, recorded by the Noop renderer; image
// decoding; and tangents, including the inputs that must never give NaN or a write out of bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/allocator.h"
#include "bx/debug.h"
#include "bx/file.h"
#include "test_files.h"
#include "utils/bgfx_utils.h"

namespace {

// A PNG of the given pixels (1 or 4 channels), made with stb_image_write.
std::string png(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
    std::string out;
    // stb_image_write takes a plain function pointer, so the lambda captures nothing and reaches
    // the string through the context pointer. It appends, because the writer may hand over its
    // output in pieces. The last argument is the row stride in bytes: rows are tightly packed, so
    // 3 RGBA pixels give 12.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

// Runs each test on a freshly started Noop renderer with the debug output collected in a string. A
// test loads something, calls frame() to get the record of what was queued, and picks commands out
// of it by kind.
class Loading : public ::testing::Test {
protected:
    void SetUp() override {
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        ASSERT_TRUE(bgfx::init(init));
        // Installed after init, so messages from starting the renderer stay out of the collected
        // text. The lambda holds this, so the sink must not outlive the fixture.
        previousSink = bx::setDebugSink([this](std::string_view text) { traces += std::string(text); });
    }
    void TearDown() override {
        // The old sink goes back first, so nothing that shutdown traces is sent to this fixture.
        bx::setDebugSink(previousSink);
        bgfx::shutdown();
    }
    // Ends the current frame and returns its record. A record covers one frame, so creations and
    // destructions can be counted apart by calling this between them.
    std::shared_ptr<const bgfx::FrameRecord> frame() {
        bgfx::frame();
        return bgfx::getLastRecordedFrame();
    }
    // Collects pointers into the frame's own lists, first those of pre and then those of post,
    // each in its recorded order. The pointers hold no ownership: the caller must keep the record
    // alive while using them, which is why the tests store frame() in a local first.
    static std::vector<const bgfx::ResourceCommand*> commands(const bgfx::Frame& f,
                                                              bgfx::ResourceCommand::Kind kind) {
        std::vector<const bgfx::ResourceCommand*> out;
        for (const auto* list : {&f.pre, &f.post}) {
            for (const bgfx::ResourceCommand& c : *list) {
                if (c.kind == kind) {
                    out.push_back(&c);
                }
            }
        }
        return out;
    }

    testfiles::ScratchDir dir{"utils-loading"};
    bx::FileReader reader;
    std::string traces;
    bx::DebugSink previousSink;
};

TEST(ShaderDirectory, OnePerRendererType) {
    // Indexed by the enum's value, so the order matters and there must be one entry for each value
    // below Count. A new renderer type needs its folder added at the matching place, or the loop
    // reads past the twelve entries.
    const char* const expected[] = {"shaders/dx9/",  "shaders/pssl/", "shaders/dx9/",   "shaders/dx11/",
                                    "shaders/dx11/", "shaders/pssl/", "shaders/metal/", "shaders/nvn/",
                                    "shaders/essl/", "shaders/glsl/", "shaders/spirv/", "shaders/spirv/"};
    for (int t = 0; t < bgfx::RendererType::Count; ++t) {
        EXPECT_STREQ(shaderDirectory(bgfx::RendererType::Enum(t)), expected[t]) << t;
    }
    // These two name the type directly, so a renumbered enum that no longer fits the table is
    // easier to recognise.
    EXPECT_STREQ(shaderDirectory(bgfx::RendererType::Metal), "shaders/metal/");
    EXPECT_STREQ(shaderDirectory(bgfx::RendererType::OpenGL), "shaders/glsl/");
    // Count itself and a value beyond it are not renderers; both get the placeholder instead of a
    // read past a table.
    EXPECT_STREQ(shaderDirectory(bgfx::RendererType::Count), "???");
    EXPECT_STREQ(shaderDirectory(bgfx::RendererType::Enum(40)), "???");
}

TEST_F(Loading, ShadersAreLookedUpInTheRunningRenderersFolder) {
    // The Noop renderer's folder; any bytes make a Noop shader.
    dir.write("shaders/dx9/vs_example.bin", "example");
    // The loader builds a relative path, here shaders/dx9/vs_example.bin, so the scratch directory
    // has to be the working directory while it runs.
    testfiles::WorkingDir cwd(dir.path());
    const bgfx::ShaderHandle vs = createShaderFromReader(&reader, "vs_example");
    ASSERT_TRUE(bgfx::isValid(vs));
    auto f = frame();
    const auto created = commands(*f, bgfx::ResourceCommand::CreateShader);
    ASSERT_EQ(created.size(), 1u);
    // The file's bytes and a terminating zero byte.
    ASSERT_EQ(created[0]->mem->size, 8u);
    // Comparing 8 bytes takes in the literal's own terminating zero, so this also checks that the
    // byte added after the 7 letters is zero.
    EXPECT_EQ(memcmp(created[0]->mem->data, "example", 8), 0);
    bgfx::destroy(vs);

    // A missing file gives an invalid handle and a message with the full path that was tried,
    // folder and extension included.
    EXPECT_FALSE(bgfx::isValid(createShaderFromReader(&reader, "vs_missing")));
    EXPECT_NE(traces.find("Failed to load shaders/dx9/vs_missing.bin."), std::string::npos) << traces;
    // A name too long for the path is refused, not shortened into another file's name.
    traces.clear();
    // 600 letters, before the folder and the extension are even added.
    EXPECT_FALSE(bgfx::isValid(createShaderFromReader(&reader, std::string(600, 'a').c_str())));
    EXPECT_NE(traces.find("longer than"), std::string::npos) << traces;
    // The shared reader exists only inside the framework.
    EXPECT_FALSE(bgfx::isValid(createShaderFromFile("vs_example")));
}

TEST_F(Loading, ProgramsOfOneOrTwoShaders) {
    dir.write("shaders/dx9/vs_a.bin", "vs");
    dir.write("shaders/dx9/fs_a.bin", "fs");
    testfiles::WorkingDir cwd(dir.path());
    const bgfx::ProgramHandle both = createProgramFromReader(&reader, "vs_a", "fs_a");
    // A null fragment shader name asks for a vertex-only program, which is different from naming a
    // shader that cannot be loaded.
    const bgfx::ProgramHandle vertexOnly = createProgramFromReader(&reader, "vs_a", nullptr);
    ASSERT_TRUE(bgfx::isValid(both));
    ASSERT_TRUE(bgfx::isValid(vertexOnly));
    // A fragment shader asked for but missing makes no program (not a vertex-only one), and the vertex
    // shader loaded for it is released.
    EXPECT_FALSE(bgfx::isValid(createProgramFromReader(&reader, "vs_a", "fs_missing")));
    // The other way round: the vertex shader is missing, and the fragment shader that did load has
    // to be released.
    EXPECT_FALSE(bgfx::isValid(createProgramFromReader(&reader, "vs_missing", "fs_a")));
    auto f = frame();
    const auto programs = commands(*f, bgfx::ResourceCommand::CreateProgram);
    ASSERT_EQ(programs.size(), 2u);
    // The programs are recorded in creation order. UINT16_MAX in fsh marks a program without a
    // fragment shader, so the first has one and the second has none.
    EXPECT_NE(programs[0]->fsh, UINT16_MAX);
    EXPECT_EQ(programs[1]->fsh, UINT16_MAX);
    // Shaders are loaded anew for each call and not shared: 2 for the first program, 1 for the
    // vertex-only one, and 1 for each of the two failed calls, which makes 5.
    EXPECT_EQ(commands(*f, bgfx::ResourceCommand::CreateShader).size(), 5u);
    EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyShader).size(),
              2u); // the two left without a program
    bgfx::destroy(both);
    bgfx::destroy(vertexOnly);
    f = frame();
    // The programs own their shaders, so destroying them releases the remaining 3: two from the
    // first program and one from the vertex-only one. Together with the 2 released earlier that
    // accounts for the 5 created.
    EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyShader).size(), 3u);
}

TEST_F(Loading, TexturesFromImageFiles) {
    dir.write("rgba.png", png(3, 2, 4, std::vector<uint8_t>(3 * 2 * 4, 200)));
    dir.write("grey.png", png(2, 2, 1, {10, 20, 30, 40}));
    // A correct 8-byte PNG signature followed by text where the first chunk should be, so the file
    // is recognised but cannot be decoded. The length 17 is the 8 signature bytes, the 8 of the
    // text and the literal's terminating zero.
    dir.write("broken.png", std::string("\x89PNG\r\n\x1a\n garbage", 17));
    testfiles::WorkingDir cwd(dir.path());
    bgfx::TextureInfo info{};
    // Starts at a value the file does not have, so the check for R0 below fails if the loader
    // leaves it unwritten.
    bimg::Orientation::Enum orientation = bimg::Orientation::VFlip;
    const bgfx::TextureHandle rgba =
        createTextureFromReader(&reader, "rgba.png", BGFX_SAMPLER_POINT, 0, &info, &orientation);
    ASSERT_TRUE(bgfx::isValid(rgba));
    EXPECT_EQ(orientation, bimg::Orientation::R0);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.numMips, 1);
    // 3 x 2 pixels of 4 bytes, with a single mip level.
    EXPECT_EQ(info.storageSize, 24u);
    EXPECT_EQ(info.format, bgfx::TextureFormat::RGBA8);
    // The same info is filled again, and a null orientation means the caller does not want it.
    const bgfx::TextureHandle grey = createTextureFromReader(&reader, "grey.png", 0, 0, &info, nullptr);
    ASSERT_TRUE(bgfx::isValid(grey));
    EXPECT_EQ(info.format, bgfx::TextureFormat::R8);
    auto f = frame();
    const auto created = commands(*f, bgfx::ResourceCommand::CreateTexture);
    // Both textures were made since the last frame, so one record holds them in creation order:
    // the RGBA one first, then the grey one.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0]->width, 3);
    EXPECT_FALSE(created[0]->hasMips);
    EXPECT_EQ(created[0]->flags, BGFX_SAMPLER_POINT);
    // One channel stays one byte per pixel, so 2 x 2 pixels take 4 bytes and the last of them is
    // the bottom right pixel.
    ASSERT_EQ(created[1]->mem->size, 4u);
    EXPECT_EQ(created[1]->mem->data[3], 40);

    traces.clear();
    EXPECT_FALSE(bgfx::isValid(createTextureFromReader(&reader, "broken.png", 0, 0, nullptr, nullptr)));
    EXPECT_EQ(traces, ""); // not decodable: no message
    EXPECT_FALSE(bgfx::isValid(createTextureFromReader(&reader, "missing.png", 0, 0, nullptr, nullptr)));
    EXPECT_NE(traces.find("Failed to open: missing.png."), std::string::npos) << traces;
    // The file is there and the reader form has just loaded it, but this form depends on the
    // framework's shared reader.
    EXPECT_FALSE(bgfx::isValid(createTextureFromFile("rgba.png")));
    bgfx::destroy(rgba);
    bgfx::destroy(grey);
}

TEST(ImageParse, FormatsAndRefusals) {
    bx::DefaultAllocator allocator;
    const std::string rgba = png(2, 1, 4, {10, 20, 30, 40, 50, 60, 70, 80});
    const std::string grey = png(2, 1, 1, {7, 9});
    // One decoding: the format asked for, the format expected back, and the expected bytes. Asking
    // for Count keeps the format of the file, and an empty pixel list leaves size and bytes
    // unchecked.
    struct Case {
        const std::string* file;
        bgfx::TextureFormat::Enum requested;
        bgfx::TextureFormat::Enum got;
        std::vector<uint8_t> pixels;
    };
    // BGRA8 swaps the first and third bytes, so 10, 20, 30, 40 becomes 30, 20, 10, 40. Grey
    // widened to RGBA8 repeats its value in three channels and gets an opaque alpha: 7 becomes 7,
    // 7, 7, 255.
    const Case cases[] = {
        {&rgba, bgfx::TextureFormat::Count, bgfx::TextureFormat::RGBA8, {10, 20, 30, 40, 50, 60, 70, 80}},
        {&rgba, bgfx::TextureFormat::BGRA8, bgfx::TextureFormat::BGRA8, {30, 20, 10, 40, 70, 60, 50, 80}},
        {&grey, bgfx::TextureFormat::Count, bgfx::TextureFormat::R8, {7, 9}},
        {&grey, bgfx::TextureFormat::RGBA8, bgfx::TextureFormat::RGBA8, {7, 7, 7, 255, 9, 9, 9, 255}},
        {&rgba, bgfx::TextureFormat::R8, bgfx::TextureFormat::R8, {}},
    };
    for (const Case& c : cases) {
        bimg::ImageContainer* image =
            bimg::imageParse(&allocator, c.file->data(), uint32_t(c.file->size()), c.requested);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->format, c.got);
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 1u);
        EXPECT_EQ(image->numMips, 1);
        if (!c.pixels.empty()) {
            ASSERT_EQ(image->size, c.pixels.size());
            EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(image->data),
                                           static_cast<uint8_t*>(image->data) + image->size),
                      c.pixels);
        }
        // The caller owns the container, so each round frees its own.
        bimg::imageFree(image);
    }
    bx::Error err;
    // Pixels cannot be turned into a depth format, so this gives null and also sets the error that
    // was passed in.
    EXPECT_EQ(
        bimg::imageParse(&allocator, rgba.data(), uint32_t(rgba.size()), bgfx::TextureFormat::D24S8, &err),
        nullptr);
    EXPECT_FALSE(err.isOk());
    // Half a file and an empty one are refused in the same way, here without an error object,
    // which is optional. Freeing null does nothing.
    const std::string cut = rgba.substr(0, rgba.size() / 2);
    EXPECT_EQ(bimg::imageParse(&allocator, cut.data(), uint32_t(cut.size())), nullptr);
    EXPECT_EQ(bimg::imageParse(&allocator, "", 0), nullptr);
    bimg::imageFree(nullptr);
}

TEST_F(Loading, DecodeImageFileNeedsTheFramework) {
    // Without the shared reader the result is null, and the message names the path as it was
    // passed.
    EXPECT_EQ(decodeImageFile("rgba.png"), nullptr);
    EXPECT_NE(traces.find("Failed to load rgba.png."), std::string::npos) << traces;
}

// --- Tangents
// ---------------------------------------------------------------------------------------------------

struct TangentVertex {
    float pos[3];
    float normal[3];
    float uv[2];
    // The direction in the first three values and the handedness, 1 or -1, in the fourth.
    float tangent[4];
};

// Describes TangentVertex to the code under test, so attributes must be added in the order of its
// fields. The offsets come to 0, 12, 24 and 32 and the stride to 48.
bgfx::VertexLayout tangentLayout() {
    bgfx::VertexLayout layout;
    layout.begin()
        .add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float)
        .add(bgfx::Attrib::Normal, 3, bgfx::AttribType::Float)
        .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
        .add(bgfx::Attrib::Tangent, 4, bgfx::AttribType::Float)
        .end();
    return layout;
}

TEST(Tangents, FromTextureDirectionsWithHandednessAndSafeFallbacks) {
    const bgfx::VertexLayout layout = tangentLayout();
    ASSERT_EQ(layout.getStride(), sizeof(TangentVertex));
    struct Case {
        const char* what;
        float uv[4][2];
        std::vector<uint16_t> indices;
        float tangent[4]; // expected at vertex 0 (NAN: any unit vector perpendicular to the normal)
    };
    // The fourth value is the sign that makes cross(normal, tangent) times it point along growing
    // v. With normal +z and tangent +x the cross product is +y: v grows along +y in the first
    // case, giving 1, and along -y in the mirrored one, giving -1. In the case with out-of-range
    // indices, 9 and 7 spoil one triangle each, so neither counts. With five indices only the
    // first three form a triangle, and vertex 3 belongs to none.
    const Case cases[] = {
        {"u along x", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 1, 2, 0, 2, 3}, {1, 0, 0, 1}},
        {"u along y", {{0, 0}, {0, -1}, {1, -1}, {1, 0}}, {0, 1, 2, 0, 2, 3}, {0, 1, 0, 1}},
        {"mirrored v", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {0, 1, 2, 0, 2, 3}, {1, 0, 0, -1}},
        {"degenerate uv (determinant 0)",
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
         {0, 1, 2, 0, 2, 3},
         {NAN, 0, 0, 1}},
        {"indices past the vertex count",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
         {0, 1, 9, 0, 7, 3},
         {NAN, 0, 0, 1}},
        {"trailing indices ignored", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 1, 2, 3, 3}, {1, 0, 0, 1}},
        {"no triangles", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 1}, {NAN, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A unit square in the xy plane facing +z, one guard vertex after it that must stay untouched.
        TangentVertex v[5] = {};
        const float pos[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            // The tangent starts at 7, 7, 7, 7, whose squared length is 147, so a vertex left
            // unwritten fails the unit length check.
            v[i] = {{pos[i][0], pos[i][1], 0}, {0, 0, 1}, {c.uv[i][0], c.uv[i][1]}, {7, 7, 7, 7}};
        }
        v[4].tangent[0] = 42;
        // The count is 4 although the array holds 5, so the guard vertex lies just past what may
        // be written.
        computeTangents(v, 4, layout, c.indices.data(), uint32_t(c.indices.size()));
        for (int i = 0; i < 4; ++i) {
            const float* t = v[i].tangent;
            ASSERT_TRUE(std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]) &&
                        std::isfinite(t[3]));
            EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
            EXPECT_NEAR(t[2], 0.0f, 1e-5f); // perpendicular to the normal
        }
        // Where no direction follows from the texture coordinates, the checks above are the whole
        // requirement.
        if (!std::isnan(c.tangent[0])) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(v[0].tangent[k], c.tangent[k], 1e-5f) << k;
            }
        }
        EXPECT_EQ(v[4].tangent[0], 42.0f);
    }
}

TEST(Tangents, NonFiniteInputsGiveFiniteTangents) {
    const bgfx::VertexLayout layout = tangentLayout();
    // A NaN normal, an infinite position and a zero normal, one per vertex. The texture
    // coordinates of the last one make the determinant 1 x 1e-30, not zero but so small that its
    // reciprocal is 1e30.
    TangentVertex v[3] = {{{0, 0, 0}, {NAN, 0, 0}, {0, 0}, {}},
                          {{INFINITY, 0, 0}, {0, 0, 1}, {1, 0}, {}},
                          {{0, 1, 0}, {0, 0, 0}, {1e-30f, 1e-30f}, {}}};
    const uint16_t indices[3] = {0, 1, 2};
    computeTangents(v, 3, layout, indices, 3);
    for (const TangentVertex& x : v) {
        // Only finiteness is asked for here: a NaN or zero normal has no perpendicular to test
        // against.
        for (float t : x.tangent) {
            EXPECT_TRUE(std::isfinite(t));
        }
    }
}

TEST(Tangents, LayoutsWithoutWhatTheyNeedAreRefused) {
    std::string traces;
    // The sink refers to the local string, so the previous one must be put back before this
    // function ends.
    bx::DebugSink previous =
        bx::setDebugSink([&traces](std::string_view text) { traces += std::string(text); });
    struct Case {
        const char* what;
        bgfx::VertexLayout layout;
        const char* trace;
    };
    std::vector<Case> cases;
    {
        bgfx::VertexLayout l;
        l.begin()
            .add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float)
            .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
            .add(bgfx::Attrib::Tangent, 4, bgfx::AttribType::Float)
            .end();
        cases.push_back({"no normal", l, "no normal"});
    }
    {
        bgfx::VertexLayout l;
        l.begin()
            .add(bgfx::Attrib::Position, 3, bgfx::AttribType::Float)
            .add(bgfx::Attrib::Normal, 3, bgfx::AttribType::Float)
            .add(bgfx::Attrib::TexCoord0, 2, bgfx::AttribType::Float)
            .end();
        cases.push_back({"no tangent", l, "no tangent"});
    }
    {
        bgfx::VertexLayout l = tangentLayout();
        // Set by hand, because the builder would arrive at 48. The tangent starts at 32 and takes
        // 16 bytes, so it would end 8 bytes into the next vertex.
        l.m_stride = 40; // the tangent would be written past each vertex
        cases.push_back({"tangent past the stride", l, "overruns"});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        traces.clear();
        // Three vertices and 64 spare bytes in one known pattern: any write, inside the vertices
        // or shortly after the last one, shows up as a changed byte.
        std::vector<uint8_t> bytes(size_t(c.layout.getStride()) * 3 + 64, 0xab);
        const uint16_t indices[3] = {0, 1, 2};
        computeTangents(bytes.data(), 3, c.layout, indices, 3);
        for (uint8_t b : bytes) {
            ASSERT_EQ(b, 0xab);
        }
        EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
    }
    bx::setDebugSink(previous);
}

} // namespace
