// What lies at the bottom of a block device, on a sysfs of the test's own: the devices of a stack (dm over
// md over a partition and a disk), an NVMe multipath head's paths, a loop device's backing file (present,
// removed, or itself a block device), and the walk's own limits (a device it cannot find, a cycle).
#include "benchmark/device_walk.h"

#include "benchmark_test_support.h"
#include "mounted_images.h"
#include "sysfs_fixture.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using benchmark_test::SysfsFixture;
using benchmark_test::TempFolder;

namespace {

std::string Name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// "dm-0 > md0 > sdx1, dm-0 > md0 > sdy": each leaf with the way down to it (a loop device marked
// "loop:", a file as "file <name> at <examined>"), then "| why" when the walk could not finish.
std::string Text(const DeviceLeaves& found, const std::string& base) {
    std::string text;
    for (const DeviceLeaf& leaf : found.leaves) {
        text += text.empty() ? "" : ", ";
        for (const DeviceAbove& above : leaf.above) {
            text += (above.loop ? "loop:" : "") + Name(above.sysfs) + " > ";
        }
        if (leaf.file.empty()) {
            text += Name(leaf.device);
        } else {
            std::string examined =
                leaf.examined.rfind(base, 0) == 0 ? leaf.examined.substr(base.size()) : leaf.examined;
            text += "file " + Name(leaf.file) + " at " + examined;
        }
        text += " @" + std::to_string(leaf.depth);
    }
    return found.why.empty() ? text : text + " | " + found.why;
}

} // namespace

TEST(DeviceWalk, LeavesBeneathADevice) {
    TempFolder dir("device-walk");
    const std::string base = dir.path().string();
    const std::string root = base + "/sys";
    SysfsFixture sys(root);
    // A disk with a partition, another disk, an md device of both, a dm device over the md device.
    sys.device("pci/block/sdx");
    sys.device("pci/block/sdx/sdx1", nullptr, true);
    sys.device("pci/block/sdy");
    sys.device("virtual/block/md0");
    sys.member("virtual/block/md0", "pci/block/sdx/sdx1");
    sys.member("virtual/block/md0", "pci/block/sdy");
    sys.device("virtual/block/dm-0");
    sys.member("virtual/block/dm-0", "virtual/block/md0");
    // An NVMe multipath head (and its partition) over two paths.
    sys.device("nvme/block/nvme9n1");
    sys.device("nvme/block/nvme9n1/nvme9n1p1", nullptr, true);
    sys.device("nvme/ctl0/nvme9c0n1");
    sys.device("nvme/ctl1/nvme9c1n1");
    sys.link("devices/nvme/block/nvme9n1/multipath/nvme9c0n1", "nvme/ctl0/nvme9c0n1");
    sys.link("devices/nvme/block/nvme9n1/multipath/nvme9c1n1", "nvme/ctl1/nvme9c1n1");
    // Loop devices: over an image, over a removed image, with a partition, under a dm device.
    const std::string image = base + "/disk.img";
    ASSERT_TRUE(benchmark_test::MakeImage(image, 4096));
    sys.device("virtual/block/loop7");
    sys.file("devices/virtual/block/loop7/loop/backing_file", image);
    sys.device("virtual/block/loop7/loop7p1", nullptr, true);
    sys.device("virtual/block/loop8");
    sys.file("devices/virtual/block/loop8/loop/backing_file", base + "/gone.img (deleted)");
    sys.device("virtual/block/dm-1");
    sys.member("virtual/block/dm-1", "virtual/block/loop7");
    // A loop device over a block device that is no device of this sysfs.
    sys.device("virtual/block/loop9");
    sys.file("devices/virtual/block/loop9/loop/backing_file", base + "/elsewhere");
    // A cycle, as no kernel makes one: the walk still ends.
    sys.device("virtual/block/dm-5");
    sys.device("virtual/block/dm-6");
    sys.member("virtual/block/dm-5", "virtual/block/dm-6");
    sys.member("virtual/block/dm-6", "virtual/block/dm-5");
    // A loop device over a block device (a node of the test's own for sdy's number): followed to it.
    sys.named("pci/block/sdy", "8:16");
    sys.device("virtual/block/loop10");
    sys.file("devices/virtual/block/loop10/loop/backing_file", base + "/sdy-node");
    sys.device("virtual/block/loop11");
    sys.file("devices/virtual/block/loop11/loop/backing_file", base + "/sdy-node");
    sys.device("virtual/block/dm-2");
    sys.member("virtual/block/dm-2", "virtual/block/loop11");
    // Beside a member that cannot be followed, the others still are.
    sys.device("virtual/block/dm-3");
    sys.member("virtual/block/dm-3", "virtual/block/loop9");
    sys.member("virtual/block/dm-3", "pci/block/sdy");
    // Nodes need root (CAP_MKNOD); without them those cases are left out.
    const bool nodes = ::mknod((base + "/sdy-node").c_str(), S_IFBLK | 0600, makedev(8, 16)) == 0 &&
                       ::mknod((base + "/elsewhere").c_str(), S_IFBLK | 0600, makedev(250, 77)) == 0;
    if (!nodes) {
        printf("loop devices over block devices left out: mknod: %s\n", strerror(errno));
    }

    const struct {
        std::string start;
        int depth;
        bool needsNodes;
        std::string leaves;
    } cases[] = {
        {"pci/block/sdy", 0, false, "sdy @0"},
        {"pci/block/sdx/sdx1", 0, false, "sdx1 @0"},
        {"virtual/block/dm-0", 0, false, "dm-0 > md0 > sdx1 @2, dm-0 > md0 > sdy @2"},
        {"nvme/block/nvme9n1", 0, false, "nvme9n1 > nvme9c0n1 @1, nvme9n1 > nvme9c1n1 @1"},
        {"nvme/block/nvme9n1/nvme9n1p1", 0, false, "nvme9n1p1 > nvme9c0n1 @1, nvme9n1p1 > nvme9c1n1 @1"},
        {"virtual/block/loop7", 0, false, "loop:loop7 > file disk.img at /disk.img @0"},
        {"virtual/block/loop7/loop7p1", 0, false, "loop:loop7p1 > file disk.img at /disk.img @0"},
        // A removed file is examined at its folder.
        {"virtual/block/loop8", 0, false, "loop:loop8 > file gone.img at / @0"},
        {"virtual/block/dm-1", 0, false, "dm-1 > loop:loop7 > file disk.img at /disk.img @1"},
        // A caller already deep in a stack (a loop device's file system on loop devices) goes on from there.
        {"virtual/block/dm-1", 3, false, "dm-1 > loop:loop7 > file disk.img at /disk.img @4"},
        {"virtual/block/dm-0", 7, false, " | the devices under sdx1 are nested too deep"},
        {"virtual/block/dm-5", 0, false, " | the devices under dm-6 are nested too deep"},
        {"virtual/block/loop10", 0, true, "loop:loop10 > sdy @1"},
        {"virtual/block/dm-2", 0, true, "dm-2 > loop:loop11 > sdy @2"},
        {"virtual/block/loop9", 0, true, " | the device " + base + "/elsewhere under loop9 is not found"},
        {"virtual/block/dm-3", 0, true,
         "dm-3 > sdy @1 | the device " + base + "/elsewhere under loop9 is not found"},
    };
    const DeviceProbe probe{root};
    for (const auto& c : cases) {
        if (c.needsNodes && !nodes) {
            continue;
        }
        EXPECT_EQ(Text(DeviceLeavesBelow(root + "/devices/" + c.start, probe, c.depth), base), c.leaves)
            << c.start << " at depth " << c.depth;
    }
    EXPECT_EQ(Text(DeviceLeavesBelow("", probe), base), "") << "no device";
}
