// Headless OpenGL: an EGL surfaceless display on Mesa, a 3.3 core context with no surface.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#include "bgfx/gl_context.h"
#include "bgfx/renderer.h"

namespace bgfx {

namespace {

// Sets up OpenGL on the calling thread without a window, then wraps the display and context in an
// object that owns both. Setup runs in a fixed order: client extensions are checked before a
// display exists, then the display is initialised, the API bound, a config picked if one is
// needed, and the context created and made current. A step that fails traces, releases the display
// and context obtained so far and returns null, so a returned object starts out current. Swapping
// does nothing, as there is no surface to present.
class GlContextEgl final : public GlContext {
public:
    GlContextEgl(EGLDisplay display, EGLContext context) : m_display(display), m_context(context) {}
    ~GlContextEgl() override {
        // Unbinding comes first because EGL puts off destroying a context that is still current.
        // It acts on the calling thread, so the object must be destroyed on the thread that uses
        // the context.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
        eglTerminate(m_display);
        eglReleaseThread();
    }
    bool headless() const override { return true; }
    void swap() override {}
    void setSwapInterval(int) override {}

private:
    EGLDisplay m_display;
    EGLContext m_context;
};

bool hasExtension(const char* list, const char* name) {
    // eglQueryString gives null for EGL_NO_DISPLAY where client extensions are not supported; that
    // counts as having none.
    if (list == nullptr) {
        return false;
    }
    const size_t len = strlen(name);
    for (const char* p = list; (p = strstr(p, name)) != nullptr; p += len) {
        // Only a whole space-separated word counts: "EGL_A" in "EGL_AB EGL_A" is rejected at the
        // first hit, where 'B' follows, and accepted at the second.
        if ((p == list || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0')) {
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<GlContext> createGlContextEgl() {
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
        BGFX_TRACE("EGL: the surfaceless platform is not available.");
        return nullptr;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        BGFX_TRACE("EGL: eglGetPlatformDisplayEXT is missing.");
        return nullptr;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        BGFX_TRACE("EGL: cannot initialise the surfaceless display (0x%x).", eglGetError());
        return nullptr;
    }
    // The bound API is per-thread state that starts as OpenGL ES, so this must precede
    // eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        BGFX_TRACE("EGL: OpenGL is not supported.");
        eglTerminate(display);
        return nullptr;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                        EGL_PBUFFER_BIT, EGL_NONE};
        EGLint count = 0;
        // eglChooseConfig can succeed with no match, hence the test of count as well.
        if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count == 0) {
            BGFX_TRACE("EGL: no OpenGL config.");
            eglTerminate(display);
            return nullptr;
        }
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     3,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        BGFX_TRACE("EGL: cannot create an OpenGL 3.3 core context (0x%x).", eglGetError());
        eglTerminate(display);
        return nullptr;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        BGFX_TRACE("EGL: cannot make the context current (0x%x).", eglGetError());
        eglDestroyContext(display, context);
        eglTerminate(display);
        return nullptr;
    }
    return std::make_unique<GlContextEgl>(display, context);
}

} // namespace bgfx
