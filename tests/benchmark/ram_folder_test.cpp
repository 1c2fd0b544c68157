// Folders whose data lives in memory, as the kernel tells: tmpfs itself, an overlay with its upper folder
// on tmpfs, a loop device whose backing file is on tmpfs. Made in a private mount namespace (root only), so
// that nothing of it is seen outside the test.
#include "benchmark/benchmark_run.h"
#include "benchmark/ram_folder.h"

#include "benchmark_test_support.h"
#include "mounted_images.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using benchmark_test::InPrivateMounts;
using benchmark_test::KernelHasFileSystem;
using benchmark_test::MakeAndMount;
using benchmark_test::MakeImage;
using benchmark_test::RunQuietly;
using benchmark_test::TempFolder;
using benchmark_test::ZramDevice;

namespace {

// An ext4 image of 16 MiB at `image`, mounted through a loop device on `where`; the device name or empty.
std::string MountImage(const std::string& image, const std::string& where) {
    return benchmark_test::MountImage("ext4", image, 16 << 20, where);
}

std::string MakeFolder(const std::string& path) {
    mkdir(path.c_str(), 0700);
    return path;
}

// One line of a child's report: "<case>: <refusal or ok>".
void ReportRefusal(FILE* out, const char* name, const std::string& path) {
    std::string refusal = CheckBenchmarkFolder(path + "/");
    fprintf(out, "%s: %s\n", name, refusal.empty() ? "ok" : refusal.c_str());
}

const char* const kRamRefusalEnd = "\\): it would measure memory speed, not disk speed\n";

} // namespace

TEST(RamFolder, LoopDevicesAndOverlaysOnMemoryAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace, tmpfs, overlay and loop devices";
    }
    if (RunQuietly({"mkfs.ext4", "-V"}) != 0) {
        GTEST_SKIP() << "mkfs.ext4 is not available";
    }
    TempFolder dir("ram-folder");
    const std::string base = dir.path().string();
    // Each line of the child's report: "<case>: <refusal or ok>", then "done".
    std::string report = InPrivateMounts([&](FILE* out) {
        auto folder = [&](const std::string& name) {
            std::string path = base + "/" + name;
            mkdir(path.c_str(), 0700);
            return path;
        };
        auto tell = [out](const char* name, const std::string& path) { ReportRefusal(out, name, path); };
        std::string ram = folder("ram");
        if (mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=64m") != 0) {
            fprintf(out, "no tmpfs: %s\n", strerror(errno));
            return;
        }
        tell("tmpfs", ram);

        // Overlays: upper folder on tmpfs, and on the disk.
        std::string lower = folder("lower");
        mkdir((ram + "/upper").c_str(), 0700);
        mkdir((ram + "/work").c_str(), 0700);
        std::string merged = folder("merged");
        std::string options = "lowerdir=" + lower + ",upperdir=" + ram + "/upper,workdir=" + ram + "/work";
        if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0) {
            tell("overlay on tmpfs", merged);
        }
        std::string diskUpper = folder("disk-upper");
        std::string diskWork = folder("disk-work");
        std::string merged2 = folder("merged2");
        options = "lowerdir=" + lower + ",upperdir=" + diskUpper + ",workdir=" + diskWork;
        if (mount("overlay", merged2.c_str(), "overlay", 0, options.c_str()) == 0) {
            tell("overlay on disk", merged2);
        }

        // Loop devices: backing file on tmpfs, and on the disk.
        std::string onRam = folder("loop-ram");
        std::string device = MountImage(ram + "/image", onRam);
        if (!device.empty()) {
            tell("loop on tmpfs", onRam);
        }
        std::string onDisk = folder("loop-disk");
        if (!MountImage(base + "/image", onDisk).empty()) {
            tell("loop on disk", onDisk);
        }
        // A loop device over a loop device whose file is on tmpfs: named all the way down.
        int heldLower = -1;
        int heldUpper = -1;
        std::string lowerDevice;
        std::string upperDevice;
        if (MakeImage(ram + "/lower.img", 16 << 20)) {
            lowerDevice = benchmark_test::AttachLoop(ram + "/lower.img", heldLower);
        }
        if (!lowerDevice.empty()) {
            upperDevice = benchmark_test::AttachLoop(lowerDevice, heldUpper);
        }
        std::string onLoop = folder("loop-loop");
        if (!upperDevice.empty() && MakeAndMount("ext4", {upperDevice}, onLoop)) {
            tell("loop over loop on tmpfs", onLoop);
        }
        for (int held : {heldUpper, heldLower}) {
            if (held != -1) {
                close(held);
            }
        }
        fprintf(out, "done\n"); // the namespace goes with the child; autoclear then frees the loop devices
    });
    EXPECT_TRUE(std::regex_search(
        report,
        std::regex(
            "tmpfs: The folder [^\n]*/ram/ is on a RAM-backed file system \\(tmpfs\\): it would measure "
            "memory "
            "speed, not disk speed\n"
            "overlay on tmpfs: The folder [^\n]*/merged/ is on a RAM-backed file system \\(an overlay whose "
            "upper "
            "folder [^\n]*/ram/upper is on tmpfs\\): it would measure memory speed, not disk speed\n"
            "overlay on disk: ok\n"
            "loop on tmpfs: The folder [^\n]*/loop-ram/ is on a RAM-backed file system \\(the loop device "
            "loop[0-9]+ "
            "whose file [^\n]*/ram/image is on tmpfs\\): it would measure memory speed, not disk speed\n"
            "loop on disk: ok\n"
            "loop over loop on tmpfs: The folder [^\n]*/loop-loop/ is on a RAM-backed file system \\(the "
            "loop "
            "device loop[0-9]+ on the loop device loop[0-9]+ whose file [^\n]*/ram/lower.img is on tmpfs\\): "
            "it "
            "would measure memory speed, not disk speed\n"
            "done")))
        << report;
}

// RAM disks under ext4 and btrfs, and btrfs on loop devices whose images lie in memory: btrfs gives every
// file an anonymous device number, so its devices come from the file system itself.
TEST(RamFolder, RamDisksAndBtrfsOnMemoryAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace, zram and loop devices";
    }
    if (RunQuietly({"mkfs.ext4", "-V"}) != 0) {
        GTEST_SKIP() << "mkfs.ext4 is not available";
    }
    const bool btrfs = KernelHasFileSystem("btrfs") && RunQuietly({"mkfs.btrfs", "--version"}) == 0;
    ZramDevice zram(256 << 20);
    if (!btrfs && zram.device().empty()) {
        GTEST_SKIP() << "this kernel has neither zram nor btrfs (or mkfs.btrfs is missing)";
    }
    if (!btrfs) {
        printf("btrfs cases left out: the kernel or mkfs.btrfs lacks it\n");
    }
    if (zram.device().empty()) {
        printf("zram cases left out: no /sys/class/zram-control here\n");
    }
    TempFolder dir("ram-disks");
    const std::string base = dir.path().string();
    const std::string zramDevice = zram.device();
    std::string expected;
    if (!zramDevice.empty()) {
        expected += std::string("ext4 on zram: The folder [^\n]*/zram-ext4/ is on a RAM-backed file system "
                                "\\(the RAM disk zram[0-9]+") +
                    kRamRefusalEnd;
        if (btrfs) {
            expected += std::string("btrfs on zram: The folder [^\n]*/zram-btrfs/ is on a RAM-backed file "
                                    "system \\(the RAM disk zram[0-9]+") +
                        kRamRefusalEnd;
        }
    }
    if (btrfs) {
        expected += std::string("btrfs on loop on tmpfs: The folder [^\n]*/loop-ram/ is on a RAM-backed file "
                                "system \\(the loop device loop[0-9]+ whose file [^\n]*/ram/btrfs.img is on "
                                "tmpfs") +
                    kRamRefusalEnd;
        expected += "btrfs on loop on disk: ok\n";
        expected += std::string("btrfs on disk and tmpfs: The folder [^\n]*/two/ is on a RAM-backed file "
                                "system \\(the loop device loop[0-9]+ whose file [^\n]*/ram/second.img is on "
                                "tmpfs") +
                    kRamRefusalEnd;
    }
    expected += "done";
    std::string report = InPrivateMounts([&](FILE* out) {
        if (!zramDevice.empty()) {
            std::string ext4 = MakeFolder(base + "/zram-ext4");
            if (MakeAndMount("ext4", {zramDevice}, ext4)) {
                ReportRefusal(out, "ext4 on zram", ext4);
                umount2(ext4.c_str(), 0);
            }
            std::string onZram = MakeFolder(base + "/zram-btrfs");
            if (btrfs && MakeAndMount("btrfs", {zramDevice}, onZram)) {
                ReportRefusal(out, "btrfs on zram", onZram);
                umount2(onZram.c_str(), 0);
            }
        }
        if (btrfs) {
            std::string ram = MakeFolder(base + "/ram");
            if (mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=512m") != 0) {
                fprintf(out, "no tmpfs: %s\n", strerror(errno));
                return;
            }
            constexpr off_t kImage = 128 << 20; // btrfs wants about 114 MiB on each device
            std::string onRam = MakeFolder(base + "/loop-ram");
            if (!benchmark_test::MountImage("btrfs", ram + "/btrfs.img", kImage, onRam).empty()) {
                ReportRefusal(out, "btrfs on loop on tmpfs", onRam);
            }
            std::string onDisk = MakeFolder(base + "/loop-disk");
            if (!benchmark_test::MountImage("btrfs", base + "/btrfs.img", kImage, onDisk).empty()) {
                ReportRefusal(out, "btrfs on loop on disk", onDisk);
            }
            // One file system on two devices, the second of them in memory.
            int held1 = -1;
            int held2 = -1;
            std::string first;
            std::string second;
            if (MakeImage(base + "/first.img", kImage) && MakeImage(ram + "/second.img", kImage)) {
                first = benchmark_test::AttachLoop(base + "/first.img", held1);
                second = benchmark_test::AttachLoop(ram + "/second.img", held2);
            }
            std::string two = MakeFolder(base + "/two");
            if (!first.empty() && !second.empty() && MakeAndMount("btrfs", {first, second}, two)) {
                ReportRefusal(out, "btrfs on disk and tmpfs", two);
            }
            for (int held : {held1, held2}) {
                if (held != -1) {
                    close(held);
                }
            }
        }
        fprintf(out, "done\n"); // the namespace goes with the child; autoclear then frees the loop devices
    });
    EXPECT_TRUE(std::regex_search(report, std::regex(expected))) << report;
}

// A FUSE file system answers uncached I/O from its daemon's own cache: refused before anything is written,
// by the check and by the run. Only when a disk lies under the mount (its source is a block device) does
// the refusal say to mount that disk with the kernel's driver; a daemon over an image file (like one over
// a network or a shared folder) has no disk to mount, so the text says only why the folder is refused.
TEST(RamFolder, FuseFoldersAreRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace and a FUSE mount";
    }
    if (!KernelHasFileSystem("fuse") || access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "this kernel has no FUSE (no fuse in /proc/filesystems, or no /dev/fuse)";
    }
    if (RunQuietly({"fuse2fs", "-V"}) != 0 || RunQuietly({"mkfs.ext4", "-V"}) != 0) {
        GTEST_SKIP() << "fuse2fs or mkfs.ext4 is not available";
    }
    TempFolder dir("fuse-folder");
    const std::string base = dir.path().string();
    std::string report = InPrivateMounts([&](FILE* out) {
        const std::string image = base + "/fuse.img";
        if (!MakeImage(image, 32 << 20) || RunQuietly({"mkfs.ext4", "-q", "-F", image}) != 0) {
            fprintf(out, "cannot make an ext4 image\n");
            return;
        }
        for (bool onLoopDevice : {false, true}) {
            const char* name = onLoopDevice ? "fuse2fs on a loop device" : "fuse2fs on an image file";
            const std::string where = MakeFolder(base + (onLoopDevice ? "/fuse-loop" : "/fuse-image"));
            int held = -1;
            const std::string source = onLoopDevice ? benchmark_test::AttachLoop(image, held) : image;
            const bool mounted =
                !source.empty() && RunQuietly({"fuse2fs", "-o", "fakeroot", source, where}) == 0;
            if (held != -1) {
                close(held); // the daemon holds the device now; autoclear frees it once it lets go
            }
            if (!mounted) {
                fprintf(out, "%s: cannot mount the image with fuse2fs\n", name);
                continue;
            }
            ReportRefusal(out, name, where);
            BenchmarkParameters request;
            request.benchmarkFolder = where + "/";
            request.fileSize = 4 << 20;
            request.buffSize = 1 << 20;
            request.iterations = 1;
            BenchmarkInterface::Result progress;
            BenchmarkStatus& status = RunWriteAndReadBenchmarks(request, progress);
            status.runFuture.get();
            bool refused = status.runError == CheckBenchmarkFolder(request.benchmarkFolder) &&
                           status.writeResults.empty() && !benchmark_test::Exists(where + "/speed-test.bin");
            fprintf(out, "run: %s\n", refused ? "refused before writing" : status.runError.c_str());
            umount2(where.c_str(), 0); // the daemon ends with its mount
        }
        fprintf(out, "done\n");
    });
    const std::string why =
        "The folder [^\n]*/fuse-(image|loop)/ is on a FUSE file system \\(fuse\\.ext4\\), "
        "which reads and writes through its own cache: its speeds would be memory speeds";
    const std::string advice = "\\. Mount the disk with the kernel's own driver for its file system "
                               "\\(ntfs3, exfat\\) to measure it";
    EXPECT_TRUE(std::regex_search(report, std::regex("fuse2fs on an image file: " + why +
                                                     "\nrun: refused before writing\n"
                                                     "fuse2fs on a loop device: " +
                                                     why + advice +
                                                     "\nrun: refused before writing\n"
                                                     "done")))
        << report;
}

// Overlays as the mount table writes them: one mounted without a source (`mount -t overlay "" ...`, an
// empty field in the table), one whose upper folder's name holds a space, a comma and a backslash (the
// overlay writes the last two as "\," and "\\" inside its options). Both with the upper folder on tmpfs.
TEST(RamFolder, OverlaysAsTheMountTableWritesThem) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace, tmpfs and overlay";
    }
    if (!KernelHasFileSystem("overlay")) {
        GTEST_SKIP() << "this kernel has no overlay file system";
    }
    TempFolder dir("ram-overlay");
    const std::string base = dir.path().string();
    const std::string ram = base + "/ram a,b\\c";
    struct Overlay {
        const char* name;
        const char* source;
    };
    const Overlay overlays[] = {{"no source", ""}, {"named source", "overlay"}};
    // The overlay's own escapes of its mount options: a backslash before a comma or a backslash.
    auto escaped = [](const std::string& path) {
        std::string out;
        for (char c : path) {
            if (c == ',' || c == '\\') {
                out.push_back('\\');
            }
            out.push_back(c);
        }
        return out;
    };
    std::string report = InPrivateMounts([&](FILE* out) {
        mkdir(ram.c_str(), 0700);
        if (mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=16m") != 0) {
            fprintf(out, "no tmpfs: %s\n", strerror(errno));
            return;
        }
        const std::string lower = MakeFolder(base + "/lower");
        for (const Overlay& o : overlays) {
            const std::string name = o.name;
            const std::string upper = MakeFolder(ram + "/upper " + name);
            const std::string work = MakeFolder(ram + "/work " + name);
            const std::string merged = MakeFolder(base + "/merged " + name);
            const std::string options =
                "lowerdir=" + lower + ",upperdir=" + escaped(upper) + ",workdir=" + escaped(work);
            if (mount(o.source, merged.c_str(), "overlay", 0, options.c_str()) != 0) {
                fprintf(out, "%s: not mounted: %s\n", o.name, strerror(errno));
                continue;
            }
            ReportRefusal(out, o.name, merged);
        }
        fprintf(out, "done\n");
    });
    std::string expected;
    for (const Overlay& o : overlays) {
        const std::string name = o.name;
        expected += name + ": The folder " + base + "/merged " + name +
                    "/ is on a RAM-backed file system (an overlay whose upper folder " + ram + "/upper " +
                    name + " is on tmpfs): it would measure memory speed, not disk speed\n";
    }
    EXPECT_EQ(report, expected + "done\n");
}
