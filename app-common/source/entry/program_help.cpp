/*
 * Detects a help request in two passes, one by bx::CommandLine for the long option and one by
 * exact comparison for "-h".
 */
#include "entry/program_help.h"

#include "bx/commandline.h"

#include <cstring>

namespace entry {

bool helpRequested(int32_t argc, const char* const* argv) {
    if (bx::CommandLine(argc, argv).hasArg("help")) {
        return true;
    }
    // Starts at 1 to skip the program name.
    for (int32_t i = 1; i < argc && argv[i] != nullptr && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace entry
