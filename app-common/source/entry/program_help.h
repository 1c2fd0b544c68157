// The program's command-line help: what `veltrim --help` prints.
#pragma once
#include <cstdint>

namespace entry {

// True when the options (before a lone "--") hold "--help" or "-h".
bool helpRequested(int32_t argc, const char* const* argv);

// The options, keys and environment variables a user can give the program.
const char* programHelpText();

} // namespace entry
