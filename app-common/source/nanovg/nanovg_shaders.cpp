// The fill program's two shaders, built into the program: GLSL 330 for OpenGL and a stub for Noop.
#include "nanovg/nanovg_shaders.h"

namespace {

#define NVG_GLSL_VS                                                                                          \
    "VSH\x01"                                                                                                \
    "#version 330 core\n"                                                                                    \
    "in vec2 a_position;\n"                                                                                  \
    "in vec2 a_texcoord0;\n"                                                                                 \
    "uniform vec4 u_viewSize;\n"                                                                             \
    "uniform vec4 u_halfTexel;\n"                                                                            \
    "out vec2 v_position;\n"                                                                                 \
    "out vec2 v_texcoord0;\n"                                                                                \
    "void main() {\n"                                                                                        \
    "    v_position = a_position;\n"                                                                         \
    "    v_texcoord0 = a_texcoord0 + u_halfTexel.xy;\n"                                                      \
    "    gl_Position = vec4(2.0 * a_position.x / u_viewSize.x - 1.0,\n"                                      \
    "                       1.0 - 2.0 * a_position.y / u_viewSize.y, 0.0, 1.0);\n"                           \
    "}\n"

#define NVG_GLSL_FS                                                                                          \
    "FSH\x01"                                                                                                \
    "#version 330 core\n"                                                                                    \
    "in vec2 v_position;\n"                                                                                  \
    "in vec2 v_texcoord0;\n"                                                                                 \
    "uniform mat3 u_scissorMat;\n"                                                                           \
    "uniform mat3 u_paintMat;\n"                                                                             \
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
    "float scissorMask(vec2 p) {\n"                                                                          \
    "    vec2 sc = abs((u_scissorMat * vec3(p, 1.0)).xy) - u_scissorExtScale.xy;\n"                          \
    "    sc = vec2(0.5, 0.5) - sc * u_scissorExtScale.zw;\n"                                                 \
    "    return clamp(sc.x, 0.0, 1.0) * clamp(sc.y, 0.0, 1.0);\n"                                            \
    "}\n"                                                                                                    \
    "vec4 texel(vec2 uv) {\n"                                                                                \
    "    vec4 c = texture(s_tex, uv);\n"                                                                     \
    "    if (u_params.z == 1.0) c = vec4(c.rgb * c.a, c.a);\n"                                               \
    "    if (u_params.z == 2.0) c = vec4(c.r, c.r, c.r, c.r);\n"                                             \
    "    return c;\n"                                                                                        \
    "}\n"                                                                                                    \
    "void main() {\n"                                                                                        \
    "    float type = u_params.w;\n"                                                                         \
    "    if (type == 2.0) {\n"                                                                               \
    "        o_color = vec4(1.0, 1.0, 1.0, 1.0);\n"                                                          \
    "        return;\n"                                                                                      \
    "    }\n"                                                                                                \
    "    float scissor = scissorMask(v_position);\n"                                                         \
    "    float strokeAlpha = min(1.0, (1.0 - abs(v_texcoord0.x * 2.0 - 1.0)) * u_params.y)\n"                \
    "                      * min(1.0, v_texcoord0.y);\n"                                                     \
    "    vec2 pt = (u_paintMat * vec3(v_position, 1.0)).xy;\n"                                               \
    "    if (type == 0.0) {\n"                                                                               \
    "        float feather = u_params.x;\n"                                                                  \
    "        float d = clamp((sdroundrect(pt, u_extentRadius.xy, u_extentRadius.z) + feather * 0.5)\n"       \
    "                        / feather, 0.0, 1.0);\n"                                                        \
    "        o_color = mix(u_innerCol, u_outerCol, d) * (strokeAlpha * scissor);\n"                          \
    "        return;\n"                                                                                      \
    "    }\n"                                                                                                \
    "    // One texture fetch serves the image paint (1) and the textured triangles of text (3).\n"          \
    "    bool image = type == 1.0;\n"                                                                        \
    "    vec4 c = texel(image ? pt / u_extentRadius.xy : v_texcoord0);\n"                                    \
    "    o_color = c * u_innerCol * (scissor * (image ? strokeAlpha : 1.0));\n"                              \
    "}\n"

const char kVsGlsl[] = NVG_GLSL_VS;
const char kFsGlsl[] = NVG_GLSL_FS;
// The Noop renderer takes any bytes; one ten-byte stub serves both shaders.
const uint8_t kNoopStub[10] = {'N', 'O', 'O', 'P', 0, 0, 0, 0, 0, 0};

} // namespace

const bgfx::EmbeddedShader kNanovgEmbeddedShaders[] = {
    {"vs_nanovg_fill",
     {{bgfx::RendererType::OpenGL, reinterpret_cast<const uint8_t*>(kVsGlsl), uint32_t(sizeof(kVsGlsl) - 1)},
      {bgfx::RendererType::Noop, kNoopStub, uint32_t(sizeof(kNoopStub))},
      {bgfx::RendererType::Count, nullptr, 0}}},
    {"fs_nanovg_fill",
     {{bgfx::RendererType::OpenGL, reinterpret_cast<const uint8_t*>(kFsGlsl), uint32_t(sizeof(kFsGlsl) - 1)},
      {bgfx::RendererType::Noop, kNoopStub, uint32_t(sizeof(kNoopStub))},
      {bgfx::RendererType::Count, nullptr, 0}}},
    {nullptr, {{bgfx::RendererType::Count, nullptr, 0}}},
};
