// The mesh loader on files made here (plain chunks, and chunks compressed with Debian's meshoptimizer
// encoder), as the Noop renderer records what it creates and draws; and a table of corrupt files, each
// refused cleanly (run under the sanitizer build too).
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"
#include "bx/debug.h"
#include "bx/file.h"
#include "test_files.h"
#include "utils/bgfx_utils.h"

namespace {

using testfiles::MeshWriter;

// Runs each test on a fresh Noop renderer, with two coloured quads as the common input. A test
// builds a file from them with MeshWriter, passes it through load(), and compares the mesh, the
// recorded frame and the collected traces with what the file should give.
class MeshLoader : public ::testing::Test {
protected:
    void SetUp() override {
        bgfx::Init init;
        init.type = bgfx::RendererType::Noop;
        ASSERT_TRUE(bgfx::init(init));
        // Set after init, so the checks for an empty trace are not upset by messages from starting
        // the renderer. TearDown puts the old sink back, since this one points into the fixture.
        previousSink = bx::setDebugSink([this](std::string_view text) { traces += std::string(text); });
        // Two quads of 4 vertices and 6 indices each: 8 vertices of 16 bytes, which is 128 bytes,
        // and 12 indices.
        testfiles::quads({{-1, -1, 0, 0}, {0, 0, 1, 1}}, {{255, 0, 0, 255}, {0, 255, 0, 255}}, vertexBytes,
                         indices);
    }
    void TearDown() override {
        bx::setDebugSink(previousSink);
        bgfx::shutdown();
    }
    // Takes the bytes through a real file and the file reader, and closes the reader before
    // returning, so the mesh cannot depend on it later. The caller owns the result and gives it to
    // releaseMesh. With keepCopies the groups also keep their vertices and indices in main memory.
    // The open is checked with EXPECT because ASSERT needs a function returning void.
    MeshData* load(const std::vector<uint8_t>& bytes, bool keepCopies = false) {
        dir.write("mesh.bin", bytes);
        bx::FileReader reader;
        bx::Error err;
        EXPECT_TRUE(reader.open(bx::FilePath(dir.file("mesh.bin").c_str()), &err));
        MeshData* mesh = loadMeshFromReader(&reader, keepCopies);
        reader.close();
        return mesh;
    }
    // The record holds what was queued since the previous call. Loading and releasing without a
    // call in between therefore puts creations and destructions in the same record.
    std::shared_ptr<const bgfx::FrameRecord> frame() {
        bgfx::frame();
        return bgfx::getLastRecordedFrame();
    }
    // The returned pointers lead into the frame's lists, so they are good for as long as the
    // caller holds the record.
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
    // One complete group: vertices, indices, and the primitives chunk that closes it, for 12
    // indices and 8 vertices.
    MeshWriter plain() const {
        MeshWriter w;
        w.vertices(16, testfiles::positionColour(), vertexBytes).indices(indices).primitives(12, 8);
        return w;
    }
    // The same group with encoded chunks, so a test can expect identical results from both. The
    // index encoder is also told the vertex count, 8.
    MeshWriter compressed() const {
        MeshWriter w;
        w.compressedVertices(16, testfiles::positionColour(), vertexBytes)
            .compressedIndices(indices, 8)
            .primitives(12, 8);
        return w;
    }

    testfiles::ScratchDir dir{"mesh-loader"};
    std::vector<uint8_t> vertexBytes;
    std::vector<uint16_t> indices;
    std::string traces;
    bx::DebugSink previousSink;
};

TEST_F(MeshLoader, PlainAndCompressedChunksGiveTheSameBuffersAndCopies) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "compressed" : "plain");
        const MeshWriter w = packed ? compressed() : plain();
        if (packed) {
            // Shows that the data really was encoded; otherwise both rounds could pass on plain
            // bytes.
            EXPECT_LT(w.bytes.size(), plain().bytes.size());
        }
        MeshData* mesh = load(w.bytes, true);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->groups.size(), 1u);
        const MeshGroup& g = mesh->groups[0];
        EXPECT_TRUE(bgfx::isValid(g.vertexBuffer));
        EXPECT_TRUE(bgfx::isValid(g.indexBuffer));
        EXPECT_EQ(g.numVertices, 8);
        EXPECT_EQ(g.numIndices, 12u);
        EXPECT_EQ(mesh->layout.getStride(), 16);
        EXPECT_TRUE(mesh->layout.has(bgfx::Attrib::Color0));
        // The copies hold exactly the vertices and indices.
        ASSERT_NE(g.vertices, nullptr);
        ASSERT_NE(g.indices, nullptr);
        // Compared with the bytes given to the writer, not with the other round, so an error
        // common to both forms would be noticed too.
        EXPECT_EQ(memcmp(g.vertices, vertexBytes.data(), vertexBytes.size()), 0);
        EXPECT_EQ(memcmp(g.indices, indices.data(), indices.size() * 2), 0);
        EXPECT_FLOAT_EQ(g.sphere.radius, 0.75f);
        ASSERT_EQ(g.primitives.size(), 1u);
        EXPECT_EQ(g.primitives[0].numIndices, 12u);
        EXPECT_EQ(g.primitives[0].numVertices, 8u);
        // Taken before the release, so this record has the creations and the next one has the
        // destructions.
        auto f = frame();
        const auto vbs = commands(*f, bgfx::ResourceCommand::CreateVertexBuffer);
        const auto ibs = commands(*f, bgfx::ResourceCommand::CreateIndexBuffer);
        ASSERT_EQ(vbs.size(), 1u);
        ASSERT_EQ(ibs.size(), 1u);
        // The renderer must receive the same decoded bytes as the copies, and no more than those.
        ASSERT_EQ(vbs[0]->mem->size, vertexBytes.size());
        EXPECT_EQ(memcmp(vbs[0]->mem->data, vertexBytes.data(), vertexBytes.size()), 0);
        ASSERT_EQ(ibs[0]->mem->size, indices.size() * 2);
        EXPECT_EQ(memcmp(ibs[0]->mem->data, indices.data(), indices.size() * 2), 0);
        releaseMesh(mesh);
        f = frame();
        EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyVertexBuffer).size(), 1u);
        EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyIndexBuffer).size(), 1u);
    }
    // Neither round may trace anything; the text is not cleared between them.
    EXPECT_EQ(traces, "");
}

// The format puts no order on a group's chunks: indices that come before their vertices are kept, and
// checked against the vertices when the primitives chunk closes the group.
TEST_F(MeshLoader, AnIndexChunkBeforeItsVertexChunkIsKept) {
    const std::vector<MeshWriter::Attribute> attrs = testfiles::positionColour();
    // indexBuffer says whether the indices survive the check at the end of the group. An empty
    // trace means that nothing may be traced.
    struct Case {
        const char* what;
        MeshWriter file;
        bool indexBuffer;
        const char* trace;
    };
    std::vector<Case> cases;
    {
        MeshWriter w;
        w.indices(indices).vertices(16, attrs, vertexBytes).primitives(12, 8);
        cases.push_back({"plain", w, true, ""});
    }
    {
        MeshWriter w;
        w.compressedIndices(indices, 8).compressedVertices(16, attrs, vertexBytes).primitives(12, 8);
        cases.push_back({"compressed", w, true, ""});
    }
    {
        // One index too far, seen only once the vertices are known.
        std::vector<uint16_t> past = indices;
        // Eight vertices allow indices 0 to 7, so 8 is the smallest value that must be refused.
        past.back() = 8;
        MeshWriter w;
        w.indices(past).vertices(16, attrs, vertexBytes).primitives(12, 8);
        cases.push_back({"an index past the vertices that follow", w, false, "reaches past the group's 8"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        traces.clear();
        MeshData* mesh = load(c.file.bytes, true);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->groups.size(), 1u);
        const MeshGroup& g = mesh->groups[0];
        EXPECT_TRUE(bgfx::isValid(g.vertexBuffer));
        EXPECT_EQ(g.numVertices, 8);
        EXPECT_EQ(bgfx::isValid(g.indexBuffer), c.indexBuffer);
        // Refused indices leave the count at 0 and no copy, yet the group still closes and keeps
        // its vertices.
        EXPECT_EQ(g.numIndices, c.indexBuffer ? 12u : 0u);
        auto f = frame();
        const auto ibs = commands(*f, bgfx::ResourceCommand::CreateIndexBuffer);
        if (c.indexBuffer) {
            ASSERT_NE(g.indices, nullptr);
            EXPECT_EQ(memcmp(g.indices, indices.data(), indices.size() * 2), 0);
            ASSERT_EQ(ibs.size(), 1u);
            ASSERT_EQ(ibs[0]->mem->size, indices.size() * 2);
            EXPECT_EQ(memcmp(ibs[0]->mem->data, indices.data(), indices.size() * 2), 0);
        } else {
            EXPECT_EQ(g.indices, nullptr);
            // The check comes before the buffer is made, so a refused index list never reaches the
            // renderer.
            EXPECT_TRUE(ibs.empty());
        }
        if (*c.trace == 0) {
            EXPECT_EQ(traces, "");
        } else {
            EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
        }
        releaseMesh(mesh);
        f = frame();
        // Once f is replaced the commands that ibs points to may be gone, so only the number of
        // them is used here: one creation needs one destruction, and none needs none.
        EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyIndexBuffer).size(), ibs.size());
    }
}

TEST_F(MeshLoader, GroupsAreClosedByPrimitiveChunksOnly) {
    // Vertex and index chunks without primitives: no group, and the buffers made are destroyed again.
    MeshWriter open;
    open.vertices(16, testfiles::positionColour(), vertexBytes).indices(indices);
    MeshData* mesh = load(open.bytes);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->groups.empty());
    auto f = frame();
    // Compared before releaseMesh, so the destruction has to come from the loader, which is the
    // last to know the buffers of a group that was never closed.
    EXPECT_EQ(commands(*f, bgfx::ResourceCommand::CreateVertexBuffer).size(),
              commands(*f, bgfx::ResourceCommand::DestroyVertexBuffer).size());
    releaseMesh(mesh);

    // A vertex chunk and two primitives chunks: the second group has no buffers, and releasing the mesh
    // destroys only the first group's.
    MeshWriter two;
    two.vertices(16, testfiles::positionColour(), vertexBytes).primitives(0, 8).primitives(0, 0);
    mesh = load(two.bytes);
    ASSERT_EQ(mesh->groups.size(), 2u);
    EXPECT_TRUE(bgfx::isValid(mesh->groups[0].vertexBuffer));
    EXPECT_FALSE(bgfx::isValid(mesh->groups[0].indexBuffer));
    EXPECT_FALSE(bgfx::isValid(mesh->groups[1].vertexBuffer));
    EXPECT_FALSE(bgfx::isValid(mesh->groups[1].indexBuffer));
    EXPECT_EQ(mesh->groups[0].vertices, nullptr); // no copies asked for
    // Puts the creations in a record of their own, so the next one shows just what the release
    // does.
    frame();
    releaseMesh(mesh);
    f = frame();
    EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyVertexBuffer).size(), 1u);
    // Neither group had an index buffer, so the release must not try to destroy one.
    EXPECT_EQ(commands(*f, bgfx::ResourceCommand::DestroyIndexBuffer).size(), 0u);
    // Releasing null is allowed and does nothing.
    releaseMesh(nullptr);
}

TEST_F(MeshLoader, UnknownTagsAreTracedAndReadPastFourBytesAtATime) {
    MeshWriter w;
    // Exactly one tag long, so after skipping it the loader stands at the first real chunk. An
    // unknown tag carries no length the loader could use, which is why it can only move on by four
    // bytes and try again.
    w.u32(0x21444142); // "BAD!"
    const MeshWriter rest = plain();
    w.raw(rest.bytes.data(), rest.bytes.size());
    MeshData* mesh = load(w.bytes);
    ASSERT_EQ(mesh->groups.size(), 1u);
    EXPECT_TRUE(bgfx::isValid(mesh->groups[0].indexBuffer));
    // The message gives the tag in hexadecimal and its offset in the file.
    EXPECT_NE(traces.find("21444142 at 0"), std::string::npos) << traces;
    releaseMesh(mesh);
}

// A chunk with bad contents but a known size is passed over, and the group still closes at its
// primitives chunk. A chunk whose data runs past the end of the file stops the reading, so no
// group is closed after it. In both cases a mesh comes back, and the message says what was wrong.
TEST_F(MeshLoader, CorruptFilesAreRefusedCleanly) {
    using Attr = MeshWriter::Attribute;
    const std::vector<Attr> attrs = testfiles::positionColour();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t groups;     // groups in the mesh
        bool vertexBuffer; // the first group has a vertex buffer
        bool indexBuffer;  // and an index buffer
        const char* trace; // part of the trace
    };
    // Copies the bytes out, so a chain of calls on a temporary writer can be used within one
    // expression.
    auto bytesOf = [](const MeshWriter& w) { return w.bytes; };
    // Works on its own copy and drops n bytes from the end; n must not be more than the size.
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    std::vector<Case> cases;
    cases.push_back({"vertex data cut short", cut(bytesOf(MeshWriter().vertices(16, attrs, vertexBytes)), 5),
                     0, false, false, "cut short"});
    // From the end backwards this removes the vertex data, the 2-byte vertex count and 7 of the
    // last attribute's 9 bytes, so the file stops inside that attribute.
    cases.push_back({"cut inside the layout",
                     cut(bytesOf(MeshWriter().vertices(16, attrs, vertexBytes)), vertexBytes.size() + 2 + 7),
                     0, false, false, "cut short"});
    // The two floats give 8 bytes of the 104 that the bounds take.
    cases.push_back({"cut inside the bounds", bytesOf(MeshWriter().u32(MeshWriter::kVB).f32(1).f32(2)), 0,
                     false, false, "cut short"});
    {
        // Vertices and indices are whole here, but the group is not closed without its primitives,
        // so the loader has to destroy the buffers it made.
        MeshWriter w = plain();
        cases.push_back({"primitives cut short", cut(w.bytes, 3), 0, false, false, "cut short"});
    }
    {
        // Compressed vertices of stride 6 (meshoptimizer takes multiples of 4 only): refused and passed
        // over; the indices then reach past a group without vertices; the group still closes.
        std::vector<uint8_t> six(6 * 4, 1);
        MeshWriter w;
        w.u32(MeshWriter::kVBC)
            .bounds()
            .layout(6, {{0, 0x0001, 3, 0x0003, 0}})
            .u16(4)
            .u32(uint32_t(six.size()));
        w.raw(six.data(), six.size()).indices({0, 1, 2}).primitives(3, 4);
        cases.push_back({"compressed stride not a multiple of 4", w.bytes, 1, false, false, "multiple of 4"});
    }
    {
        // 260 is a multiple of 4, so the rule of the previous case is met and the upper limit
        // alone refuses it.
        std::vector<uint8_t> wide(260 * 2, 1);
        MeshWriter w;
        w.u32(MeshWriter::kVBC)
            .bounds()
            .layout(260, {{0, 0x0001, 3, 0x0004, 0}})
            .u16(2)
            .u32(uint32_t(wide.size()));
        w.raw(wide.data(), wide.size()).primitives(0, 2);
        cases.push_back({"compressed stride above 256", w.bytes, 1, false, false, "at most 256"});
    }
    {
        MeshWriter w;
        // The second attribute starts at byte 14 of a 16-byte vertex, where its 4 components do
        // not fit.
        w.vertices(16, {{0, 0x0001, 3, 0x0004, 0}, {14, 0x0005, 4, 0x0001, 1}}, vertexBytes).primitives(0, 8);
        cases.push_back({"attribute past the stride", w.bytes, 1, false, false, "does not fit its stride"});
    }
    {
        MeshWriter w;
        // Five vertices of no bytes take no data, so the primitives chunk follows the count
        // directly.
        w.u32(MeshWriter::kVB).bounds().layout(0, {}).u16(5).primitives(0, 0);
        cases.push_back({"stride 0", w.bytes, 1, false, false, "does not fit its stride"});
    }
    {
        MeshWriter w;
        w.vertices(16, attrs, vertexBytes);
        // A count of 4 and a size of 8, followed by exactly 8 bytes. The size is honest, so the
        // loader can step over the chunk and reach the primitives.
        w.u32(MeshWriter::kIBC).u32(4).u32(8).u32(0).u32(0).primitives(4, 8);
        cases.push_back(
            {"compressed index count not whole triangles", w.bytes, 1, true, false, "whole triangles"});
    }
    {
        MeshWriter w;
        // Twice this count is 8589934590 bytes, more than 32 bits can hold, so the size must not
        // be computed in 32 bits or reserved before it is compared with what the file has left.
        w.vertices(16, attrs, vertexBytes).u32(MeshWriter::kIB).u32(0xffffffffu).u32(0).primitives(0, 8);
        cases.push_back({"huge plain index count", w.bytes, 0, false, false, "cut short"});
    }
    {
        MeshWriter w;
        // 0xfffffff0 is divisible by 3, so it gets past the whole-triangle rule and has to be
        // stopped by the limit on the count. The 20 bytes are really there, so the group closes
        // with its vertices.
        w.vertices(16, attrs, vertexBytes).u32(MeshWriter::kIBC).u32(0xfffffff0u).u32(20);
        std::vector<uint8_t> junk(20, 0);
        w.raw(junk.data(), junk.size()).primitives(0, 8);
        cases.push_back({"huge compressed index count", w.bytes, 1, true, false, "exceeds"});
    }
    {
        MeshWriter w;
        // Here the count is fine and the stated size is not: nothing follows it, so there is no
        // next chunk to go on to.
        w.vertices(16, attrs, vertexBytes).u32(MeshWriter::kIBC).u32(3).u32(0xffffffffu);
        cases.push_back({"huge compressed size", w.bytes, 0, false, false, "cut short"});
    }
    {
        MeshWriter w;
        // 65535 vertices of 256 bytes would take 16776960 bytes, and 4 follow.
        w.u32(MeshWriter::kVB).bounds().layout(256, {{0, 0x0001, 3, 0x0004, 0}}).u16(65535).u32(0);
        cases.push_back({"huge vertex count", w.bytes, 0, false, false, "cut short"});
    }
    {
        MeshWriter w;
        w.vertices(16, attrs, vertexBytes).indices({0, 1, 8}).primitives(3, 8);
        cases.push_back({"index past the vertices", w.bytes, 1, true, false, "reaches past"});
    }
    {
        MeshWriter w;
        w.compressedVertices(16, attrs, vertexBytes);
        // Both edits come before the indices are added, since this one counts back from the end of
        // the vertex chunk.
        w.bytes[w.bytes.size() - 20] ^= 0xff;        // inside the encoded data
        // 4 bytes of tag, 104 of bounds, 3 and two times 9 of layout, 2 of count and 4 of size put
        // the encoded data at offset 135. The sum has to follow any change to the chunk's header
        // or to the number of attributes.
        w.bytes[4 + 104 + 3 + 2 * 9 + 2 + 4] = 0x00; // the encoding's header byte
        w.indices(indices).primitives(12, 8);
        cases.push_back({"vertices that do not decode", w.bytes, 1, false, false, "do not decode"});
    }
    {
        MeshWriter w;
        w.vertices(16, attrs, vertexBytes);
        // Taken before the chunk is added, while the size is still the offset at which the chunk
        // will start.
        const size_t header = w.bytes.size() + 12; // after the tag, the count and the size
        w.compressedIndices(indices, 8);
        w.bytes[header] = 0x00; // the index encoding's header byte
        w.primitives(12, 8);
        cases.push_back({"indices that do not decode", w.bytes, 1, true, false, "do not decode"});
    }
    {
        MeshWriter w;
        // The first vertex chunk stays in use and the second is passed over, so the group ends up
        // complete, with the message as the only sign.
        w.vertices(16, attrs, vertexBytes)
            .vertices(16, attrs, vertexBytes)
            .indices(indices)
            .primitives(12, 8);
        cases.push_back(
            {"a second vertex chunk in one group", w.bytes, 1, true, true, "already has its vertices"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        traces.clear();
        MeshData* mesh = load(c.bytes);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->groups.size(), c.groups);
        if (!mesh->groups.empty()) {
            // The flags describe the first group, which is the only one in these files that have
            // any.
            EXPECT_EQ(bgfx::isValid(mesh->groups[0].vertexBuffer), c.vertexBuffer);
            EXPECT_EQ(bgfx::isValid(mesh->groups[0].indexBuffer), c.indexBuffer);
        }
        EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
        // Released before the frame is ended, so creations and destructions fall into one record
        // and their counts can be compared directly.
        releaseMesh(mesh);
        // Whatever was made is destroyed again by the release or by the loader itself.
        auto f = frame();
        EXPECT_EQ(commands(*f, bgfx::ResourceCommand::CreateVertexBuffer).size(),
                  commands(*f, bgfx::ResourceCommand::DestroyVertexBuffer).size());
        EXPECT_EQ(commands(*f, bgfx::ResourceCommand::CreateIndexBuffer).size(),
                  commands(*f, bgfx::ResourceCommand::DestroyIndexBuffer).size());
    }
}

TEST_F(MeshLoader, MutatedFilesNeverCrash) {
    // Bytes of valid files changed at random places (fixed seed): whatever they come to, loading ends
    // with a mesh, and the sanitizer build sees no bad access.
    std::mt19937 random(1234);
    for (const MeshWriter& base : {plain(), compressed()}) {
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = base.bytes;
            // Between 1 and 6 bytes are replaced; two changes may hit the same place.
            const int changes = 1 + int(random() % 6);
            for (int i = 0; i < changes; ++i) {
                bytes[random() % bytes.size()] = uint8_t(random());
            }
            // About one file in four is also cut, to anything from no bytes at all to one byte
            // short of its length.
            if (random() % 4 == 0) {
                bytes.resize(random() % bytes.size());
            }
            traces.clear();
            // Even rounds keep copies, so their indices can be checked below; odd rounds take the
            // path without them.
            MeshData* mesh = load(bytes, round % 2 == 0);
            ASSERT_NE(mesh, nullptr);
            for (const MeshGroup& g : mesh->groups) {
                if (bgfx::isValid(g.indexBuffer) && g.indices != nullptr) {
                    for (uint32_t i = 0; i < g.numIndices; ++i) {
                        // The rule the loader must keep whatever the file says: an index buffer
                        // exists only if each of its indices names a vertex of the group.
                        ASSERT_LT(g.indices[i], g.numVertices);
                    }
                }
            }
            releaseMesh(mesh);
            // Ends the frame after each release, so the commands of 300 loads do not pile up in
            // one frame.
            bgfx::frame();
        }
    }
}

TEST_F(MeshLoader, SubmitKeepsTransformAndStateAcrossGroupsAndPasses) {
    MeshWriter w;
    w.vertices(16, testfiles::positionColour(), vertexBytes).indices(indices).primitives(12, 8);
    // A second group drawn from its vertices alone, to show whether the first group's index buffer
    // is left bound.
    w.vertices(16, testfiles::positionColour(), vertexBytes).primitives(0, 8); // no index buffer
    MeshData* mesh = load(w.bytes);
    ASSERT_EQ(mesh->groups.size(), 2u);
    const uint8_t stub[4] = {'N', 'O', 'O', 'P'};
    // Any bytes make a shader for the Noop renderer. The final true hands the shaders to the
    // program, so destroying the program at the end is enough.
    const bgfx::ProgramHandle program = bgfx::createProgram(bgfx::createShader(bgfx::copy(stub, 4)),
                                                            bgfx::createShader(bgfx::copy(stub, 4)), true);
    // A scale by 2, so its first element tells it apart from an identity matrix.
    const float mtx[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    submitMesh(mesh, 3, program, mtx);
    auto f = frame();
    ASSERT_EQ(f->draws.size(), 2u);
    for (const bgfx::Draw& d : f->draws) {
        EXPECT_EQ(d.view, 3);
        // No state was passed to submitMesh, so this is its default, and the second group must
        // still have it after the first has been drawn.
        EXPECT_EQ(d.state, UINT64_C(0x010000600000001f));
        // The matrix list has an entry at 0 before any transform is set, so the one set here gets
        // index 1 and its floats start at 16. Both draws share it.
        EXPECT_EQ(d.transform, 1u);
        EXPECT_EQ(f->matrices[d.transform * 16], 2.0f);
    }
    EXPECT_TRUE(f->draws[0].indexed);
    EXPECT_EQ(f->draws[0].numIndices, 12u);
    EXPECT_FALSE(f->draws[1].indexed); // the index buffer was discarded after the first group
    EXPECT_EQ(f->draws[1].numVertices, 8u);

    // Two passes: each draws both groups with its own view, program, state and textures, one transform.
    const bgfx::UniformHandle sampler = bgfx::createUniform("s_albedo", bgfx::UniformType::Sampler);
    const bgfx::TextureHandle tex = bgfx::createTexture2D(1, 1, false, 1, bgfx::TextureFormat::RGBA8);
    MeshPassState passes[2] = {};
    passes[0].state = BGFX_STATE_WRITE_RGB;
    passes[0].program = program;
    passes[0].viewId = 1;
    passes[0].numTextures = 1;
    // Sampler flags, sampler, texture and stage. Stage 2 is used so that a loader that ignored the
    // field and took the array position, 0, would be noticed.
    passes[0].textures[0] = {BGFX_SAMPLER_POINT, sampler, tex, 2};
    passes[1].state = BGFX_STATE_WRITE_Z;
    passes[1].program = program;
    passes[1].viewId = 2;
    // The second pass has no textures, so stage 2 must be empty again in its draws.
    passes[1].numTextures = 0;
    const MeshPassState* list[2] = {&passes[0], &passes[1]};
    submitMeshPasses(mesh, list, 2, mtx, 1);
    f = frame();
    ASSERT_EQ(f->draws.size(), 4u);
    EXPECT_EQ(f->matrices.size(), 2u * 16); // set once
    for (size_t i = 0; i < 4; ++i) {
        const bgfx::Draw& d = f->draws[i];
        // The passes form the outer loop: draws 0 and 1 are the two groups in the first pass,
        // draws 2 and 3 the same groups in the second.
        const bool first = i < 2;
        EXPECT_EQ(d.view, first ? 1 : 2);
        EXPECT_EQ(d.state, first ? BGFX_STATE_WRITE_RGB : BGFX_STATE_WRITE_Z);
        EXPECT_EQ(d.transform, 1u);
        // UINT16_MAX is an unset handle, so a texture carried over from the first pass would show
        // here.
        EXPECT_EQ(d.textures[2].handle, first ? tex.idx : UINT16_MAX);
    }
    EXPECT_EQ(f->draws[0].textures[2].flags, BGFX_SAMPLER_POINT);
    // The mesh does not own the program, sampler or texture used in its passes, so those are
    // destroyed separately.
    releaseMesh(mesh);
    bgfx::destroy(program);
    bgfx::destroy(sampler);
    bgfx::destroy(tex);
}

TEST_F(MeshLoader, FileFormsNeedTheFramework) {
    // Without the framework's shared reader the file forms fail instead of reading anything.
    EXPECT_EQ(loadMeshFile("mesh.bin"), nullptr);
    // Making and destroying a pass state needs no reader, so this pair works without the
    // framework.
    MeshPassState* pass = createMeshPassState();
    ASSERT_NE(pass, nullptr);
    destroyMeshPassState(pass);
}

} // namespace
