// Helpers of the application core's tests: a temporary folder on the build tree's file system, the
// framework's traces and standard output caught as text, an environment variable set for one scope,
// and the working directory changed for one scope.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "bx/debug.h"
#include "temp_folder.h"

namespace core_test {

using vt_test_support::TempFolder;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The framework's traces while it lives.
class TraceCatcher {
public:
    TraceCatcher() {
        previous_ = bx::setDebugSink([this](std::string_view text) { text_ += std::string(text); });
    }
    ~TraceCatcher() { bx::setDebugSink(previous_); }
    const std::string& text() const { return text_; }

private:
    bx::DebugSink previous_;
    std::string text_;
};

// Sets (or, with nullopt, removes) an environment variable, and restores it at the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name); old != nullptr) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& dir)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The program's resources folder of this build (fonts, images, the shipped settings).
inline std::filesystem::path ResourcesDir() {
    if (const char* dir = std::getenv("VELTRIM_RESOURCES_DIR"); dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() /
           "Resources";
}

} // namespace core_test
