/*
 * Puts a shared current-directory prefix in front of every path that the framework's reader and
 * writer open. Both open methods build the full path with joinPath, which refuses one that is too
 * long before any file is touched, and then hand it to the bx base class. A new prefix affects
 * later opens only.
 */
#include "entry/file_access.h"

#include "bx/debug.h"
#include "entry/entry_p.h"

#include <string>

namespace entry {

namespace {

using FrameworkString = std::basic_string<char, std::char_traits<char>, FrameworkAllocator<char>>;

// Application thread only, like the reader and writer that read it.
FrameworkString& currentDirectory() {
    static FrameworkString text;
    return text;
}

struct CurrentDirectoryStatics {
    CurrentDirectoryStatics() { currentDirectory(); }
} s_currentDirectoryStatics;

// The prefixed path, or false (with a trace and the error) when it does not fit a bx::FilePath.
bool joinPath(const bx::FilePath& path, bx::FilePath& out, const char* who, bx::Error* error) {
    if (!path.isValid()) {
        BX_TRACE("%s: path too long (at most %u characters), not opened.\n", who,
                 bx::FilePath::kMaxFilePath - 1);
        if (error != nullptr) {
            error->set(std::string(who) + ": Path is too long.");
        }
        return false;
    }
    // No separator is added: prefix "data/" with "a.txt" gives "data/a.txt", but "data" gives
    // "dataa.txt". The copy keeps the shared prefix unchanged.
    FrameworkString joined = currentDirectory();
    joined += path.getCPtr();
    if (!out.set(std::string_view(joined.data(), joined.size()))) {
        BX_TRACE("%s: path too long (%zu characters, at most %u), not opened: %.80s...\n", who, joined.size(),
                 bx::FilePath::kMaxFilePath - 1, joined.c_str());
        if (error != nullptr) {
            error->set(std::string(who) + ": Path is too long.");
        }
        return false;
    }
    return true;
}

} // namespace

// Null clears the prefix like an empty text, after which paths are used as given.
void setCurrentDirectory(const char* text) {
    currentDirectory() = text != nullptr ? text : "";
}

bool FileReader::open(const bx::FilePath& path, bx::Error* error) {
    bx::FilePath full;
    if (!joinPath(path, full, "FileReader", error)) {
        return false;
    }
    return bx::FileReader::open(full, error);
}

bool FileWriter::open(const bx::FilePath& path, bool append, bx::Error* error) {
    bx::FilePath full;
    if (!joinPath(path, full, "FileWriter", error)) {
        return false;
    }
    return bx::FileWriter::open(full, append, error);
}

} // namespace entry
