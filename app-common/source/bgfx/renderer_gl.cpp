// OpenGL 3.3 core renderer (being written).
#include "bgfx/renderer.h"

namespace bgfx {

std::unique_ptr<RendererContextI> createRendererGL(const Init& /*init*/)
{
    BGFX_TRACE("OpenGL renderer not available in this build.");
    return nullptr;
}

} // namespace bgfx
