// The framework's part of the command-line help: it recognises the request; the words are the
// application's, which hands them to runMainLoop.
#pragma once
#include <cstdint>

namespace entry {

// True when the options (before a lone "--") hold "--help" or "-h".
bool helpRequested(int32_t argc, const char* const* argv);

} // namespace entry
