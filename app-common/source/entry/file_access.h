// The framework's file reader and writer: every path is prefixed with the current-directory text
// (empty in this program, so paths stay relative to the working directory, the resources directory).
#pragma once
#include "bx/file.h"

namespace entry {

class FileReader : public bx::FileReader {
public:
    // A joined path longer than a bx::FilePath holds is refused with a trace, never shortened.
    bool open(const bx::FilePath& path, bx::Error* error) override;
};

class FileWriter : public bx::FileWriter {
public:
    bool open(const bx::FilePath& path, bool append, bx::Error* error) override;
};

// Replaces the prefix; null counts as empty. No separator is inserted between prefix and path.
void setCurrentDirectory(const char* text);

} // namespace entry
