// A fresh folder for one test, removed with everything in it at the end. By default it lies on the build
// tree's real file system (where uncached I/O works): $VELTRIM_BINARY_DIR/test-tmp/<name>-<pid>-<n>, or,
// without the variable, under the build tree that holds the test program (<build>/tests/bin/<test>).
//
// A test that acts as another user (a child process that drops to nobody, or root without its
// permission overrides) asks for Reach::AllUsers instead: the clone, and so the build tree, may sit in a
// folder closed to others (a home folder, a folder made by mktemp -d), where that user would be refused
// on the way to the fixture before the code under test is reached. That folder is made under /var/tmp,
// which every user can pass through and which lies on a disk (where /tmp may be a tmpfs, which the
// engine refuses), with mode 0755.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vt_test_support {

class TempFolder {
public:
    enum class Reach {
        ThisUser, // under the build tree
        AllUsers, // under /var/tmp: every folder on the way lets others pass
    };

    // name: the folder's prefix; empty: the running test's "Suite.Name".
    explicit TempFolder(std::string name = {}, Reach reach = Reach::ThisUser) {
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
        if (reach == Reach::AllUsers) {
            // mkdtemp: a new name that no one else can have made first in the shared folder.
            std::string pattern = "/var/tmp/veltrim-" + name + "-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::filesystem::filesystem_error("cannot make a folder under /var/tmp", pattern,
                                                        std::error_code(errno, std::generic_category()));
            }
            m_path = pattern;
            std::filesystem::permissions(m_path, std::filesystem::perms(0755));
            ExpectOthersCanPass(m_path);
            return;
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
        // A test may have closed the folder itself (to see a refusal); its owner opens it again to remove it.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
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
    // A folder on the way that others may not pass through would refuse the other user before the code
    // under test runs: said here by name rather than as a puzzling "Permission denied" in the test.
    static void ExpectOthersCanPass(const std::filesystem::path& folder) {
        for (std::filesystem::path p = folder;; p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
                ADD_FAILURE() << p << " does not let other users pass through it, so a test acting as "
                              << "another user cannot reach " << folder;
            }
            if (p == p.parent_path()) {
                break;
            }
        }
    }

    std::filesystem::path m_path;
};

} // namespace vt_test_support
