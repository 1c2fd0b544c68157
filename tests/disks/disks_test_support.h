// Helpers shared by the disk tests: fixture files and per-test scratch folders.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace disks_test {

inline std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The test environment's folders; the build's own values when the environment lacks them.
inline std::string SourceDir() {
    return EnvOr("VELTRIM_SOURCE_DIR", DISKS_TEST_SOURCE_DIR);
}
inline std::string BinaryDir() {
    return EnvOr("VELTRIM_BINARY_DIR", DISKS_TEST_BINARY_DIR);
}
inline std::string ResourcesDir() {
    return EnvOr("VELTRIM_RESOURCES_DIR", DISKS_TEST_RESOURCES_DIR);
}

inline std::filesystem::path FixtureDir() {
    return std::filesystem::path(SourceDir()) / "tests/disks/fixtures/disks";
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Fixture(const std::string& name) {
    const auto path = FixtureDir() / name;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return ReadFile(path);
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A fresh folder under the build tree, unique to this process and test; removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info ? info->test_suite_name() : "disks") + "." +
                           (info ? info->name() : "test") + "." + std::to_string(getpid());
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::filesystem::path(BinaryDir()) / "test-tmp" / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace disks_test
