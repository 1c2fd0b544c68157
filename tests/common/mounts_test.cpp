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

// Overlay lines as the kernel writes them: a comma in a folder name is "\054" when the folder came
// through the new mount API (fsconfig) as it is, "\134\054" (the escape given, "\,") through the old
// call; a space is "\040" and a backslash "\134" either way. Each value is read whole.
TEST(MountTable, OverlayFolderNamesWithCommasFromEitherMountCall) {
    struct Case {
        const char* what;
        const char* line;
        const char* upper;
        const char* work;
    } cases[] = {
        {"a comma through the new mount API",
         "41 1 0:51 / /merged rw,relatime - overlay overlay "
         "rw,lowerdir=/lower,upperdir=/ram/up\\054per,workdir=/ram/work,uuid=on\n",
         "/ram/up,per", "/ram/work"},
        {"a comma at a value's end, then one starting the next",
         "41 1 0:51 / /merged rw - overlay overlay rw,upperdir=/ram/u\\054,workdir=/ram/\\054w\n", "/ram/u,",
         "/ram/,w"},
        {"the escape the old mount call keeps",
         "41 1 0:51 / /merged rw - overlay overlay "
         "rw,lowerdir=/l,upperdir=/ram/up\\134\\054per,workdir=/w\n",
         "/ram/up,per", "/w"},
        {"spaces and backslashes, and an empty source",
         "41 1 0:51 / /merged rw - overlay  rw,upperdir=/ram/my\\040up\\134per,workdir=/w\\040x\n",
         "/ram/my up\\per", "/w x"},
    };
    for (const Case& c : cases) {
        const std::vector<MountEntry> entries = ParseMountInfo(c.line);
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].mountPoint, "/merged") << c.what;
        EXPECT_EQ(MountOptionValue(entries[0].superOptions, "upperdir"), c.upper) << c.what;
        EXPECT_EQ(MountOptionValue(entries[0].superOptions, "workdir"), c.work) << c.what;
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
