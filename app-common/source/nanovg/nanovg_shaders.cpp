// The fill program's shaders, built into the program: GLSL 330 for OpenGL and a stub for Noop. One
// vertex shader serves every form of the fragment shader.
#include "nanovg/nanovg_shaders.h"

namespace {

// The scissor and paint transforms are affine, so the vertex shader applies them and the rasteriser
// interpolates the results: the fragment shader does no matrix work.
#define NVG_GLSL_VS                                                                                          \
    "VSH\x01"                                                                                                \
    "#version 330 core\n"                                                                                    \
    "in vec2 a_position;\n"                                                                                  \
    "in vec2 a_texcoord0;\n"                                                                                 \
    "uniform vec4 u_viewSize;\n"                                                                             \
    "uniform vec4 u_halfTexel;\n"                                                                            \
    "uniform mat3 u_scissorMat;\n"                                                                           \
    "uniform mat3 u_paintMat;\n"                                                                             \
    "out vec2 v_scissor;\n"                                                                                  \
    "out vec2 v_paint;\n"                                                                                    \
    "out vec2 v_texcoord0;\n"                                                                                \
    "void main() {\n"                                                                                        \
    "    v_scissor = (u_scissorMat * vec3(a_position, 1.0)).xy;\n"                                           \
    "    v_paint = (u_paintMat * vec3(a_position, 1.0)).xy;\n"                                               \
    "    v_texcoord0 = a_texcoord0 + u_halfTexel.xy;\n"                                                      \
    "    gl_Position = vec4(2.0 * a_position.x / u_viewSize.x - 1.0,\n"                                      \
    "                       1.0 - 2.0 * a_position.y / u_viewSize.y, 0.0, 1.0);\n"                           \
    "}\n"

// One fragment shader source in several forms. The general form (NVG_PAINT 0) draws every shader type,
// chosen by u_params.w. The others each draw one kind of draw and leave out the work it does not need,
// because a software rasteriser runs every branch of a shader for every pixel: NVG_PAINT 1 a single
// colour (a gradient whose inner and outer colours are equal), 2 a gradient, 3 an image pattern, 4
// textured triangles (text), 5 the stencil pass; NVG_EDGE 1 for strips (anti-aliased fringes and strokes),
// whose coverage comes from the texture coordinates, 0 for fans and cover quads, whose coverage is 1
// everywhere; NVG_SCISSOR 0 for draws without a scissor, whose mask is 1 everywhere.
#define NVG_GLSL_FS_HEAD                                                                                     \
    "FSH\x01"                                                                                                \
    "#version 330 core\n"

// Each form must give the pixels of the general branch. Paint 1 can skip gradient() because mixing
// two equal colours returns that colour, and paint 4 leaves out strokeMask() just as type 3 does.
// sdroundrect() is negative inside the shape and 0 on its edge: with extent (50, 20), radius 0 and
// feather 10, the point (50, 0) gives 0, so gradient() returns (0 + 5) / 10 = 0.5, half of each
// colour. The feather is a divisor, so it has to be above zero. texel() multiplies colour by alpha
// when u_params.z is 1, and spreads red over all four channels when it is 2.
#define NVG_GLSL_FS_BODY                                                                                     \
    "in vec2 v_scissor;\n"                                                                                   \
    "in vec2 v_paint;\n"                                                                                     \
    "in vec2 v_texcoord0;\n"                                                                                 \
    "uniform vec4 u_innerCol;\n"                                                                             \
    "uniform vec4 u_outerCol;\n"                                                                             \
    "uniform vec4 u_scissorExtScale;\n"                                                                      \
    "uniform vec4 u_extentRadius;\n"                                                                         \
    "uniform vec4 u_params;\n"                                                                               \
    "uniform sampler2D s_tex;\n"                                                                             \
    "out vec4 o_color;\n"                                                                                    \
    "float sdroundrect(vec2 pt, vec2 ext, float rad) {\n"                                                    \
    "    vec2 d = abs(pt) - (ext - vec2(rad, rad));\n"                                                       \
    "    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - rad;\n"                                      \
    "}\n"                                                                                                    \
    "float scissorMask() {\n"                                                                                \
    "#if NVG_SCISSOR\n"                                                                                      \
    "    vec2 sc = abs(v_scissor) - u_scissorExtScale.xy;\n"                                                 \
    "    sc = vec2(0.5, 0.5) - sc * u_scissorExtScale.zw;\n"                                                 \
    "    return clamp(sc.x, 0.0, 1.0) * clamp(sc.y, 0.0, 1.0);\n"                                            \
    "#else\n"                                                                                                \
    "    return 1.0;\n"                                                                                      \
    "#endif\n"                                                                                               \
    "}\n"                                                                                                    \
    "float strokeMask() {\n"                                                                                 \
    "#if NVG_EDGE\n"                                                                                         \
    "    return min(1.0, (1.0 - abs(v_texcoord0.x * 2.0 - 1.0)) * u_params.y) * min(1.0, v_texcoord0.y);\n"  \
    "#else\n"                                                                                                \
    "    return 1.0;\n"                                                                                      \
    "#endif\n"                                                                                               \
    "}\n"                                                                                                    \
    "vec4 texel(vec2 uv) {\n"                                                                                \
    "    vec4 c = texture(s_tex, uv);\n"                                                                     \
    "    if (u_params.z == 1.0) c = vec4(c.rgb * c.a, c.a);\n"                                               \
    "    if (u_params.z == 2.0) c = vec4(c.r, c.r, c.r, c.r);\n"                                             \
    "    return c;\n"                                                                                        \
    "}\n"                                                                                                    \
    "float gradient() {\n"                                                                                   \
    "    float feather = u_params.x;\n"                                                                      \
    "    return clamp((sdroundrect(v_paint, u_extentRadius.xy, u_extentRadius.z) + feather * 0.5) / "        \
    "feather,\n"                                                                                             \
    "                 0.0, 1.0);\n"                                                                          \
    "}\n"                                                                                                    \
    "void main() {\n"                                                                                        \
    "#if NVG_PAINT == 5\n"                                                                                   \
    "    o_color = vec4(1.0, 1.0, 1.0, 1.0);\n"                                                              \
    "#elif NVG_PAINT == 1\n"                                                                                 \
    "    o_color = u_innerCol * (strokeMask() * scissorMask());\n"                                           \
    "#elif NVG_PAINT == 2\n"                                                                                 \
    "    o_color = mix(u_innerCol, u_outerCol, gradient()) * (strokeMask() * scissorMask());\n"              \
    "#elif NVG_PAINT == 3\n"                                                                                 \
    "    o_color = texel(v_paint / u_extentRadius.xy) * u_innerCol * (scissorMask() * strokeMask());\n"      \
    "#elif NVG_PAINT == 4\n"                                                                                 \
    "    o_color = texel(v_texcoord0) * u_innerCol * scissorMask();\n"                                       \
    "#else\n"                                                                                                \
    "    float type = u_params.w;\n"                                                                         \
    "    if (type == 2.0) {\n"                                                                               \
    "        o_color = vec4(1.0, 1.0, 1.0, 1.0);\n"                                                          \
    "        return;\n"                                                                                      \
    "    }\n"                                                                                                \
    "    float scissor = scissorMask();\n"                                                                   \
    "    float strokeAlpha = strokeMask();\n"                                                                \
    "    if (type == 0.0) {\n"                                                                               \
    "        o_color = mix(u_innerCol, u_outerCol, gradient()) * (strokeAlpha * scissor);\n"                 \
    "        return;\n"                                                                                      \
    "    }\n"                                                                                                \
    "    // One texture fetch serves the image paint (1) and the textured triangles of text (3).\n"          \
    "    bool image = type == 1.0;\n"                                                                        \
    "    vec4 c = texel(image ? v_paint / u_extentRadius.xy : v_texcoord0);\n"                               \
    "    o_color = c * u_innerCol * (scissor * (image ? strokeAlpha : 1.0));\n"                              \
    "#endif\n"                                                                                               \
    "}\n"

// Builds one form's source by placing three defines between the head and the body. GLSL wants
// #version ahead of everything but comments and white space, and the body tests the defines, so
// this order has to stay; the "\n" pieces keep each directive on its own line. NVG_FS(2, 1, 0)
// sets paint 2, edge 1 and scissor 0, which is form (2 - 1) * 4 + 1 * 2 + 0 = 6. The arguments are
// turned into text as written, so pass plain digits. The result must remain a string literal,
// because NVG_GL_ENTRY takes its length with sizeof, less the terminating zero.
#define NVG_FS(paint, edge, scissor)                                                                         \
    NVG_GLSL_FS_HEAD "#define NVG_PAINT " #paint "\n#define NVG_EDGE " #edge                                 \
                     "\n#define NVG_SCISSOR " #scissor "\n" NVG_GLSL_FS_BODY

// The Noop renderer takes any bytes; one ten-byte stub serves every shader.
const uint8_t kNoopStub[10] = {'N', 'O', 'O', 'P', 0, 0, 0, 0, 0, 0};

} // namespace

// One table entry: the GLSL text for OpenGL and the stub for Noop.
// clang-format off
#define NVG_GL_ENTRY(name, source)                                                                           \
    {name,                                                                                                   \
     {{bgfx::RendererType::OpenGL, reinterpret_cast<const uint8_t*>(source), uint32_t(sizeof(source) - 1)},  \
      {bgfx::RendererType::Noop, kNoopStub, uint32_t(sizeof(kNoopStub))},                                    \
      {bgfx::RendererType::Count, nullptr, 0}}}
// clang-format on

// The forms are named "fs_nanovg_form" and their index: (paint - 1) * 4 + edge * 2 + scissor.
const bgfx::EmbeddedShader kNanovgEmbeddedShaders[] = {
    NVG_GL_ENTRY("vs_nanovg_fill", NVG_GLSL_VS),
    NVG_GL_ENTRY("fs_nanovg_fill", NVG_FS(0, 1, 1)),
    NVG_GL_ENTRY("fs_nanovg_stencil", NVG_FS(5, 0, 0)),
    NVG_GL_ENTRY("fs_nanovg_form0", NVG_FS(1, 0, 0)), // single colour
    NVG_GL_ENTRY("fs_nanovg_form1", NVG_FS(1, 0, 1)),
    NVG_GL_ENTRY("fs_nanovg_form2", NVG_FS(1, 1, 0)),
    NVG_GL_ENTRY("fs_nanovg_form3", NVG_FS(1, 1, 1)),
    NVG_GL_ENTRY("fs_nanovg_form4", NVG_FS(2, 0, 0)), // gradient
    NVG_GL_ENTRY("fs_nanovg_form5", NVG_FS(2, 0, 1)),
    NVG_GL_ENTRY("fs_nanovg_form6", NVG_FS(2, 1, 0)),
    NVG_GL_ENTRY("fs_nanovg_form7", NVG_FS(2, 1, 1)),
    NVG_GL_ENTRY("fs_nanovg_form8", NVG_FS(3, 0, 0)), // image pattern
    NVG_GL_ENTRY("fs_nanovg_form9", NVG_FS(3, 0, 1)),
    NVG_GL_ENTRY("fs_nanovg_form10", NVG_FS(3, 1, 0)),
    NVG_GL_ENTRY("fs_nanovg_form11", NVG_FS(3, 1, 1)),
    NVG_GL_ENTRY("fs_nanovg_form12", NVG_FS(4, 0, 0)), // textured triangles
    NVG_GL_ENTRY("fs_nanovg_form13", NVG_FS(4, 0, 1)),
    NVG_GL_ENTRY("fs_nanovg_form14", NVG_FS(4, 1, 0)),
    NVG_GL_ENTRY("fs_nanovg_form15", NVG_FS(4, 1, 1)),
    {nullptr, {{bgfx::RendererType::Count, nullptr, 0}}},
};
// The table holds 20 entries: one vertex shader, the general and stencil fragment shaders, 16
// numbered forms and the closing entry with a null name, so the constant has to be 16. That is
// also the length of the forms array in NanovgBgfxContext, and a new form means changing the
// table, the constant and that array together. Only the number of entries is checked here, not
// their names or arguments: if NVG_FS(2, 1, 0) were listed under the name ending in form5 instead
// of form6, this would still compile, so compare each row with the index formula when editing.
static_assert(sizeof(kNanovgEmbeddedShaders) / sizeof(kNanovgEmbeddedShaders[0]) == kNanovgFillForms + 4,
              "the vertex shader, the general and stencil forms, every form, and the end");
