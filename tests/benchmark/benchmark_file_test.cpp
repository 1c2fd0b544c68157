// The uncached test file and its page-aligned buffers, on a real file system.
#include "benchmark/benchmark_file.h"

#include "benchmark_test_support.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using benchmark_test::Exists;
using benchmark_test::TempFolder;

namespace {

off_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

TEST(BenchmarkFile, BuffersArePageAlignedWholePages) {
    struct Case {
        uint64_t asked;
        uint64_t size;
    } cases[] = {{0, 0}, {1, 4096}, {4096, 4096}, {4097, 8192}, {1048576, 1048576}};
    BenchmarkFile file("/nonexistent-folder/none", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        std::unique_ptr<MemoryBlock> block = file.allocateBuffer(c.asked);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->size, c.size);
        EXPECT_EQ(block->data == nullptr, c.size == 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block->data) % 4096, 0u);
        if (block->data) {
            memset(block->data, 0xA5, block->size); // the whole rounded size is usable
        }
    }
    for (uint64_t large : {uint64_t{1} << 20, uint64_t{3} << 20}) {
        MemoryBlock huge(large);
        EXPECT_EQ(huge.size, large);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(huge.data) % (2 << 20), 0u); // on a huge-page boundary
        memset(huge.data, 1, huge.size);
    }
    MemoryBlock block(10);
    block.resize(0);
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.size, 0u);
    block.resize(12288);
    EXPECT_EQ(block.size, 12288u);
    EXPECT_NE(block.data, nullptr);
}

TEST(BenchmarkFile, CreatesExclusivelyWithOwnerOnlyPermissions) {
    TempFolder dir("bm-file-create");
    std::string path = dir.folder() + "speed-test.bin";
    {
        std::unique_ptr<BenchmarkFile> created =
            MakeBenchmarkFile(path, kBenchmarkFileCreate | kBenchmarkFileUncached);
        ASSERT_NE(created->fd, -1) << created->openErrorText();
        EXPECT_EQ(created->openErrorText(), "");
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u); // 0600 before the umask: nothing for group and others
    EXPECT_EQ(st.st_size, 0);

    // An existing file is neither truncated nor taken over by a second creation.
    {
        BenchmarkFile writer(path, kBenchmarkFileUncached);
        MemoryBlock block(4096);
        memset(block.data, 'x', 4096);
        EXPECT_EQ(writer.write(block.data, 4096, 0), 4096);
    }
    BenchmarkFile again(path, kBenchmarkFileCreate | kBenchmarkFileUncached);
    EXPECT_EQ(again.fd, -1);
    EXPECT_EQ(again.openErrorText(), "open " + path + ": File exists");
    EXPECT_EQ(FileSize(path), 4096);
}

TEST(BenchmarkFile, PlantedSymbolicLinkIsNotFollowed) {
    TempFolder dir("bm-file-link");
    std::string target = dir.folder() + "victim";
    std::string link = dir.folder() + "speed-test.bin";
    {
        int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    BenchmarkFile creating(link, kBenchmarkFileCreate | kBenchmarkFileUncached);
    EXPECT_EQ(creating.fd, -1);
    BenchmarkFile opening(link, kBenchmarkFileUncached);
    EXPECT_EQ(opening.fd, -1);
    EXPECT_EQ(opening.openErrorText(), "open " + link + ": Too many levels of symbolic links");
    MemoryBlock block(4096);
    EXPECT_EQ(opening.write(block.data, 4096, 0), 0);
    EXPECT_EQ(FileSize(target), 4);
}

TEST(BenchmarkFile, UncachedTransfersRoundTripAndStopAtTheEnd) {
    TempFolder dir("bm-file-io");
    std::string path = dir.folder() + "speed-test.bin";
    MakeBenchmarkFile(path, kBenchmarkFileCreate | kBenchmarkFileUncached).reset();
    BenchmarkFile file(path, kBenchmarkFileUncached);
    ASSERT_NE(file.fd, -1) << file.openErrorText();
    EXPECT_TRUE(fcntl(file.fd, F_GETFL) & O_DIRECT);

    std::unique_ptr<MemoryBlock> out = file.allocateBuffer(8192);
    std::unique_ptr<MemoryBlock> in = file.allocateBuffer(8192);
    for (uint64_t i = 0; i < out->size; ++i) {
        out->data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    EXPECT_EQ(file.write(out->data, 8192, 8192), 8192); // the second block; the first stays a hole
    EXPECT_EQ(FileSize(path), 16384);
    EXPECT_EQ(file.read(in->data, 8192, 8192), 8192);
    EXPECT_EQ(memcmp(in->data, out->data, 8192), 0);
    EXPECT_EQ(file.read(in->data, 8192, 0), 8192);
    EXPECT_EQ(in->data[0], 0);

    EXPECT_EQ(file.read(in->data, 8192, 16384), 0); // at the end
    EXPECT_EQ(file.read(in->data, 8192, 65536), 0); // past it

    file.close();
    EXPECT_EQ(file.fd, -1);
    file.close(); // harmless
    EXPECT_EQ(file.write(out->data, 8192, 0), 0);
}

TEST(BenchmarkFile, MissingFileFailsWithItsReason) {
    TempFolder dir("bm-file-missing");
    std::string path = dir.folder() + "speed-test.bin";
    BenchmarkFile file(path, kBenchmarkFileUncached);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.openErrno, ENOENT);
    EXPECT_EQ(file.openErrorText(), "open " + path + ": No such file or directory");
    MemoryBlock block(4096);
    EXPECT_EQ(file.read(block.data, 4096, 0), 0);
    EXPECT_EQ(file.write(block.data, 4096, 0), 0);
    EXPECT_FALSE(benchmark_test::Exists(path));
}

TEST(BenchmarkFile, CreateOnAFileSystemWithoutUncachedIoLeavesNoFile) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a ramfs, a file system without uncached I/O";
    }
    TempFolder dir("bm-file-nodirect");
    std::string where = dir.path().string();
    if (mount("none", where.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a ramfs here: " << strerror(errno);
    }
    struct Unmount {
        std::string where;
        ~Unmount() { umount2(where.c_str(), MNT_DETACH); }
    } unmount{where};
    // The kernel makes the file before it refuses the uncached descriptor: that file must not stay.
    std::string path = dir.folder() + "speed-test.bin";
    BenchmarkFile file(path, kBenchmarkFileCreate | kBenchmarkFileUncached);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.openErrno, EINVAL);
    EXPECT_EQ(file.openErrorText(),
              "open " + path + ": Invalid argument (the file system does not support uncached I/O)");
    EXPECT_FALSE(benchmark_test::Exists(path));
    EXPECT_EQ(dir.entryCount(), 0u);
}

namespace {

bool IsLocked(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd == -1) {
        return false;
    }
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return locked;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

// Claiming makes the file exclusively and holds its lock until release, which removes it; a second claim
// while the first holds it is refused with the reason.
TEST(OwnedTestFile, OneClaimAtATime) {
    TempFolder dir("bm-own");
    std::string path = dir.folder() + "speed-test.bin";
    OwnedTestFile first;
    ASSERT_EQ(first.claim(path), "");
    EXPECT_TRUE(first.owned());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(IsLocked(path));
    EXPECT_EQ(dir.entryCount(), 1u); // no temporary name is left beside it

    OwnedTestFile second;
    EXPECT_EQ(second.claim(path),
              "another benchmark is using " + path + ": wait for it to end or choose another folder");
    EXPECT_FALSE(second.owned());
    EXPECT_EQ(InodeOf(path), st.st_ino);

    std::unique_ptr<BenchmarkFile> pass = first.open(kBenchmarkFileUncached);
    EXPECT_NE(pass->fd, -1) << pass->openErrorText();
    pass.reset();
    first.release();
    EXPECT_FALSE(first.owned());
    EXPECT_EQ(dir.entryCount(), 0u);
    ASSERT_EQ(second.claim(path), "");
    second.release();
    EXPECT_EQ(dir.entryCount(), 0u);
}

// The claimed file given its size: every byte allocated (fallocate) where the file system can, and removed
// at release with its blocks. A stop asked before allocating leaves it as claimed.
TEST(OwnedTestFile, AllocateGivesTheFileAllItsBlocks) {
    TempFolder dir("bm-own-allocate");
    std::string path = dir.folder() + "speed-test.bin";
    OwnedTestFile claim;
    ASSERT_EQ(claim.claim(path), "");
    EXPECT_EQ(claim.allocate(1 << 20, [] { return true; }), "");
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    int probe = open((dir.folder() + "probe").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_NE(probe, -1);
    const bool allocates = fallocate(probe, 0, 0, 4096) == 0;
    close(probe);
    unlink((dir.folder() + "probe").c_str());
    if (!allocates) {
        GTEST_SKIP() << "the build tree's file system cannot allocate a file ahead";
    }
    const uint64_t bytes = (96 << 20) + 8192;
    ASSERT_EQ(claim.allocate(bytes), "");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), bytes);
    EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, bytes);
    EXPECT_EQ(dir.entryCount(), 1u);
    claim.release();
    EXPECT_EQ(dir.entryCount(), 0u);
}

// What a killed run (or anything else) left under the name: a file nobody holds is replaced, a link is
// removed without following it, a folder is refused.
TEST(OwnedTestFile, LeftoversUnderTheName) {
    TempFolder dir("bm-own-left");
    std::string path = dir.folder() + "speed-test.bin";
    std::string target = dir.folder() + "target";
    WriteText(target, "keep");

    WriteText(path, "left by a killed run");
    std::string kept = dir.folder() + "kept"; // a second name keeps the leftover's inode from reuse
    ASSERT_EQ(link(path.c_str(), kept.c_str()), 0);
    ino_t leftover = InodeOf(path);
    {
        OwnedTestFile claim;
        ASSERT_EQ(claim.claim(path), "");
        EXPECT_NE(InodeOf(path), leftover);
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
    EXPECT_FALSE(Exists(path)); // released by the destructor
    unlink(kept.c_str());

    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    {
        OwnedTestFile claim;
        ASSERT_EQ(claim.claim(path), "");
        EXPECT_FALSE(std::filesystem::is_symlink(path));
    }
    EXPECT_EQ(std::filesystem::file_size(target), 4u);

    std::filesystem::create_directory(path);
    OwnedTestFile claim;
    EXPECT_EQ(claim.claim(path),
              "The test file's name " + path + " is taken by a folder: remove it or choose another folder");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(dir.entryCount(), 2u);
}

// The passes open the file again by name: a file that is not the one claimed is refused, and release
// leaves whatever now has the name.
TEST(OwnedTestFile, FileThatIsNoLongerTheOneMadeIsRefused) {
    TempFolder dir("bm-own-swap");
    std::string path = dir.folder() + "speed-test.bin";
    std::string other = dir.folder() + "other";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string reason;
    } cases[] = {
        {"replaced",
         [&] {
             WriteText(other, "other");
             rename(other.c_str(), path.c_str());
         },
         "replaced"},
        {"removed", [&] { unlink(path.c_str()); }, "removed"},
        {"replaced by a link",
         [&] {
             WriteText(other, "other");
             unlink(path.c_str());
             symlink(other.c_str(), path.c_str());
         },
         "replaced by a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedTestFile claim;
        ASSERT_EQ(claim.claim(path), "");
        c.change();
        std::unique_ptr<BenchmarkFile> pass = claim.open(kBenchmarkFileUncached);
        EXPECT_EQ(pass->fd, -1);
        EXPECT_EQ(pass->openErrorText(), "The test file " + path +
                                             " is no longer the file this run made (it was " + c.reason +
                                             "): it is not used");
        MemoryBlock block(4096);
        EXPECT_EQ(pass->write(block.data, 4096, 0), 0);
        bool hadName = Exists(path);
        claim.release();
        EXPECT_EQ(Exists(path), hadName); // not the claim's file: not removed
        unlink(path.c_str());
        unlink(other.c_str());
    }
}

TEST(OwnedTestFile, FileSystemWithoutUncachedIoIsRefusedAndLeavesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a ramfs, a file system without uncached I/O";
    }
    TempFolder dir("bm-own-ramfs");
    if (mount("ramfs", dir.path().c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a ramfs here: " << strerror(errno);
    }
    std::string path = dir.folder() + "speed-test.bin";
    OwnedTestFile claim;
    EXPECT_EQ(claim.claim(path),
              "open " + path + ": Invalid argument (the file system does not support uncached I/O)");
    EXPECT_EQ(dir.entryCount(), 0u);
    umount2(dir.path().c_str(), MNT_DETACH);
}

namespace {

// Cache flushes the device of `path` has completed (the 16th field of its sysfs stat), or -1 when they
// cannot be counted: no block device, a kernel without the field, or a device without a volatile cache
// (the kernel then sends it no flushes at all).
long long DeviceFlushes(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return -1;
    }
    std::string folder =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) {
        return -1;
    }
    if (std::filesystem::exists(real / "partition")) {
        real = real.parent_path();
    }
    std::ifstream cache(real / "queue/write_cache");
    std::string mode;
    std::getline(cache, mode);
    if (mode != "write back") {
        return -1;
    }
    std::ifstream stat(real / "stat");
    std::vector<long long> fields;
    for (long long v; stat >> v;) {
        fields.push_back(v);
    }
    return fields.size() >= 17 ? fields[15] : -1;
}

} // namespace

// The flush after a transfer: every write still reaches the device's cache flush, a read sends nothing
// to the device (an uncached read leaves nothing dirty). Counted by the kernel's own flush statistics
// of the disk under the test folder. Other writers on that disk add theirs (the journal's commits of what
// earlier tests wrote, other programs), more the slower the reads run (under a sanitizer): the reads are
// counted up to three times and the quietest count is judged. Reads that flush would flush every time.
TEST(BenchmarkFile, ReadsSendNoFlushToTheDeviceWhileWritesDo) {
    TempFolder dir("bm-file-flush");
    std::string path = dir.folder() + "speed-test.bin";
    if (DeviceFlushes(dir.folder()) < 0) {
        GTEST_SKIP() << "the device's cache flushes cannot be counted here";
    }
    constexpr int kBlocks = 256;
    {
        std::unique_ptr<BenchmarkFile> created =
            MakeBenchmarkFile(path, kBenchmarkFileCreate | kBenchmarkFileUncached);
        ASSERT_NE(created->fd, -1) << created->openErrorText();
    }
    BenchmarkFile file(path, kBenchmarkFileUncached);
    ASSERT_NE(file.fd, -1) << file.openErrorText();
    MemoryBlock block(4096);
    memset(block.data, 0x5A, 4096);
    long long before = DeviceFlushes(dir.folder());
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_EQ(file.write(block.data, 4096, uint64_t(i) * 4096), 4096);
    }
    long long afterWrites = DeviceFlushes(dir.folder());
    EXPECT_GE(afterWrites - before, kBlocks * 9 / 10) << "writes must each be flushed";
    long long readFlushes = -1;
    for (int attempt = 0; attempt < 3 && (readFlushes < 0 || readFlushes >= kBlocks / 4); ++attempt) {
        const long long beforeReads = DeviceFlushes(dir.folder());
        for (int i = 0; i < kBlocks; ++i) {
            ASSERT_EQ(file.read(block.data, 4096, uint64_t(i) * 4096), 4096);
            ASSERT_EQ(block.data[4095], 0x5A);
        }
        const long long flushes = DeviceFlushes(dir.folder()) - beforeReads;
        readFlushes = readFlushes < 0 ? flushes : std::min(readFlushes, flushes);
    }
    EXPECT_LT(readFlushes, kBlocks / 4) << "reads must not flush the device";
}
