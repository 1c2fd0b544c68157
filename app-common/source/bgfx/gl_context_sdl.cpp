// Window OpenGL: a 3.3 core context with 8 stencil bits on the SDL window handed in as the native window.
#include <SDL.h>

#include "bgfx/gl_context.h"
#include "bgfx/renderer.h"

namespace bgfx {

namespace {

// Makes a context on a window that the caller keeps owning: the destructor unbinds and deletes the
// context but leaves the window alone, so the window must outlive this object. The factory checks
// the window, sets the attributes, creates the context and makes it current, returning null if a
// step fails. Presenting and the swap interval go straight to SDL.
class GlContextSdl final : public GlContext {
public:
    GlContextSdl(SDL_Window* window, SDL_GLContext context) : m_window(window), m_context(context) {}
    ~GlContextSdl() override {
        SDL_GL_MakeCurrent(m_window, nullptr);
        SDL_GL_DeleteContext(m_context);
    }
    bool headless() const override { return false; }
    void swap() override { SDL_GL_SwapWindow(m_window); }
    void setSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval); }

private:
    SDL_Window* m_window;
    SDL_GLContext m_context;
};

} // namespace

std::unique_ptr<GlContext> createGlContextSdl(void* sdlWindow) {
    auto* window = static_cast<SDL_Window*>(sdlWindow);
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0) {
        BGFX_TRACE("The window was not created with SDL_WINDOW_OPENGL; no OpenGL context.");
        return nullptr;
    }
    // SDL reads the version and profile when it creates the context, so they are set before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        BGFX_TRACE("SDL: cannot create an OpenGL 3.3 core context: %s", SDL_GetError());
        return nullptr;
    }
    if (SDL_GL_MakeCurrent(window, context) != 0) {
        BGFX_TRACE("SDL: cannot make the OpenGL context current: %s", SDL_GetError());
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    // The requested size is not guaranteed, so the actual one is read back. Too few bits are only
    // traced; the context is still returned.
    int stencil = 0;
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    if (stencil < 8) {
        BGFX_TRACE("SDL: the window has %d stencil bits; concave shapes need 8.", stencil);
    }
    return std::make_unique<GlContextSdl>(window, context);
}

} // namespace bgfx
