#include "entry/program_help.h"

#include "bx/commandline.h"

#include <cstring>

namespace entry {

bool helpRequested(int32_t argc, const char* const* argv) {
    if (bx::CommandLine(argc, argv).hasArg("help")) {
        return true;
    }
    for (int32_t i = 1; i < argc && argv[i] != nullptr && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

const char* programHelpText() {
    return "Usage: veltrim [options]\n"
           "\n"
           "Veltrim measures how fast a disk writes and reads: pick a disk in the window and press\n"
           "\"Start benchmark\". It needs an X display; `make run` starts a virtual one when there is none.\n"
           "\n"
           "Renderer options (written with or without capitals):\n"
           "  --gl          draw with OpenGL (the default)\n"
           "  --noop        draw nothing\n"
           "  --vk, --d3d9, --d3d11, --d3d12, --mtl\n"
           "                accepted; Linux draws with OpenGL instead\n"
           "Vendor options:\n"
           "  --amd, --nvidia, --intel, --sw\n"
           "                the graphics vendor to prefer\n"
           "  --            ends the options\n"
           "  -h, --help    prints this text\n"
           "\n"
           "Keys:\n"
           "  Ctrl+Q               quit (also right Super+Q, the window's close button, SIGTERM, SIGINT)\n"
           "  Ctrl+F, right Alt+Return   full screen\n"
           "  F1                   rendering statistics\n"
           "  F3                   wireframe\n"
           "  F7                   vsync\n"
           "  Print, Ctrl+P        screenshot into Resources/temp/\n"
           "\n"
           "Environment:\n"
           "  VELTRIM_RESULTS_HOST=host[:port]    the results server uploads go to (default: none)\n"
           "  VELTRIM_RESULTS_CA_BUNDLE=/path/ca.pem\n"
           "                                      certificate authority of a private results server\n";
}

} // namespace entry
