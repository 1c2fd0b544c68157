// Helpers of the benchmark tests: a unique temporary folder on the build tree's (real) file system,
// and small file probes.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "temp_folder.h"

namespace benchmark_test {

// A fresh folder $VELTRIM_BINARY_DIR/test-tmp/<name>-<pid>-<n>/ (or, with Reach::AllUsers, one under
// /var/tmp that others can reach), removed with everything in it.
class TempFolder : public vt_test_support::TempFolder {
public:
    explicit TempFolder(const std::string& name, Reach reach = Reach::ThisUser)
        : vt_test_support::TempFolder(name, reach) {}

    // The folder as the engine wants it: with the trailing "/".
    std::string folder() const { return path().string() + "/"; }

    size_t entryCount() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path())) {
            ++n;
        }
        return n;
    }
};

inline bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0 || std::filesystem::is_symlink(path);
}

} // namespace benchmark_test
