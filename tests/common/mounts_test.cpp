#include "common/mounts.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/text_helpers.h"

namespace {

std::string FixturePath(const char* name) {
    const char* source = std::getenv("VELTRIM_SOURCE_DIR");
    return std::string(source && *source ? source : VELTRIM_TEST_SOURCE_DIR) + "/tests/common/fixtures/" +
           name;
}

} // namespace

// A saved mount table, read as the running system's is: every field with the four escapes the kernel
// writes (space, tab, newline, backslash), an overlay mounted with an empty source, lines that are not
// mountinfo lines.
TEST(MountTable, EscapesAndAnEmptySource) {
    const std::string file = FixturePath("escapes.mountinfo");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const std::vector<MountEntry> fromFile = ReadMountTable(file);
    ASSERT_EQ(fromFile.size(), 3u);

    const MountEntry& stick = fromFile[0];
    EXPECT_EQ(stick.mountId, 36);
    EXPECT_EQ(stick.parentId, 35);
    EXPECT_EQ(stick.majMin, "8:17");
    EXPECT_EQ(stick.root, "/sub dir\ttab\nline\\slash");
    EXPECT_EQ(stick.mountPoint, "/media/u/MY STICK\tt\nn\\b");
    EXPECT_EQ(stick.fsType, "vfat");
    EXPECT_EQ(stick.source, "/dev/disk/by-label/My Disk\tt\nn\\b");
    EXPECT_EQ(stick.superOptions, "rw,uid=1000,errors=remount-ro");

    // `mount -t overlay "" ...`: the empty source takes no field of its neighbours.
    const MountEntry& overlay = fromFile[1];
    EXPECT_EQ(overlay.mountId, 40);
    EXPECT_EQ(overlay.majMin, "0:50");
    EXPECT_EQ(overlay.mountPoint, "/merged");
    EXPECT_EQ(overlay.fsType, "overlay");
    EXPECT_EQ(overlay.source, "");
    // Overlay writes a backslash and a comma of a folder name as "\\" and "\,".
    EXPECT_EQ(MountOptionValue(overlay.superOptions, "upperdir"), "/ram/my upper\tt\nn\\b,c");
    EXPECT_EQ(MountOptionValue(overlay.superOptions, "workdir"), "/ram/work");
    EXPECT_EQ(MountOptionValue(overlay.superOptions, "lowerdir"), "/lower");

    EXPECT_EQ(fromFile[2].mountPoint, "/data");
    EXPECT_EQ(fromFile[2].source, "/dev/sdz1");
    EXPECT_EQ(fromFile[2].superOptions, "rw,subvolid=5,subvol=/");

    // The same text handed over as it was read gives the same entries.
    const std::vector<MountEntry> fromText = ParseMountInfo(ReadTextFile(file));
    ASSERT_EQ(fromText.size(), fromFile.size());
    for (size_t i = 0; i < fromText.size(); ++i) {
        EXPECT_EQ(fromText[i].mountPoint, fromFile[i].mountPoint);
        EXPECT_EQ(fromText[i].superOptions, fromFile[i].superOptions);
    }
    EXPECT_TRUE(ParseMountInfo("").empty());
    EXPECT_TRUE(ReadMountTable(file + ".missing").empty());
}

TEST(MountTable, OptionValues) {
    struct Case {
        const char* options;
        const char* key;
        const char* value;
    } cases[] = {
        {"rw,lowerdir=/l,upperdir=/u,workdir=/w", "upperdir", "/u"},
        {"rw,lowerdir=/l,upperdir=/a\\,b c,workdir=/w", "upperdir", "/a,b c"},
        {"rw,lowerdir=/l,upperdir=/a\\\\,workdir=/w", "upperdir", "/a\\"},
        {"rw,lowerdir=/l,upperdir=/a\\\\,workdir=/w", "workdir", "/w"},
        {"rw,lowerdir=/a\\:b:/c,upperdir=/u", "lowerdir", "/a:b:/c"},
        {"rw,subvol=/back\\slash", "subvol", "/back\\slash"},
        {"upperdir=/first", "upperdir", "/first"},
        {"rw,lowerdir=/l", "upperdir", ""},
        {"rw,upperdirx=/no", "upperdir", ""},
        {"rw,upperdir", "upperdir", ""},
        {"", "upperdir", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MountOptionValue(c.options, c.key), c.value) << c.options;
    }
}

TEST(MountTable, TheRootFolderIsFoundOnItsOwnMount) {
    struct stat st {};
    ASSERT_EQ(::stat("/", &st), 0);
    MountEntry entry;
    ASSERT_TRUE(FindMountEntry("/", st.st_dev, entry));
    EXPECT_EQ(entry.mountPoint, "/");
    EXPECT_FALSE(entry.fsType.empty());
    EXPECT_FALSE(FindMountEntry("/no/such/folder/here", st.st_dev, entry));
}
