/*
 * Exercises path normalisation and the file reader and writer against real files. Each fixture
 * test gets a folder of its own, made before the test and removed after it. Writers live in inner
 * blocks so that they are destroyed before the file is opened again or compared. Failures are
 * checked through both the return value and the message left in the bx::Error that was passed in.
 */
#include "bx/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged, in binary mode; a file that cannot be opened gives an empty string,
// which a comparison would then show.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("VELTRIM_BINARY_DIR");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // An unset or empty variable falls back to the folder compiled in. Test name and process
        // id in the folder name keep parallel runs out of each other's files.
        dir = fs::path(bin != nullptr && *bin != '\0' ? bin : VELTRIM_TEST_BINARY_DIR) / "test-tmp" /
              ("bx-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // the same name; it is emptied first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST(FilePath, Normalises) {
    // A ".." removes the folder before it, so "a/b/../c" becomes "a/c". With nothing before it, it
    // stays in a relative path ("../up") and vanishes at the root ("/../x" gives "/x"). A trailing
    // slash goes, while "." and the empty path stay as they are.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"assets/config/settings.json", "assets/config/settings.json"},
        {"data//x.txt", "data/x.txt"},
        {"./data/./x.txt", "data/x.txt"},
        {"a/b/../c", "a/c"},
        {"../up", "../up"},
        {"/../x", "/x"},
        {"/tmp/", "/tmp"},
        {"temp/", "temp"},
        {".", "."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(bx::FilePath(c.in).getCPtr(), c.out) << c.in;
    }
}

TEST(FilePath, TooLongIsInvalidNotTruncated) {
    // The boundary: kMaxFilePath - 1 characters are kept whole, and one more makes the path
    // invalid and empty.
    const std::string fits(bx::FilePath::kMaxFilePath - 1, 'a');
    EXPECT_TRUE(bx::FilePath(fits).isValid());
    EXPECT_EQ(std::string(bx::FilePath(fits).getCPtr()), fits);

    const bx::FilePath tooLong(std::string(bx::FilePath::kMaxFilePath, 'a'));
    EXPECT_FALSE(tooLong.isValid());
    EXPECT_TRUE(tooLong.isEmpty());
}

TEST_F(FileTest, WriterReplacesOrAppendsAndReaderSeeks) {
    const std::string path = (dir / "f.bin").string();
    bx::Error err;
    {
        bx::FileWriter w;
        ASSERT_TRUE(w.open(path.c_str(), false, &err)) << err.message();
        EXPECT_EQ(w.write("hello", 5, &err), 5);
        // The writer still holds the file, so a second open is refused, even for the same path.
        EXPECT_FALSE(w.open(path.c_str(), false, &err));
        EXPECT_EQ(err.message(), "FileWriter: File is already open.");
    }
    {
        bx::FileWriter w;
        bx::Error e2;
        // With true as the second argument the writer appends, so the five bytes already there
        // stay; false starts the file afresh, as the third block shows.
        ASSERT_TRUE(w.open(path.c_str(), true, &e2));
        EXPECT_EQ(w.write(" world", 6, &e2), 6);
    }
    EXPECT_EQ(readAll(path), "hello world");
    {
        bx::FileWriter w;
        bx::Error e3;
        ASSERT_TRUE(w.open(path.c_str(), false, &e3));
        EXPECT_EQ(w.write("new", 3, &e3), 3);
    }
    EXPECT_EQ(readAll(path), "new");

    bx::FileReader r;
    bx::Error e4;
    ASSERT_TRUE(r.open(path.c_str(), &e4));
    // seek returns the new position, so seeking to the end yields the size, 3 for "new". From
    // position 1 only "ew" is left for the read below.
    EXPECT_EQ(r.seek(0, bx::Whence::End), 3);
    EXPECT_EQ(r.seek(1, bx::Whence::Begin), 1);
    // Zeroed so that the two bytes read are followed by a terminator and can be compared as a
    // string.
    char buf[8] = {};
    EXPECT_EQ(r.read(buf, 8, &e4), 2); // short read: reports what it got and sets the error
    EXPECT_STREQ(buf, "ew");
    EXPECT_FALSE(e4.isOk());
    bx::Error e5;
    EXPECT_FALSE(r.open(path.c_str(), &e5));
    EXPECT_EQ(e5.message(), "FileReader: File is already open.");
}

TEST_F(FileTest, OpenFailuresReportTheBaseError) {
    bx::FileReader r;
    bx::Error err;
    EXPECT_FALSE(r.open((dir / "missing").string().c_str(), &err));
    EXPECT_EQ(err.message(), "FileReader: Failed to open file.");

    bx::Error dirErr;
    EXPECT_FALSE(r.open(dir.string().c_str(), &dirErr)); // a directory is not a file

    bx::FileWriter w;
    bx::Error werr;
    // The parent folders do not exist, and the writer does not create them.
    EXPECT_FALSE(w.open((dir / "no" / "such" / "dir" / "f").string().c_str(), false, &werr));
    EXPECT_EQ(werr.message(), "FileWriter: Failed to open file.");

    bx::Error invalid;
    EXPECT_FALSE(r.open(bx::FilePath(std::string(5000, 'a')), &invalid));
}

} // namespace
