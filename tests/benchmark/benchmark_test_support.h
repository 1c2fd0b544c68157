// Helpers of the benchmark tests: a unique temporary folder on the build tree's (real) file system,
// and small file probes.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace benchmark_test {

// A fresh folder $VELTRIM_BINARY_DIR/test-tmp/<name>-<pid>-<n>/, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        static std::atomic<int> counter{0};
        const char* binary = std::getenv("VELTRIM_BINARY_DIR");
        // Without the variable: the build tree that holds this test program (<build>/tests/bin/<test>).
        std::filesystem::path root =
            binary
                ? std::filesystem::path(binary)
                : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
        dir_ = root / "test-tmp" / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    // The folder as the engine wants it: with the trailing "/".
    std::string folder() const { return dir_.string() + "/"; }

    size_t entryCount() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) {
            ++n;
        }
        return n;
    }

private:
    std::filesystem::path dir_;
};

inline bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0 || std::filesystem::is_symlink(path);
}

} // namespace benchmark_test
