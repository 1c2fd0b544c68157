#include "common/mounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(MountTable, FieldsAndEscapes) {
    const std::pair<const char*, const char*> fields[] = {
        {"/media/u/MY\\040STICK", "/media/u/MY STICK"},
        {"a\\011b", "a\tb"},
        {"a\\012b", "a\nb"},
        {"back\\134slash", "back\\slash"},
        {"plain", "plain"},
        {"cut\\04", "cut\\04"},
        {"high\\400", "high\\400"},
        {"bad\\08x", "bad\\08x"},
        {"\\303\\251t\\303\\251", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [raw, decoded] : fields) {
        EXPECT_EQ(DecodeMountField(raw), decoded) << raw;
    }

    const std::string text =
        "36 35 98:0 /mnt1 /mnt\\0402 rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
        "broken line\n"
        "37 35 98:1 / /x rw - \n"
        "38 35 0:40 / /data rw - btrfs /dev/sdz1 rw,subvolid=5,subvol=/";
    const std::vector<MountEntry> mounts = ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountId, 36);
    EXPECT_EQ(mounts[0].majMin, "98:0");
    EXPECT_EQ(mounts[0].root, "/mnt1");
    EXPECT_EQ(mounts[0].mountPoint, "/mnt 2");
    EXPECT_EQ(mounts[0].fsType, "ext3");
    EXPECT_EQ(mounts[0].source, "/dev/root");
    EXPECT_EQ(mounts[0].superOptions, "rw,errors=continue");
    EXPECT_EQ(mounts[1].mountPoint, "/data");
    EXPECT_EQ(mounts[1].superOptions, "rw,subvolid=5,subvol=/");
    // Super options keep their escapes so that an escaped comma stays inside its value.
    const std::vector<MountEntry> overlay =
        ParseMountInfo("40 1 0:50 / /o rw - overlay overlay rw,lowerdir=/a\\054b,upperdir=/u\n");
    ASSERT_EQ(overlay.size(), 1u);
    EXPECT_EQ(MountOptionValue(overlay[0].superOptions, "lowerdir"), "/a,b");
}

TEST(MountTable, OptionValues) {
    struct Case {
        const char* options;
        const char* key;
        const char* value;
    } cases[] = {
        {"rw,lowerdir=/l,upperdir=/u,workdir=/w", "upperdir", "/u"},
        {"rw,lowerdir=/l,upperdir=/a\\054b\\040c,workdir=/w", "upperdir", "/a,b c"},
        {"upperdir=/first", "upperdir", "/first"},
        {"rw,lowerdir=/l", "upperdir", ""},
        {"rw,upperdirx=/no", "upperdir", ""},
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
