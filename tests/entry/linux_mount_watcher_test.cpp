// The mount watcher against the real mount table: a tmpfs mounted and unmounted by the test (as root).
#include "entry/entry_linux_mounts.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The process id keeps test runs going on at the same time apart. An existing directory is
// accepted, and the caller has to remove the one it gets.
fs::path uniqueDir(const char* tag) {
    const char* bin = std::getenv("VELTRIM_BINARY_DIR");
    fs::path dir = fs::path(bin != nullptr ? bin : "/tmp") / "test-tmp" /
                   (std::string(tag) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

TEST(LinuxMountWatcher, SeesAMountAndAnUnmountOnceEach) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    entry::MountWatcher watcher;
    ASSERT_TRUE(watcher.open());
    // Sets the baseline: without it, a report left over from opening could pass for the mount
    // below.
    EXPECT_FALSE(watcher.changed()) << "nothing changed since the watcher opened";

    const fs::path dir = uniqueDir("mount-watcher");
    if (::mount("veltrim-test", dir.c_str(), "tmpfs", 0, "size=1m") != 0) {
        // Saved first, because removing the directory may overwrite errno before the message is
        // built.
        const int err = errno;
        fs::remove(dir);
        GTEST_SKIP() << "tmpfs mount refused here: " << std::strerror(err);
    }
    EXPECT_TRUE(watcher.changed());
    EXPECT_FALSE(watcher.changed()) << "one change is reported once";

    // The unmount must come before the removal, since a directory in use as a mount point cannot
    // be removed.
    ASSERT_EQ(::umount(dir.c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(watcher.changed());
    EXPECT_FALSE(watcher.changed());
    fs::remove(dir);
}

TEST(LinuxMountWatcher, AMissingTableLeavesTheWatcherIdle) {
    entry::MountWatcher watcher;
    EXPECT_FALSE(watcher.open("/proc/self/no-such-table"));
    // Asking a watcher whose open failed is allowed and reports no change.
    EXPECT_FALSE(watcher.changed());
}

} // namespace
