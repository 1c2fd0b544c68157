// A fresh folder for one test on the build tree's real file system (where uncached I/O works):
// $VELTRIM_BINARY_DIR/test-tmp/<name>-<pid>-<n>, or, without the variable, under the build tree that
// holds the test program (<build>/tests/bin/<test>). It is removed with everything in it at the end.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vt_test_support {

class TempFolder {
public:
    // name: the folder's prefix; empty: the running test's "Suite.Name".
    explicit TempFolder(std::string name = {}) {
        static std::atomic<int> counter{0};
        if (name.empty()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        }
        for (char& c : name) {
            if (c == '/') {
                c = '_'; // parameterised tests' names
            }
        }
        const char* binary = std::getenv("VELTRIM_BINARY_DIR");
        const std::filesystem::path root =
            binary != nullptr && *binary != '\0'
                ? std::filesystem::path(binary)
                : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
        m_path =
            root / "test-tmp" / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The folder, or a path inside it.
    std::string str(const std::string& child = {}) const {
        return child.empty() ? m_path.string() : (m_path / child).string();
    }
    std::string file(const std::string& child) const { return str(child); }

private:
    std::filesystem::path m_path;
};

} // namespace vt_test_support
