// The OpenGL 3.3 core renderer: runs a recorded frame's resource commands and draws, view by view.
// Everything here runs on the render thread, where the GL context is current.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "bgfx/frame_record.h"
#include "bgfx/gl_context.h"
#include "bgfx/presenter.h"
#include "bgfx/renderer.h"

namespace bgfx {

namespace {

// Indexed by Attrib, so the order must follow that enum. createProgram asks the linked program for
// each of these names, and bindLayout feeds whatever locations it finds, so a shader input under
// another name gets no data.
const char* const kAttribNames[Attrib::Count] = {
    "a_position",  "a_normal",    "a_tangent",   "a_bitangent", "a_color0",    "a_color1",
    "a_color2",    "a_color3",    "a_indices",   "a_weight",    "a_texcoord0", "a_texcoord1",
    "a_texcoord2", "a_texcoord3", "a_texcoord4", "a_texcoord5", "a_texcoord6", "a_texcoord7",
};

// Indexed by AttribType. The second entry is a packed format that holds four components in one
// 32-bit word, which is why bindLayout overrides the component count for it.
const GLenum kAttribTypes[AttribType::Count] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_INT_2_10_10_10_REV, GL_SHORT,
                                                GL_HALF_FLOAT, GL_FLOAT};

// Indexed by one 4-bit blend factor from the draw state. The two entries at the end pad the table
// to 16, so a nibble of 14 or 15 still reads inside it. Example: 5 gives GL_SRC_ALPHA and 6 gives
// GL_ONE_MINUS_SRC_ALPHA.
const GLenum kBlendFactors[] = {
    0, // unused
    GL_ZERO,
    GL_ONE,
    GL_SRC_COLOR,
    GL_ONE_MINUS_SRC_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_DST_COLOR,
    GL_ONE_MINUS_DST_COLOR,
    GL_SRC_ALPHA_SATURATE,
    GL_CONSTANT_COLOR,
    GL_ONE_MINUS_CONSTANT_COLOR,
    GL_ZERO,
    GL_ZERO,
};

// Indexed by a 3-bit equation code. Codes 5 to 7 fall back to GL_FUNC_ADD, so applyState can mask
// with 7 and index without a range check.
const GLenum kBlendEquations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT,
                                  GL_MIN,      GL_MAX,           GL_FUNC_ADD,
                                  GL_FUNC_ADD, GL_FUNC_ADD};

// Shared by the depth test and the stencil test. Entry 0 stands for a test that is not set and
// passes; the entries after GL_NEVER pad the table to 16.
const GLenum kCompare[] = {GL_ALWAYS,   GL_LESS,   GL_LEQUAL, GL_EQUAL,  GL_GEQUAL, GL_GREATER,
                           GL_NOTEQUAL, GL_NEVER,  GL_ALWAYS, GL_ALWAYS, GL_ALWAYS, GL_ALWAYS,
                           GL_ALWAYS,   GL_ALWAYS, GL_ALWAYS, GL_ALWAYS};

// Indexed by a stencil operation code. Note that 0 is GL_ZERO and not GL_KEEP, so a stencil word
// that leaves its operation bits clear erases the stencil value. Codes 8 to 15 keep it.
const GLenum kStencilOps[] = {GL_ZERO, GL_KEEP,   GL_REPLACE, GL_INCR_WRAP, GL_INCR, GL_DECR_WRAP,
                              GL_DECR, GL_INVERT, GL_KEEP,    GL_KEEP,      GL_KEEP, GL_KEEP,
                              GL_KEEP, GL_KEEP,   GL_KEEP,    GL_KEEP};

// Indexed by the primitive bits of the draw state. Code 0 is a triangle list, so a state that
// names no primitive type draws triangles.
const GLenum kPrimitives[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES,     GL_LINE_STRIP,
                              GL_POINTS,    GL_TRIANGLES,      GL_TRIANGLES, GL_TRIANGLES};

// How one texture format is stored by GL and how its texels lie in memory. bytesPerPixel must
// agree with the format and type pair: it turns a pitch into texels and checks that the supplied
// data is large enough.
struct TextureFormatGl {
    GLenum internal, format, type;
    uint32_t bytesPerPixel;
};

// Indexed by TextureFormat, in the enum's order. The first two formats share the same GL storage
// and differ just in the byte order of uploaded data, which GL swaps while it copies.
const TextureFormatGl kTextureFormats[TextureFormat::Count] = {
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4},
};

// One slot of the texture table; an id of 0 marks it empty. The size kept here is also the size of
// a render target: beginView reads it from a frame buffer's first attachment.
struct TextureGl {
    GLuint id = 0;
    GLenum target = GL_TEXTURE_2D;
    uint16_t width = 0, height = 0, depth = 1;
    TextureFormat::Enum format = TextureFormat::Count;
    BackbufferRatio::Enum ratio = BackbufferRatio::Count; // Count: a fixed size
    bool hasMips = false;
    uint32_t ownSampler = 0;              // sampler bits of the creation flags
    uint32_t appliedSampler = UINT32_MAX; // what the GL texture is set to
};

// The CPU copy of one application uniform. Programs hold their own uniform values in GL, so the
// value stays here and is uploaded to each program that uses it when that program next draws.
struct UniformGl {
    bool alive = false;
    UniformType::Enum type = UniformType::Vec4;
    uint16_t num = 1;
    std::string name;
    std::vector<float> value;
    uint64_t serial = 0; // bumped at each change; 0: never set
};

// One active uniform of a linked program, tied to its source: either an index into the uniform
// table or a predefined value. Its uploaded serial is compared with the uniform's serial to skip
// values this program already has.
struct ProgramUniform {
    GLint location;
    uint16_t uniform; // UINT16_MAX: no uniform of that name (yet)
    GLint size;
    std::string name;
    uint64_t uploaded; // serial of the value last given to GL
    int predefined;    // a Predefined value, or -1 for the application's own uniforms
};

// Uniforms the renderer fills itself for every draw, from the view and the draw's transform.
enum Predefined {
    PredefinedViewRect,
    PredefinedViewTexel,
    PredefinedView,
    PredefinedInvView,
    PredefinedProj,
    PredefinedInvProj,
    PredefinedViewProj,
    PredefinedInvViewProj,
    PredefinedModel,
    PredefinedModelView,
    PredefinedModelViewProj,
    PredefinedAlphaRef,
    PredefinedCount
};

// In the order of Predefined, since predefinedOf returns the position in this table as the enum
// value. Add a name and its enum value at the same place.
const char* const kPredefinedNames[PredefinedCount] = {
    "u_viewRect", "u_viewTexel",   "u_view",  "u_invView",   "u_proj",          "u_invProj",
    "u_viewProj", "u_invViewProj", "u_model", "u_modelView", "u_modelViewProj", "u_alphaRef4",
};

// Linear search, run once per active uniform when a program is linked. The result is stored in
// ProgramUniform, so drawing compares no strings for predefined uniforms.
int predefinedOf(const std::string& name) {
    for (int i = 0; i < PredefinedCount; ++i) {
        if (name == kPredefinedNames[i]) {
            return i;
        }
    }
    return -1;
}

// 4x4 matrices as the layer passes them (16 floats; the shader reads them column by column).
// mtxMul gives the matrix that applies a, then b.
void mtxMul(float* out, const float* a, const float* b) {
    // The product is built in a local array so that out may be the same memory as a or b.
    float r[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                           a[i * 4 + 2] * b[2 * 4 + j] + a[i * 4 + 3] * b[3 * 4 + j];
        }
    }
    memcpy(out, r, sizeof(r));
}

// The inverse by cofactors; a singular matrix gives the identity.
void mtxInverse(float* out, const float* m) {
    // The signed cofactors, already transposed, so dividing by the determinant is all that
    // remains. Collecting them here first also lets out be the same memory as m.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The determinant comes from expanding along the first four floats of m, reusing the cofactors
    // above.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Without this test a matrix of zeros, such as a view that was given no projection, would send
    // infinities or NaN to the shader.
    if (det == 0.0f || !std::isfinite(det)) {
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        memcpy(out, kIdentity, sizeof(inv));
        return;
    }
    for (int i = 0; i < 16; ++i) {
        out[i] = inv[i] / det;
    }
}

// One slot of the frame buffer table. The attachments are texture handles, not GL names, so
// beginView can look up the current size of the first one even after a ratio texture was resized.
struct FrameBufferGl {
    GLuint fbo = 0;
    uint8_t num = 0;
    uint16_t attachments[BGFX_CONFIG_MAX_FRAME_BUFFER_ATTACHMENTS] = {};
    bool complete = false;
};

// A static vertex or index buffer. An id of 0 means empty or destroyed, and drawOne skips a draw
// that needs such a buffer.
struct BufferGl {
    GLuint id = 0;
    uint32_t size = 0;
};

// A linked program with the locations found at link time. The starting resolvedVersion of
// UINT64_MAX differs from the renderer's version counter, which starts at 0, so the first draw
// matches the uniform names.
struct ProgramGl {
    GLuint id = 0;
    GLint attribLocation[Attrib::Count];
    std::vector<ProgramUniform> uniforms;
    uint64_t resolvedVersion = UINT64_MAX; // uniform table version the names were matched against
};

// A compiled shader stage. The id stays 0 when compiling failed, and createProgram then refuses to
// link with it.
struct ShaderGl {
    GLuint id = 0;
};

// Takes one axis's wrap bits, already shifted down. A value of 0 means repeat, the same as GL's
// own default.
GLint wrapMode(uint32_t bits) {
    switch (bits) {
    case 1:
        return GL_MIRRORED_REPEAT;
    case 2:
        return GL_CLAMP_TO_EDGE;
    case 3:
        return GL_CLAMP_TO_BORDER;
    default:
        return GL_REPEAT;
    }
}

// Replays recorded frames in GL. Resources live in tables indexed by handle, and the cached GL
// bindings and state near the end of the class let draws skip redundant calls. Code that binds or
// changes something behind such a cache must update or reset it, or a later draw will wrongly skip
// its own call.
class RendererGL final : public RendererContextI {
public:
    // The tables get their full size here and do not grow, so a handle is a direct index and must
    // be below its table's limit. GL calls start at once, so the context has to be current before
    // construction.
    RendererGL(std::unique_ptr<GlContext> context, const Init& init)
        : m_context(std::move(context)), m_textures(BGFX_CONFIG_MAX_TEXTURES),
          m_shaders(BGFX_CONFIG_MAX_SHADERS), m_programs(BGFX_CONFIG_MAX_PROGRAMS),
          m_uniforms(BGFX_CONFIG_MAX_UNIFORMS), m_frameBuffers(BGFX_CONFIG_MAX_FRAME_BUFFERS),
          m_vertexBuffers(BGFX_CONFIG_MAX_VERTEX_BUFFERS), m_indexBuffers(BGFX_CONFIG_MAX_INDEX_BUFFERS) {
        // The core profile draws nothing without a vertex array object. One is enough, because
        // bindLayout rewrites its attribute pointers when the layout, program or buffer changes.
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        for (StreamSlot& slot : m_streams) {
            glGenBuffers(1, &slot.vb);
            glGenBuffers(1, &slot.ib);
        }
        // Rows are packed without padding in both directions. With GL's default alignment of 4, a
        // one-byte-per-pixel row of 641 texels would be taken as 644 bytes, which would skew R8
        // uploads and the stencil read-back.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        resize(init.resolution.width, init.resolution.height, init.resolution.reset);
    }

    ~RendererGL() override {
        if (surfaceAbandoned()) {
            // Moving the context out leaves m_context empty and returns before the deletes below,
            // so the GL objects are left to the abandoned context.
            keepAbandoned(std::move(m_context)); // its window or display is gone: no GL call may reach it
            return;
        }
        // Called by hand because the presenter member is destroyed after this body, when the
        // context has already been released and its GL objects could no longer be deleted.
        m_presenter.destroyObjects();
        for (FrameBufferGl& fb : m_frameBuffers) {
            if (fb.fbo != 0) {
                glDeleteFramebuffers(1, &fb.fbo);
            }
        }
        for (std::vector<BufferGl>* buffers : {&m_vertexBuffers, &m_indexBuffers}) {
            for (BufferGl& b : *buffers) {
                if (b.id != 0) {
                    glDeleteBuffers(1, &b.id);
                }
            }
        }
        for (TextureGl& t : m_textures) {
            if (t.id != 0) {
                glDeleteTextures(1, &t.id);
            }
        }
        for (ProgramGl& p : m_programs) {
            if (p.id != 0) {
                glDeleteProgram(p.id);
            }
        }
        for (ShaderGl& s : m_shaders) {
            if (s.id != 0) {
                glDeleteShader(s.id);
            }
        }
        destroyBackBuffer();
        for (StreamSlot& slot : m_streams) {
            glDeleteBuffers(1, &slot.vb);
            glDeleteBuffers(1, &slot.ib);
            if (slot.fence != nullptr) {
                glDeleteSync(slot.fence);
            }
        }
        glDeleteVertexArrays(1, &m_vao);
        // Released last, since each delete above needs the context to be current.
        m_context.reset();
    }

    // Tells createRendererGL whether the back buffer set up by the constructor can be drawn into.
    bool valid() const { return m_backBufferOk; }

    RendererType::Enum getRendererType() const override { return RendererType::OpenGL; }

    // Plays back one frame in a fixed order: wait for the stream slot, resize, run the pre
    // commands, upload transient data, draw the views, run the post commands, overlay, read back,
    // swap. Each step relies on the earlier ones, for example new textures must exist before the
    // draws that sample them.
    void submit(const Frame& frame) override {
        if (!m_presenter.begin(frame)) {
            return; // the surface is gone, or the frame is the picture already on screen
        }
        // Two frames in flight at most: this frame's transient buffers were last used two frames ago.
        m_stream = (m_stream + 1) % 2;
        StreamSlot& slot = m_streams[m_stream];
        if (slot.fence != nullptr) {
            // The slot's buffers are about to be overwritten, so the GPU should be finished with
            // the draws that read them. The flush bit makes sure the fence itself has been
            // submitted, and the timeout is in nanoseconds: 1000000000 is one second.
            glClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
            glDeleteSync(slot.fence);
            slot.fence = nullptr;
        }
        // Comes before the pre commands, so that a texture sized by a back-buffer ratio and
        // created in this same frame takes the new size.
        if (frame.width != m_width || frame.height != m_height || frame.resetFlags != m_resetFlags) {
            resize(frame.width, frame.height, frame.resetFlags);
        }
        for (const ResourceCommand& cmd : frame.pre) {
            run(cmd);
        }
        uploadTransient(frame);
        // Forces the first draw to set the whole state, whatever was done to GL since the last
        // draw of the previous frame.
        m_stateValid = false;
        glPolygonMode(GL_FRONT_AND_BACK, (frame.debug & BGFX_DEBUG_WIREFRAME) ? GL_LINE : GL_FILL);
        drawViews(frame);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        // These run after the draws, so a resource destroyed here was still usable by this frame's
        // views.
        for (const ResourceCommand& cmd : frame.post) {
            run(cmd);
        }
        m_presenter.overlay(frame, backBuffer(), m_width, m_height);
        // Both read-backs must come before the swap, after which the contents of a window's back
        // buffer are undefined.
        if (!frame.screenShotPath.empty()) {
            writeScreenShot(frame.screenShotPath);
        }
        if (frame.resetFlags & BGFX_RESET_CAPTURE) {
            capture(frame.number);
        }
        m_context->swap();
        // Signals once the GPU has finished what was issued for this frame; submit waits on it
        // when this slot's turn comes again, two submitted frames later.
        slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // Pushes the fence to the GPU now, so it can signal even if no further GL call follows for
        // a while.
        glFlush();
        m_presenter.end(frame, m_width, m_height);
    }

private:
    // --- Back buffer ---------------------------------------------------------------------------------------

    void destroyBackBuffer() {
        // The frame buffer and its two renderbuffers are created together, so m_fbo alone tells
        // whether there is anything to delete. A windowed context has none of them.
        if (m_fbo != 0) {
            glDeleteFramebuffers(1, &m_fbo);
            glDeleteRenderbuffers(2, m_rbo);
            m_fbo = 0;
        }
    }

    void resize(uint32_t width, uint32_t height, uint32_t flags) {
        // At least 1 by 1: a renderbuffer with a zero side would leave the offscreen frame buffer
        // incomplete.
        m_width = std::max<uint32_t>(width, 1);
        m_height = std::max<uint32_t>(height, 1);
        m_resetFlags = flags;
        m_context->setSwapInterval((flags & BGFX_RESET_VSYNC) ? 1 : 0);
        // Must follow the new m_width and m_height, which the ratio sizes are computed from, and
        // applies to windowed and headless contexts alike.
        resizeRatioTextures();
        // A window brings its own default frame buffer, number 0, so there is nothing to allocate.
        if (!m_context->headless()) {
            m_backBufferOk = true;
            return;
        }
        // Headless: colour and depth-stencil renderbuffers of the requested size stand in for the window.
        destroyBackBuffer();
        glGenFramebuffers(1, &m_fbo);
        glGenRenderbuffers(2, m_rbo);
        glBindRenderbuffer(GL_RENDERBUFFER, m_rbo[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(m_width), GLsizei(m_height));
        glBindRenderbuffer(GL_RENDERBUFFER, m_rbo[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(m_width), GLsizei(m_height));
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_rbo[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_rbo[1]);
        m_backBufferOk = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!m_backBufferOk) {
            BGFX_TRACE("OpenGL: the offscreen framebuffer (%ux%u) is incomplete.", m_width, m_height);
        }
    }

    // The GL name to bind for drawing to the screen. Ask for it anew after a resize instead of
    // keeping it, because a headless resize creates another frame buffer object.
    GLuint backBuffer() const { return m_context->headless() ? m_fbo : 0; }

    // Textures sized by a back-buffer ratio get storage of the new size; frame buffers keep them attached.
    void resizeRatioTextures() {
        for (TextureGl& tex : m_textures) {
            if (tex.id == 0 || tex.ratio == BackbufferRatio::Count) {
                continue;
            }
            uint16_t w, h;
            ratioSize(tex.ratio, m_width, m_height, w, h);
            // Respecifying the storage discards the contents, so a texture whose size does not
            // change is left untouched.
            if (w == tex.width && h == tex.height) {
                continue;
            }
            tex.width = w;
            tex.height = h;
            const TextureFormatGl& f = kTextureFormats[tex.format];
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, tex.id);
            // The texture keeps its GL name and just its level 0 storage is replaced, so the frame
            // buffers that refer to it need no rebuilding. The new contents are undefined until
            // something is drawn.
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(f.internal), w, h, 0, f.format, f.type, nullptr);
            // Unit 0 was rebound without going through drawOne. Forgetting the cached handle makes
            // the next draw bind its own texture there.
            m_boundTexture[0] = UINT16_MAX;
        }
    }

    // --- Resources -----------------------------------------------------------------------------------------

    void run(const ResourceCommand& cmd) {
        // Commands are applied in recorded order, so a shader must come before the program that
        // uses it and a texture before the frame buffer it is attached to.
        switch (cmd.kind) {
        case ResourceCommand::CreateShader:
            createShader(cmd);
            break;
        case ResourceCommand::CreateProgram:
            createProgram(cmd);
            break;
        case ResourceCommand::CreateUniform: {
            UniformGl& u = m_uniforms[cmd.handle];
            // Starts from a fresh value, so nothing is left of an earlier uniform with this
            // handle. Its serial of 0 means not set yet, and uploadUniforms uploads nothing until
            // a value arrives.
            u = UniformGl{};
            u.alive = true;
            u.type = cmd.uniformType;
            u.num = cmd.num;
            u.name = cmd.name;
            u.value.assign(size_t(uniformFloats(cmd.uniformType)) * cmd.num, 0.0f);
            // Makes each program match its uniform names again at its next draw, so a uniform
            // created after the program is still found.
            ++m_uniformVersion;
            break;
        }
        case ResourceCommand::CreateTexture:
            createTexture(cmd);
            break;
        case ResourceCommand::UpdateTexture:
            updateTexture(cmd);
            break;
        case ResourceCommand::DestroyShader:
            if (m_shaders[cmd.handle].id != 0) {
                glDeleteShader(m_shaders[cmd.handle].id);
            }
            m_shaders[cmd.handle] = ShaderGl{};
            break;
        case ResourceCommand::DestroyProgram:
            if (m_programs[cmd.handle].id != 0) {
                glDeleteProgram(m_programs[cmd.handle].id);
            }
            m_programs[cmd.handle] = ProgramGl{};
            // A later program may get the same handle. Without this, drawOne would take it for the
            // one in use and skip glUseProgram.
            if (m_currentProgram == cmd.handle) {
                m_currentProgram = UINT16_MAX;
            }
            break;
        case ResourceCommand::DestroyUniform:
            m_uniforms[cmd.handle] = UniformGl{};
            // Programs may still hold the index of this uniform; the new version makes them look
            // the name up again.
            ++m_uniformVersion;
            break;
        case ResourceCommand::DestroyTexture:
            if (m_textures[cmd.handle].id != 0) {
                glDeleteTextures(1, &m_textures[cmd.handle].id);
            }
            m_textures[cmd.handle] = TextureGl{};
            // GL unbinds a deleted texture from every unit: forget it, or a new texture given the same
            // handle would never be bound on those units.
            for (uint16_t& bound : m_boundTexture) {
                if (bound == cmd.handle) {
                    bound = UINT16_MAX;
                }
            }
            break;
        case ResourceCommand::CreateFrameBuffer:
            createFrameBuffer(cmd);
            break;
        case ResourceCommand::DestroyFrameBuffer:
            if (m_frameBuffers[cmd.handle].fbo != 0) {
                glDeleteFramebuffers(1, &m_frameBuffers[cmd.handle].fbo);
            }
            m_frameBuffers[cmd.handle] = FrameBufferGl{};
            break;
        case ResourceCommand::CreateVertexBuffer:
            createBuffer(m_vertexBuffers[cmd.handle], cmd);
            break;
        case ResourceCommand::CreateIndexBuffer:
            createBuffer(m_indexBuffers[cmd.handle], cmd);
            break;
        case ResourceCommand::DestroyVertexBuffer:
            destroyBuffer(m_vertexBuffers[cmd.handle]);
            break;
        case ResourceCommand::DestroyIndexBuffer:
            destroyBuffer(m_indexBuffers[cmd.handle]);
            break;
        }
    }

    // Static buffers are filled through the copy-write target, so no draw binding changes.
    void createBuffer(BufferGl& buffer, const ResourceCommand& cmd) {
        // A handle can be created again over an old buffer, so the old one goes first. With empty
        // data the slot then stays at id 0.
        destroyBuffer(buffer);
        if (cmd.mem == nullptr || cmd.mem->size == 0) {
            return;
        }
        glGenBuffers(1, &buffer.id);
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.id);
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(cmd.mem->size), cmd.mem->data, GL_STATIC_DRAW);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        buffer.size = cmd.mem->size;
    }

    void destroyBuffer(BufferGl& buffer) {
        if (buffer.id == 0) {
            return;
        }
        glDeleteBuffers(1, &buffer.id);
        // A deleted buffer is unbound from the vertex array: forget it, as for textures.
        if (m_boundVb == buffer.id) {
            // GL may give the freed name to the next buffer it creates. If the old name stayed
            // cached, bindLayout would take the new buffer for the bound one and leave the
            // attribute pointers unset.
            m_boundVb = 0;
            m_boundLayoutHash = 0;
            m_boundLayoutProgram = UINT16_MAX;
        }
        if (m_boundIb == buffer.id) {
            m_boundIb = 0;
        }
        buffer = BufferGl{};
    }

    // Builds the frame buffer from textures that already exist. The outcome is stored in complete,
    // which beginView checks before any of the view's draws run.
    void createFrameBuffer(const ResourceCommand& cmd) {
        FrameBufferGl& fb = m_frameBuffers[cmd.handle];
        if (fb.fbo != 0) {
            glDeleteFramebuffers(1, &fb.fbo);
        }
        fb = FrameBufferGl{};
        fb.num = cmd.numAttachments;
        std::copy(std::begin(cmd.attachments), std::end(cmd.attachments), std::begin(fb.attachments));
        glGenFramebuffers(1, &fb.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
        GLenum drawBuffers[BGFX_CONFIG_MAX_FRAME_BUFFER_ATTACHMENTS];
        GLsizei colours = 0;
        bool attached = true;
        for (uint8_t i = 0; i < fb.num; ++i) {
            const TextureGl& tex = m_textures[fb.attachments[i]];
            if (tex.id == 0 || tex.target != GL_TEXTURE_2D) {
                // The loop goes on after a missing or non-2D texture, but the frame buffer is
                // marked incomplete, even if GL would accept the attachments that remain.
                attached = false;
                continue;
            }
            GLenum point;
            if (tex.format == TextureFormat::D24S8) {
                point = GL_DEPTH_STENCIL_ATTACHMENT;
            } else {
                // Colour attachments are numbered on their own, so a depth texture leaves no gap.
                // Example: colour, D24S8, colour become colour 0, depth-stencil and colour 1.
                point = GLenum(GL_COLOR_ATTACHMENT0 + colours);
                drawBuffers[colours++] = point;
            }
            glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, tex.id, 0);
        }
        if (colours > 0) {
            glDrawBuffers(colours, drawBuffers);
        } else {
            // With depth alone, GL 3.3 would report the frame buffer incomplete while its draw and
            // read buffers still name a colour attachment that is not there.
            glDrawBuffer(GL_NONE);
            glReadBuffer(GL_NONE);
        }
        fb.complete = attached && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!fb.complete) {
            BGFX_TRACE("OpenGL: frame buffer %u is incomplete; its views draw nothing.", cmd.handle);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, backBuffer());
    }

    // Compiles one stage from a 4-byte header followed by GLSL text. On any failure the slot keeps
    // id 0, and createProgram reports it as missing.
    void createShader(const ResourceCommand& cmd) {
        ShaderGl& shader = m_shaders[cmd.handle];
        shader = ShaderGl{};
        const Memory* mem = cmd.mem;
        // The smallest accepted size is 5: four header bytes and at least one byte of source. The
        // size is tested first, so the header bytes are not read from a shorter block.
        if (mem == nullptr || mem->size < 5 || mem->data[1] != 'S' || mem->data[2] != 'H' ||
            (mem->data[0] != 'V' && mem->data[0] != 'F')) {
            BGFX_TRACE("OpenGL: shader %u is not GLSL with a VSH/FSH header.", cmd.handle);
            return;
        }
        const GLenum stage = mem->data[0] == 'V' ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
        const GLchar* source = reinterpret_cast<const GLchar*>(mem->data + 4);
        GLint length = GLint(mem->size - 4);
        // A source loaded with a terminating zero byte: the compiler gets the text without it.
        while (length > 0 && source[length - 1] == '\0') {
            --length;
        }
        GLuint id = glCreateShader(stage);
        // The length is passed explicitly because the text need not end in a zero byte.
        glShaderSource(id, 1, &source, &length);
        glCompileShader(id);
        GLint ok = 0;
        glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            glGetShaderInfoLog(id, sizeof(log), nullptr, log);
            BGFX_TRACE("OpenGL: shader %u does not compile: %s", cmd.handle, log);
            glDeleteShader(id);
            return;
        }
        shader.id = id;
    }

    // Links the stages, then records the attribute locations and active uniforms so that drawing
    // asks GL for no names. If a shader is missing or the link fails, the slot's id stays 0 and
    // drawOne skips its draws.
    void createProgram(const ResourceCommand& cmd) {
        ProgramGl& program = m_programs[cmd.handle];
        program = ProgramGl{};
        // No fragment shader (fsh UINT16_MAX): the vertex stage alone, for depth-only drawing.
        const GLuint vs = m_shaders[cmd.vsh].id;
        const GLuint fs = cmd.fsh != UINT16_MAX ? m_shaders[cmd.fsh].id : 0;
        if (vs == 0 || (cmd.fsh != UINT16_MAX && fs == 0)) {
            BGFX_TRACE("OpenGL: program %u has a missing shader.", cmd.handle);
            return;
        }
        GLuint id = glCreateProgram();
        glAttachShader(id, vs);
        if (fs != 0) {
            glAttachShader(id, fs);
        }
        glLinkProgram(id);
        // The linked program keeps its own executable. Detaching lets a shader be freed as soon as
        // its handle is destroyed, instead of living on as long as the program.
        glDetachShader(id, vs);
        if (fs != 0) {
            glDetachShader(id, fs);
        }
        GLint ok = 0;
        glGetProgramiv(id, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            glGetProgramInfoLog(id, sizeof(log), nullptr, log);
            BGFX_TRACE("OpenGL: program %u does not link: %s", cmd.handle, log);
            glDeleteProgram(id);
            return;
        }
        program.id = id;
        // An attribute the shader does not use gets location -1, and bindLayout passes over it.
        for (int a = 0; a < Attrib::Count; ++a) {
            program.attribLocation[a] = glGetAttribLocation(id, kAttribNames[a]);
        }
        GLint count = 0;
        glGetProgramiv(id, GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i) {
            char name[256];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(id, GLuint(i), sizeof(name), &length, &size, &type, name);
            std::string base(name, size_t(length));
            // GL reports an array by its first element. Example: u_model[0] becomes u_model, which
            // matches the name in the uniform table or in kPredefinedNames.
            if (const size_t bracket = base.find('['); bracket != std::string::npos) {
                base.resize(bracket);
            }
            const GLint location = glGetUniformLocation(id, name);
            // Members of a uniform block are active too but have no location, and cannot be set
            // with the glUniform calls, so they are left out.
            if (location >= 0) {
                program.uniforms.push_back(
                    ProgramUniform{location, UINT16_MAX, size, base, 0, predefinedOf(base)});
            }
        }
    }

    void createTexture(const ResourceCommand& cmd) {
        TextureGl& tex = m_textures[cmd.handle];
        if (tex.id != 0) {
            glDeleteTextures(1, &tex.id);
        }
        tex = TextureGl{};
        const TextureFormatGl& f = kTextureFormats[cmd.format];
        tex.width = cmd.width;
        tex.height = cmd.height;
        // Depth counts for 3D textures and is 1 otherwise, so that the size calculation and the
        // mip loop below can treat the other kinds the same way.
        tex.depth = cmd.textureKind == ResourceCommand::Texture3D ? cmd.depth : 1;
        tex.format = cmd.format;
        tex.ratio = cmd.ratio;
        if (tex.ratio != BackbufferRatio::Count) {
            // Sized by the back buffer as it is now, which a reset in the same frame may have changed.
            ratioSize(tex.ratio, m_width, m_height, tex.width, tex.height);
        }
        tex.hasMips = cmd.hasMips;
        tex.ownSampler = uint32_t(cmd.flags) & BGFX_SAMPLER_BITS_MASK;
        tex.target = cmd.textureKind == ResourceCommand::TextureCube ? GL_TEXTURE_CUBE_MAP
                     : cmd.textureKind == ResourceCommand::Texture3D ? GL_TEXTURE_3D
                                                                     : GL_TEXTURE_2D;
        glGenTextures(1, &tex.id);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(tex.target, tex.id);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        TextureInfo info;
        calcTextureSize(info, tex.width, tex.height, tex.depth, tex.target == GL_TEXTURE_CUBE_MAP,
                        cmd.hasMips, 1, cmd.format);
        if (tex.target == GL_TEXTURE_2D) {
            // Data that is too short for level 0 is not passed on, since GL would read past its
            // end. The texture is then created with undefined contents.
            const bool sized =
                cmd.mem != nullptr && cmd.mem->size >= uint32_t(tex.width) * tex.height * f.bytesPerPixel;
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(f.internal), tex.width, tex.height, 0, f.format, f.type,
                         sized ? cmd.mem->data : nullptr);
            // Without mips the texture samples black unless only level 0 exists.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, cmd.hasMips ? 1000 : 0);
            // For a 2D texture just level 0 is taken from the data; GL computes the smaller levels
            // from it.
            if (cmd.hasMips && sized) {
                glGenerateMipmap(GL_TEXTURE_2D);
            }
        } else {
            // Cube sides (+x, -x, +y, -y, +z, -z) each with their mips, or the 3D mips in turn, as one block.
            const bool sized = cmd.mem != nullptr && cmd.mem->size >= info.storageSize;
            // The block must hold the full chain for all sides. Example: a 4 by 4 cube side at 4
            // bytes per texel has levels of 64, 16 and 4 bytes, which is 84 a side and 504 for the
            // six.
            if (cmd.mem != nullptr && !sized) {
                BGFX_TRACE("OpenGL: texture %u's data holds %u of %u bytes; created without it.", cmd.handle,
                           cmd.mem->size, info.storageSize);
            }
            const uint8_t* data = sized ? cmd.mem->data : nullptr;
            const int sides = tex.target == GL_TEXTURE_CUBE_MAP ? 6 : 1;
            for (int side = 0; side < sides; ++side) {
                for (uint8_t lod = 0; lod < info.numMips; ++lod) {
                    // Each side halves per level but stops at 1. Example: 8 by 2 goes to 4 by 1,
                    // then 2 by 1, then 1 by 1.
                    const GLsizei w = std::max(1, tex.width >> lod), h = std::max(1, tex.height >> lod),
                                  d = std::max(1, tex.depth >> lod);
                    if (tex.target == GL_TEXTURE_CUBE_MAP) {
                        // The six face targets have consecutive GL values in the same order as the
                        // sides in the data, so the side number can simply be added.
                        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + side), lod, GLint(f.internal), w,
                                     h, 0, f.format, f.type, data);
                    } else {
                        glTexImage3D(GL_TEXTURE_3D, lod, GLint(f.internal), w, h, d, 0, f.format, f.type,
                                     data);
                    }
                    // Moves on by exactly the level just uploaded. With no data the pointer stays
                    // null, and GL allocates each level without filling it.
                    if (data != nullptr) {
                        data += size_t(w) * h * d * f.bytesPerPixel;
                    }
                }
            }
            glTexParameteri(tex.target, GL_TEXTURE_MAX_LEVEL, info.numMips - 1);
        }
        // Needs the texture still bound on the active unit, so it comes before the unbind below.
        applySampler(tex, tex.ownSampler);
        glBindTexture(tex.target, 0);
        m_boundTexture[0] = UINT16_MAX;
    }

    // Replaces a rectangle of level 0 in a 2D texture. Updates for an empty slot, without data, or
    // for cube and 3D textures are ignored.
    void updateTexture(const ResourceCommand& cmd) {
        TextureGl& tex = m_textures[cmd.handle];
        if (tex.id == 0 || cmd.mem == nullptr || tex.target != GL_TEXTURE_2D) {
            return;
        }
        const TextureFormatGl& f = kTextureFormats[tex.format];
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex.id);
        // GL wants the row length in texels, while the pitch is in bytes. Example: a pitch of 256
        // with 4 bytes per pixel gives 64. A pitch of 0 gives 0, which GL takes as tightly packed
        // rows of the rectangle's width.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(cmd.pitch / f.bytesPerPixel));
        glTexSubImage2D(GL_TEXTURE_2D, 0, cmd.x, cmd.y, cmd.width, cmd.height, f.format, f.type,
                        cmd.mem->data);
        // Pixel store settings apply to later uploads as well, so the row length goes back to
        // tightly packed.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // The smaller levels still show the old picture until they are rebuilt from level 0.
        if (tex.hasMips) {
            glGenerateMipmap(GL_TEXTURE_2D);
        }
        m_boundTexture[0] = UINT16_MAX;
    }

    // Sets the bound texture's sampling from sampler bits (0: linear, repeat).
    void applySampler(TextureGl& tex, uint32_t flags) {
        // Sampling settings are part of the GL texture, so they are remembered per texture and not
        // per unit. The caller must have bound the texture on the active unit. When two draws use
        // one texture with different flags, the settings are switched between them.
        if (tex.appliedSampler == flags) {
            return;
        }
        tex.appliedSampler = flags;
        const GLenum target = tex.target;
        glTexParameteri(target, GL_TEXTURE_WRAP_S,
                        wrapMode((flags & BGFX_SAMPLER_U_MASK) >> BGFX_SAMPLER_U_SHIFT));
        glTexParameteri(target, GL_TEXTURE_WRAP_T,
                        wrapMode((flags & BGFX_SAMPLER_V_MASK) >> BGFX_SAMPLER_V_SHIFT));
        if (target != GL_TEXTURE_2D) {
            glTexParameteri(target, GL_TEXTURE_WRAP_R,
                            wrapMode((flags & BGFX_SAMPLER_W_MASK) >> BGFX_SAMPLER_W_SHIFT));
        }
        const bool magPoint = (flags & BGFX_SAMPLER_MAG_MASK) == BGFX_SAMPLER_MAG_POINT;
        const bool minPoint = (flags & BGFX_SAMPLER_MIN_MASK) == BGFX_SAMPLER_MIN_POINT;
        const bool mipPoint = (flags & BGFX_SAMPLER_MIP_MASK) == BGFX_SAMPLER_MIP_POINT;
        // The mip filter matters just for a texture with mips. Example: point minification with a
        // linear mip filter gives GL_NEAREST_MIPMAP_LINEAR with mips and plain GL_NEAREST without.
        GLint minFilter = minPoint ? GL_NEAREST : GL_LINEAR;
        if (tex.hasMips) {
            minFilter = minPoint ? (mipPoint ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR)
                                 : (mipPoint ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
        }
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magPoint ? GL_NEAREST : GL_LINEAR);
    }

    // --- Transient data ------------------------------------------------------------------------------------

    void uploadTransient(const Frame& frame) {
        // The element buffer binding is part of the vertex array object, so the array must be
        // bound before the index buffer is.
        glBindVertexArray(m_vao);
        // The slot's buffers only grow; the draws that last used them are complete (fence), so they are
        // rewritten in place without waiting on the frame still being rasterised.
        StreamSlot& slot = m_streams[m_stream];
        uploadInto(GL_ARRAY_BUFFER, slot.vb, slot.vbCapacity, frame.transientVb.data(),
                   frame.transientVbUsed);
        uploadInto(GL_ELEMENT_ARRAY_BUFFER, slot.ib, slot.ibCapacity, frame.transientIb.data(),
                   frame.transientIbUsed);
        // Record what uploadInto bound, even for an empty upload, since it binds before testing
        // the size.
        m_boundVb = slot.vb;
        m_boundIb = slot.ib;
        // Because m_boundVb is set here directly, bindLayout will not notice that the buffer
        // changed. Clearing the layout makes it set the attribute pointers again; otherwise they
        // would keep naming the previous frame's slot.
        m_boundLayoutHash = 0;
        m_boundLayoutProgram = UINT16_MAX;
    }

    // Leaves the buffer bound to the target whether or not there is data; uploadTransient relies
    // on that.
    static void uploadInto(GLenum target, GLuint buffer, uint32_t& capacity, const uint8_t* data,
                           uint32_t size) {
        glBindBuffer(target, buffer);
        if (size == 0) {
            return;
        }
        if (size > capacity) {
            // Grows by at least half, so that slowly rising sizes do not reallocate each frame.
            // Example: capacity 1000 and size 1200 give 1500, while size 4000 gives 4000.
            capacity = std::max(size, capacity + capacity / 2);
            glBufferData(target, capacity, nullptr, GL_DYNAMIC_DRAW);
        }
        glBufferSubData(target, 0, size, data);
    }

    // --- Drawing -------------------------------------------------------------------------------------------

    void drawViews(const Frame& frame) {
        // Views are begun by their draws, so a frame without draws clears nothing.
        if (frame.draws.empty()) {
            return;
        }
        // Views in increasing id; each view's draws in submission order.
        m_order.resize(frame.draws.size());
        for (uint32_t i = 0; i < m_order.size(); ++i) {
            m_order[i] = i;
        }
        // The sort has to be stable, since blending and uniform changes depend on the order within
        // a view. Example: draws for views 2, 0, 2 run in the order 1, 0, 2.
        std::stable_sort(m_order.begin(), m_order.end(), [&frame](uint32_t a, uint32_t b) {
            return frame.draws[a].view < frame.draws[b].view;
        });
        glBindFramebuffer(GL_FRAMEBUFFER, backBuffer());
        // Besides the draws, the scissor limits glClear, so clearing one view leaves the rest of a
        // shared target alone.
        glEnable(GL_SCISSOR_TEST);
        uint32_t view = UINT32_MAX;
        bool viewOk = true;
        for (uint32_t index : m_order) {
            const Draw& draw = frame.draws[index];
            // Applied even when the draw itself is skipped: uniform values persist, and later
            // draws may count on the ones set here.
            applyUniformUpdates(frame, draw);
            if (draw.view != view) {
                view = draw.view;
                viewOk = beginView(frame.views[view]);
            }
            // A draw without a program still gets this far, so its view has been begun and
            // cleared; there is just nothing to render.
            if (draw.program != UINT16_MAX && viewOk) {
                drawOne(frame, draw);
            }
        }
        // Switched off again, or the last view's rectangle would go on clipping later drawing and
        // clears.
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, backBuffer());
    }

    // Binds the view's target (its frame buffer, else the back buffer), sets its rectangle and clears.
    // False when the frame buffer cannot be drawn into: the view's draws are skipped.
    bool beginView(const ViewState& v) {
        GLuint target = backBuffer();
        uint32_t targetWidth = m_width, targetHeight = m_height;
        if (v.frameBuffer != UINT16_MAX) {
            const FrameBufferGl& fb = m_frameBuffers[v.frameBuffer];
            if (fb.fbo == 0 || !fb.complete) {
                // Leaves the previous target and m_view in place. That does no harm because
                // drawViews skips the draws until the next view begins.
                return false;
            }
            // The first attachment stands for the whole target. Its height is also what the
            // vertical flip below is measured from.
            const TextureGl& first = m_textures[fb.attachments[0]];
            target = fb.fbo;
            targetWidth = first.width;
            targetHeight = first.height;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, target);
        uint32_t x = v.x, y = v.y, w = v.width, h = v.height;
        // A view with no size covers its whole target, and its position is then ignored.
        if (w == 0 || h == 0) {
            x = y = 0;
            w = targetWidth;
            h = targetHeight;
        }
        m_viewRect[0] = float(x);
        m_viewRect[1] = float(y);
        m_viewRect[2] = float(w);
        m_viewRect[3] = float(h);
        // Points into the frame being submitted, so it may be used while drawing that frame but
        // not afterwards.
        m_view = &v;
        // Views are top-left origin; GL's window origin is bottom-left.
        const GLint glY = GLint(targetHeight) - GLint(y + h);
        // Example: in a target 720 high, a view at y 10 with height 100 starts at 720 - 110 = 610
        // from the bottom.
        glViewport(GLint(x), glY, GLsizei(w), GLsizei(h));
        glScissor(GLint(x), glY, GLsizei(w), GLsizei(h));
        if (v.clearFlags & (BGFX_CLEAR_COLOR | BGFX_CLEAR_DEPTH | BGFX_CLEAR_STENCIL)) {
            // Masks left by the last draw (a stencil pass writes no colour) must not block the clear.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glDepthMask(GL_TRUE);
            glStencilMask(0xff);
            GLbitfield mask = GL_STENCIL_BUFFER_BIT; // vector fills need a zero stencil at the start
            glClearStencil(v.clearStencil);
            if (v.clearFlags & BGFX_CLEAR_COLOR) {
                // Packed as red, green, blue, alpha from the top byte down. Example: 0x336699ff
                // gives 0.2, 0.4, 0.6 and 1.0.
                const uint32_t c = v.clearRgba;
                glClearColor(float((c >> 24) & 0xff) / 255.0f, float((c >> 16) & 0xff) / 255.0f,
                             float((c >> 8) & 0xff) / 255.0f, float(c & 0xff) / 255.0f);
                mask |= GL_COLOR_BUFFER_BIT;
            }
            if (v.clearFlags & BGFX_CLEAR_DEPTH) {
                glClearDepth(v.clearDepth);
                mask |= GL_DEPTH_BUFFER_BIT;
            }
            glClear(mask);
            // The write masks were changed without going through applyState, so the cached state
            // no longer describes GL.
            m_stateValid = false;
        }
        return true;
    }

    // Copies the updates recorded for this draw into the uniform table. Nothing goes to GL here;
    // uploadUniforms does that for the program that is about to draw.
    void applyUniformUpdates(const Frame& frame, const Draw& draw) {
        for (uint32_t i = draw.uniformBegin; i < draw.uniformEnd && i < frame.uniformUpdates.size(); ++i) {
            const UniformUpdate& up = frame.uniformUpdates[i];
            UniformGl& u = m_uniforms[up.handle];
            if (!u.alive) {
                continue;
            }
            // Bounded by the uniform's own storage, so an update with more elements than the
            // uniform was created with is cut short instead of writing past the vector.
            const size_t floats = std::min<size_t>(size_t(uniformFloats(up.type)) * up.num, u.value.size());
            if (up.offset + floats > frame.uniformData.size()) {
                continue;
            }
            memcpy(u.value.data(), frame.uniformData.data() + up.offset, floats * sizeof(float));
            // Serials come from one counter for all uniforms and are raised before use, so 0 stays
            // reserved for a value that was not set.
            u.serial = ++m_serial;
        }
    }

    // Points a sampler uniform at its texture unit. drawOne calls this before uploadUniforms, so
    // the unit reaches the program in time for the same draw. A handle past the table or a
    // destroyed uniform is ignored.
    void setSamplerStage(uint16_t sampler, int stage) {
        if (sampler >= m_uniforms.size()) {
            return;
        }
        UniformGl& u = m_uniforms[sampler];
        if (!u.alive || u.value.empty()) {
            return;
        }
        float v;
        // The unit number is stored as raw integer bits in the float storage, not converted. Stage
        // 3 is kept as the bits 0x00000003, and uploadUniforms copies the same bits back into an
        // int.
        memcpy(&v, &stage, sizeof(v));
        int old;
        memcpy(&old, u.value.data(), sizeof(old));
        // A new serial is given just on a change, to avoid repeated uploads. The serial test
        // covers stage 0, which equals the zeroed storage yet has to count as set.
        if (old != stage || u.serial == 0) {
            u.value[0] = v;
            u.serial = ++m_serial;
        }
    }

    // The renderer's own uniforms of one draw: view rectangle, view and projection, model transforms.
    void uploadPredefined(const Frame& frame, const Draw& draw, const ProgramUniform& pu) {
        // Set by beginView. drawViews gets here just for views that began successfully, so the
        // pointer belongs to this draw's view.
        const ViewState& v = *m_view;
        const size_t matrices = frame.matrices.size() / 16;
        // An index beyond the frame's matrices falls back to the first one; with no matrices at
        // all, the identity stands in below.
        const size_t first = draw.transform < matrices ? draw.transform : 0;
        const float* model = frame.matrices.size() >= 16 ? &frame.matrices[first * 16] : nullptr;
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (model == nullptr) {
            model = kIdentity;
        }
        float m[16], t[16];
        switch (pu.predefined) {
        case PredefinedViewRect:
            glUniform4fv(pu.location, 1, m_viewRect);
            return;
        case PredefinedViewTexel: {
            // The size of one pixel as a fraction of the view. Example: a view 1280 wide gives
            // 1/1280. The lower bound of 1 avoids dividing by zero.
            const float texel[4] = {1.0f / std::max(m_viewRect[2], 1.0f),
                                    1.0f / std::max(m_viewRect[3], 1.0f), 0, 0};
            glUniform4fv(pu.location, 1, texel);
            return;
        }
        case PredefinedView:
            memcpy(m, v.viewMtx, sizeof(m));
            break;
        case PredefinedInvView:
            mtxInverse(m, v.viewMtx);
            break;
        case PredefinedProj:
            memcpy(m, v.projMtx, sizeof(m));
            break;
        case PredefinedInvProj:
            mtxInverse(m, v.projMtx);
            break;
        case PredefinedViewProj:
            mtxMul(m, v.viewMtx, v.projMtx);
            break;
        case PredefinedInvViewProj:
            mtxMul(t, v.viewMtx, v.projMtx);
            mtxInverse(m, t);
            break;
        case PredefinedModel: {
            // As many of the draw's matrices as the shader's array holds.
            const size_t n = std::min<size_t>(
                {size_t(draw.numTransforms), size_t(std::max(pu.size, 1)), matrices - first});
            // Example: a draw with 4 transforms starting at matrix 8 of 10, for a shader array of
            // 32, uploads min(4, 32, 2) = 2. The lower bound of 1 covers the identity fallback and
            // a draw with no transforms.
            glUniformMatrix4fv(pu.location, GLsizei(std::max<size_t>(n, 1)), GL_FALSE, model);
            return;
        }
        case PredefinedModelView:
            mtxMul(m, model, v.viewMtx);
            break;
        case PredefinedModelViewProj:
            // Model is applied first, then view, then projection; combining the last two
            // beforehand gives the same product.
            mtxMul(t, v.viewMtx, v.projMtx);
            mtxMul(m, model, t);
            break;
        case PredefinedAlphaRef: {
            // The reference is a byte in the draw state, scaled to the range 0 to 1 that alpha has
            // in the shader. Example: 128 becomes about 0.502.
            const float ref[4] = {
                float((draw.state & BGFX_STATE_ALPHA_REF_MASK) >> BGFX_STATE_ALPHA_REF_SHIFT) / 255.0f, 0, 0,
                0};
            glUniform4fv(pu.location, 1, ref);
            return;
        }
        default:
            return;
        }
        glUniformMatrix4fv(pu.location, 1, GL_FALSE, m);
    }

    // Brings the current program's uniforms up to date. The program must already be in use,
    // because the glUniform calls act on the program bound at that moment.
    void uploadUniforms(ProgramGl& program, const Frame& frame, const Draw& draw) {
        if (program.resolvedVersion != m_uniformVersion) {
            program.resolvedVersion = m_uniformVersion;
            for (ProgramUniform& pu : program.uniforms) {
                pu.uniform = UINT16_MAX;
                // A name may now lead to a different uniform, so the value is sent again even if
                // the serial happens to look familiar.
                pu.uploaded = 0;
                if (pu.predefined >= 0) {
                    continue;
                }
                for (uint16_t i = 0; i < m_uniforms.size(); ++i) {
                    if (m_uniforms[i].alive && m_uniforms[i].name == pu.name) {
                        pu.uniform = i;
                        break;
                    }
                }
            }
        }
        for (ProgramUniform& pu : program.uniforms) {
            if (pu.predefined >= 0) {
                // Sent for each draw without a check, as these depend on the view and the draw's
                // transform and carry no serial.
                uploadPredefined(frame, draw, pu);
                continue;
            }
            if (pu.uniform == UINT16_MAX) {
                continue;
            }
            const UniformGl& u = m_uniforms[pu.uniform];
            // Each program compares with its own record, so a value changed once is uploaded once
            // to every program that uses it. A uniform not yet set has serial 0, equal to a fresh
            // record, and is skipped.
            if (u.serial == pu.uploaded) {
                continue;
            }
            pu.uploaded = u.serial;
            // The smaller of the shader's array and the stored one: more than u.num elements would
            // read past the stored value, and elements past the shader's array do not exist.
            const GLsizei n = std::min<GLsizei>(pu.size, u.num);
            switch (u.type) {
            case UniformType::Sampler: {
                int stage;
                memcpy(&stage, u.value.data(), sizeof(stage));
                glUniform1i(pu.location, stage);
                break;
            }
            case UniformType::Vec4:
                glUniform4fv(pu.location, n, u.value.data());
                break;
            case UniformType::Mat3:
                glUniformMatrix3fv(pu.location, n, GL_FALSE, u.value.data());
                break;
            case UniformType::Mat4:
                glUniformMatrix4fv(pu.location, n, GL_FALSE, u.value.data());
                break;
            default:
                break;
            }
        }
    }

    // Sets just the parts of the fixed state that differ from the last draw. When the cache is not
    // valid, changed has all bits set, so each group below is written.
    void applyState(uint64_t state, uint32_t rgba, uint32_t fstencil, uint32_t bstencil) {
        if (m_stateValid && state == m_state && rgba == m_rgba && fstencil == m_fstencil &&
            bstencil == m_bstencil) {
            return;
        }
        const bool all = !m_stateValid;
        const uint64_t changed = all ? ~uint64_t(0) : (state ^ m_state);
        if (changed & (BGFX_STATE_WRITE_MASK)) {
            glColorMask((state & BGFX_STATE_WRITE_R) != 0, (state & BGFX_STATE_WRITE_G) != 0,
                        (state & BGFX_STATE_WRITE_B) != 0, (state & BGFX_STATE_WRITE_A) != 0);
            glDepthMask((state & BGFX_STATE_WRITE_Z) != 0);
        }
        // Writing depth is part of this test because GL writes no depth while the depth test is
        // disabled.
        if (changed & (BGFX_STATE_DEPTH_TEST_MASK | BGFX_STATE_WRITE_Z)) {
            const uint32_t test =
                uint32_t((state & BGFX_STATE_DEPTH_TEST_MASK) >> BGFX_STATE_DEPTH_TEST_SHIFT);
            if (test != 0 || (state & BGFX_STATE_WRITE_Z)) {
                glEnable(GL_DEPTH_TEST);
                // A draw that writes depth without testing keeps the test enabled with GL_ALWAYS,
                // so each fragment passes and its depth is stored.
                glDepthFunc(test != 0 ? kCompare[test] : GL_ALWAYS);
            } else {
                glDisable(GL_DEPTH_TEST);
            }
        }
        if (changed & (BGFX_STATE_BLEND_MASK | BGFX_STATE_BLEND_EQUATION_MASK)) {
            const uint32_t blend = uint32_t((state & BGFX_STATE_BLEND_MASK) >> BGFX_STATE_BLEND_SHIFT);
            if (blend != 0) {
                // Four 4-bit factors: colour source, colour destination, alpha source, alpha
                // destination, from the low bits up. Example: 0x0065 gives GL_SRC_ALPHA and
                // GL_ONE_MINUS_SRC_ALPHA for colour, and alpha takes the same pair as its nibbles
                // are 0.
                const uint32_t srcRGB = blend & 0xf, dstRGB = (blend >> 4) & 0xf;
                uint32_t srcA = (blend >> 8) & 0xf, dstA = (blend >> 12) & 0xf;
                if (srcA == 0 && dstA == 0) {
                    srcA = srcRGB;
                    dstA = dstRGB;
                }
                glEnable(GL_BLEND);
                glBlendFuncSeparate(kBlendFactors[srcRGB], kBlendFactors[dstRGB], kBlendFactors[srcA],
                                    kBlendFactors[dstA]);
                const uint32_t eq =
                    uint32_t((state & BGFX_STATE_BLEND_EQUATION_MASK) >> BGFX_STATE_BLEND_EQUATION_SHIFT);
                // Colour uses the low three bits and alpha the next three. A value of 0 adds in
                // both.
                glBlendEquationSeparate(kBlendEquations[eq & 7], kBlendEquations[(eq >> 3) & 7]);
            } else {
                glDisable(GL_BLEND);
            }
        }
        if (all || rgba != m_rgba) {
            glBlendColor(float((rgba >> 24) & 0xff) / 255.0f, float((rgba >> 16) & 0xff) / 255.0f,
                         float((rgba >> 8) & 0xff) / 255.0f, float(rgba & 0xff) / 255.0f);
        }
        if (changed & (BGFX_STATE_CULL_MASK | BGFX_STATE_FRONT_CCW)) {
            const uint32_t cull = uint32_t((state & BGFX_STATE_CULL_MASK) >> BGFX_STATE_CULL_SHIFT);
            // With the flag clear, clockwise triangles are the front faces, so a cull value of 1
            // drops the clockwise ones; with it set, the same value drops counter-clockwise ones.
            glFrontFace((state & BGFX_STATE_FRONT_CCW) ? GL_CCW : GL_CW);
            if (cull == 0) {
                glDisable(GL_CULL_FACE);
            } else {
                glEnable(GL_CULL_FACE);
                glCullFace(cull == 1 ? GL_FRONT : GL_BACK);
            }
        }
        if (all || fstencil != m_fstencil || bstencil != m_bstencil) {
            // The front word decides whether the stencil test is on at all; a back word on its own
            // has no effect.
            if (fstencil == BGFX_STENCIL_NONE) {
                glDisable(GL_STENCIL_TEST);
            } else {
                glEnable(GL_STENCIL_TEST);
                glStencilMask(0xff);
                applyStencilFace(GL_FRONT, fstencil);
                // Without a back word both faces follow the front one.
                applyStencilFace(GL_BACK, bstencil != BGFX_STENCIL_NONE ? bstencil : fstencil);
            }
        }
        m_state = state;
        m_rgba = rgba;
        m_fstencil = fstencil;
        m_bstencil = bstencil;
        m_stateValid = true;
    }

    // Unpacks one face's stencil word into reference, read mask, test and three operations, passed
    // in GL's order: stencil fails, depth fails, both pass.
    static void applyStencilFace(GLenum face, uint32_t s) {
        const GLint ref = GLint(s & BGFX_STENCIL_FUNC_REF_MASK);
        const GLuint mask = (s & BGFX_STENCIL_FUNC_RMASK_MASK) >> BGFX_STENCIL_FUNC_RMASK_SHIFT;
        const uint32_t test = (s & BGFX_STENCIL_TEST_MASK) >> BGFX_STENCIL_TEST_SHIFT;
        glStencilFuncSeparate(face, kCompare[test], ref, mask);
        glStencilOpSeparate(face,
                            kStencilOps[(s & BGFX_STENCIL_OP_FAIL_S_MASK) >> BGFX_STENCIL_OP_FAIL_S_SHIFT],
                            kStencilOps[(s & BGFX_STENCIL_OP_FAIL_Z_MASK) >> BGFX_STENCIL_OP_FAIL_Z_SHIFT],
                            kStencilOps[(s & BGFX_STENCIL_OP_PASS_Z_MASK) >> BGFX_STENCIL_OP_PASS_Z_SHIFT]);
    }

    // Points the program's attributes at vb as the layout describes. The pointers depend on three
    // things, the buffer, the layout and the program's locations, and the work is skipped just
    // when all three match the last call.
    void bindLayout(const Frame& frame, uint16_t programIdx, const ProgramGl& program, uint16_t layoutIdx,
                    GLuint vb) {
        const VertexLayout& layout = frame.layouts[layoutIdx];
        if (m_boundVb != vb) {
            glBindBuffer(GL_ARRAY_BUFFER, vb);
            m_boundVb = vb;
            m_boundLayoutHash = 0; // attribute pointers name the buffer bound when they were set
        }
        if (m_boundLayoutProgram == programIdx && m_boundLayoutHash == layout.m_hash) {
            return;
        }
        m_boundLayoutProgram = programIdx;
        m_boundLayoutHash = layout.m_hash;
        for (int a = 0; a < Attrib::Count; ++a) {
            const GLint loc = program.attribLocation[a];
            if (loc < 0) {
                continue;
            }
            if (!layout.has(Attrib::Enum(a))) {
                // A disabled attribute gives the shader one constant value, whereas an enabled one
                // would keep reading through the pointer of an earlier layout.
                glDisableVertexAttribArray(GLuint(loc));
                continue;
            }
            uint8_t num;
            AttribType::Enum type;
            bool normalized, asInt;
            layout.decode(Attrib::Enum(a), num, type, normalized, asInt);
            glEnableVertexAttribArray(GLuint(loc));
            const void* offset = reinterpret_cast<const void*>(uintptr_t(layout.m_offset[a]));
            if (asInt) {
                // Integer attributes need this separate call; the ordinary one converts values to
                // floats, which an integer shader input cannot read correctly.
                glVertexAttribIPointer(GLuint(loc), num, kAttribTypes[type], layout.m_stride, offset);
            } else {
                // GL accepts the packed 10-10-10-2 type with four components, whatever number the
                // layout gives.
                glVertexAttribPointer(GLuint(loc), type == AttribType::Uint10 ? 4 : num, kAttribTypes[type],
                                      normalized, layout.m_stride, offset);
            }
        }
    }

    // Issues one draw, in an order that matters: program first, as uniforms go to the one in use;
    // textures next, as they set sampler uniforms; then uniforms, state and vertex layout. Draws
    // that lack a program, layout, vertices or a needed buffer are dropped before any GL call.
    void drawOne(const Frame& frame, const Draw& draw) {
        ProgramGl& program = m_programs[draw.program];
        if (program.id == 0 || draw.layout == UINT16_MAX || draw.layout >= frame.layouts.size() ||
            draw.numVertices == 0) {
            return;
        }
        const StreamSlot& slot = m_streams[m_stream];
        // No static buffer means the data is in this frame's transient buffer, filled by
        // uploadTransient.
        const GLuint vb = draw.vertexBuffer == UINT16_MAX ? slot.vb : m_vertexBuffers[draw.vertexBuffer].id;
        const GLuint ib = draw.indexBuffer == UINT16_MAX ? slot.ib : m_indexBuffers[draw.indexBuffer].id;
        if (vb == 0 || (draw.indexed && ib == 0)) {
            return;
        }
        if (m_currentProgram != draw.program) {
            glUseProgram(program.id);
            m_currentProgram = draw.program;
        }
        for (int stage = 0; stage < BGFX_CONFIG_MAX_TEXTURE_SAMPLERS; ++stage) {
            const DrawTexture& t = draw.textures[stage];
            if (t.sampler == UINT16_MAX && t.handle == UINT16_MAX) {
                continue;
            }
            setSamplerStage(t.sampler, stage);
            TextureGl* tex = t.handle != UINT16_MAX ? &m_textures[t.handle] : nullptr;
            // A handle whose texture does not exist binds 0 each time, so the draw does not sample
            // whatever an earlier draw left on the unit.
            if (m_boundTexture[stage] != t.handle || (tex != nullptr && tex->id == 0)) {
                glActiveTexture(GLenum(GL_TEXTURE0 + stage));
                glBindTexture(tex != nullptr ? tex->target : GL_TEXTURE_2D, tex != nullptr ? tex->id : 0);
                m_boundTexture[stage] = t.handle;
            }
            if (tex != nullptr && tex->id != 0) {
                // UINT32_MAX means the draw gives no sampling of its own, so the flags the texture
                // was created with apply.
                const uint32_t flags =
                    (t.flags == UINT32_MAX) ? tex->ownSampler : (t.flags & BGFX_SAMPLER_BITS_MASK);
                if (tex->appliedSampler != flags) {
                    // The binding may have been skipped above, with another unit still active;
                    // applySampler changes the texture on the active unit.
                    glActiveTexture(GLenum(GL_TEXTURE0 + stage));
                    applySampler(*tex, flags);
                }
            }
        }
        uploadUniforms(program, frame, draw);
        applyState(draw.state, draw.rgba, draw.fstencil, draw.bstencil);
        bindLayout(frame, draw.program, program, draw.layout, vb);
        const GLenum mode = kPrimitives[(draw.state & BGFX_STATE_PT_MASK) >> BGFX_STATE_PT_SHIFT];
        if (draw.indexed) {
            if (draw.numIndices == 0) {
                return;
            }
            if (m_boundIb != ib) {
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
                m_boundIb = ib;
            }
            const uintptr_t indexSize = draw.index32 ? 4 : 2;
            // Offsets in the index buffer are in bytes: start index 30 is byte 60 with 16-bit
            // indices and 120 with 32-bit ones. startVertex is added to each index, so the
            // attribute pointers can stay at the buffer's start and be shared by draws with the
            // same layout.
            glDrawElementsBaseVertex(mode, GLsizei(draw.numIndices),
                                     draw.index32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                     reinterpret_cast<const void*>(uintptr_t(draw.startIndex) * indexSize),
                                     GLint(draw.startVertex));
        } else {
            glDrawArrays(mode, GLint(draw.startVertex), GLsizei(draw.numVertices));
        }
    }

    // --- Read-back
    // ------------------------------------------------------------------------------------------

    void readBack(std::vector<uint8_t>& rgba, std::vector<uint8_t>* stencil) {
        // Reads the picture, and the stencil if asked for, into tightly packed rows from the top
        // down. This makes the CPU wait until the GPU has finished drawing them.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, backBuffer());
        if (!m_context->headless()) {
            glReadBuffer(GL_BACK);
        }
        const size_t pixels = size_t(m_width) * m_height;
        std::vector<uint8_t> raw(pixels * 4);
        glReadPixels(0, 0, GLsizei(m_width), GLsizei(m_height), GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        // GL rows come bottom-up.
        rgba.resize(raw.size());
        const size_t row = size_t(m_width) * 4;
        for (uint32_t y = 0; y < m_height; ++y) {
            // Example: with a height of 4, output row 0 comes from GL row 3 and output row 3 from
            // GL row 0.
            memcpy(&rgba[y * row], &raw[(m_height - 1 - y) * row], row);
        }
        if (stencil != nullptr) {
            std::vector<uint8_t> s(pixels);
            glReadPixels(0, 0, GLsizei(m_width), GLsizei(m_height), GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                         s.data());
            stencil->resize(pixels);
            for (uint32_t y = 0; y < m_height; ++y) {
                memcpy(&(*stencil)[y * m_width], &s[(m_height - 1 - y) * m_width], m_width);
            }
        }
    }

    void writeScreenShot(const std::string& path) {
        std::vector<uint8_t> rgba;
        readBack(rgba, nullptr);
        // The back buffer is opaque: store alpha 255 so the file opens as shown on screen.
        for (size_t i = 3; i < rgba.size(); i += 4) {
            rgba[i] = 255;
        }
        const std::string file = path + ".png";
        // The path is given without an extension. Example: shots/a is written to shots/a.png, and
        // the folder shots is created if needed. A bare file name has an empty parent, so there is
        // no folder to create.
        const std::filesystem::path parent = std::filesystem::path(file).parent_path();
        std::error_code ec;
        if (!parent.empty()) {
            std::filesystem::create_directories(parent, ec);
        }
        // A failed folder creation is not reported on its own; it shows up here when the file
        // cannot be written.
        if (!stbi_write_png(file.c_str(), int(m_width), int(m_height), 4, rgba.data(), int(m_width * 4))) {
            BGFX_TRACE("Screenshot: cannot write \"%s\".", file.c_str());
        }
    }

    void capture(uint32_t number) {
        // A new object for each capture, so one handed out earlier is not overwritten. Unlike a
        // screenshot, it keeps the alpha as read and adds the stencil.
        auto c = std::make_shared<BackBufferCapture>();
        c->frame = number;
        c->width = m_width;
        c->height = m_height;
        readBack(c->rgba, &c->stencil);
        setLastCapture(std::move(c));
    }

    std::unique_ptr<GlContext> m_context;
    Presenter m_presenter;
    // One frame's transient vertex and index buffers with their allocated sizes, and the fence of
    // the last frame that used them. The fence is null until the slot has been submitted once.
    struct StreamSlot {
        GLuint vb = 0, ib = 0;
        uint32_t vbCapacity = 0, ibCapacity = 0;
        GLsync fence = nullptr;
    };
    GLuint m_vao = 0;
    // Used in turn, so the CPU can fill one while the GPU still reads the other.
    StreamSlot m_streams[2];
    uint32_t m_stream = 0;
    GLuint m_fbo = 0, m_rbo[2] = {0, 0};
    bool m_backBufferOk = false;
    uint32_t m_width = 0, m_height = 0, m_resetFlags = 0;

    std::vector<TextureGl> m_textures;
    std::vector<ShaderGl> m_shaders;
    std::vector<ProgramGl> m_programs;
    std::vector<UniformGl> m_uniforms;
    std::vector<FrameBufferGl> m_frameBuffers;
    std::vector<BufferGl> m_vertexBuffers;
    std::vector<BufferGl> m_indexBuffers;
    // Raised when a uniform is created or destroyed, and compared with each program's
    // resolvedVersion.
    uint64_t m_uniformVersion = 0;
    uint64_t m_serial = 0;

    // Cached GL state.
    bool m_stateValid = false;
    // The values last given to GL by applyState; they mean something just while m_stateValid is
    // true.
    uint64_t m_state = 0;
    uint32_t m_rgba = 0, m_fstencil = 0, m_bstencil = 0;
    uint16_t m_currentProgram = UINT16_MAX;
    // The texture handle last bound on each unit, with UINT16_MAX for none known. The initialiser
    // needs one entry per unit, since an omitted one would be 0, which can be a real handle.
    uint16_t m_boundTexture[BGFX_CONFIG_MAX_TEXTURE_SAMPLERS] = {
        UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT16_MAX, UINT16_MAX};
    // Together with the hash and m_boundVb, the key of the attribute pointers now set. A hash of 0
    // is used to mark them as out of date.
    uint16_t m_boundLayoutProgram = UINT16_MAX;
    uint32_t m_boundLayoutHash = 0;
    GLuint m_boundVb = 0, m_boundIb = 0;
    float m_viewRect[4] = {0, 0, 0, 0};
    const ViewState* m_view = nullptr; // the view being drawn
    // Draw indices sorted by view. Kept between frames so that its memory is reused.
    std::vector<uint32_t> m_order;
};

} // namespace

// With a native window handle the renderer draws to that window through SDL; without one it runs
// offscreen through EGL. Returns null when there is no context or the back buffer cannot be used,
// so the caller must check the result.
std::unique_ptr<RendererContextI> createRendererGL(const Init& init) {
    std::unique_ptr<GlContext> context =
        init.platformData.nwh != nullptr ? createGlContextSdl(init.platformData.nwh) : createGlContextEgl();
    if (!context) {
        return nullptr;
    }
    auto renderer = std::make_unique<RendererGL>(std::move(context), init);
    if (!renderer->valid()) {
        return nullptr;
    }
    return renderer;
}

} // namespace bgfx
