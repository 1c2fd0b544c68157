// The uncached test file and its page-aligned buffers, on a real file system.
#include "benchmark/benchmark_file.h"

#include "benchmark_test_support.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
