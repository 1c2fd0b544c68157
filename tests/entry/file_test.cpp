/*
 * Checks that entry::FileReader and entry::FileWriter resolve names against a settable directory
 * prefix, and that loadFileWithReader returns whole, zero-terminated blocks. Both fixtures work on
 * real files in a TempDir and listen to traces, because a failure has to say why as well as return
 * a result. The access tests set the prefix first and then open by short name. The loading tests
 * pass full paths through one reader per test and give each block back with freeFileMemory.
 */
#include "framework_fixture.h"

#include "entry/file_access.h"
#include "entry/file_loading.h"

#include <fstream>
#include <string>

namespace {

using vt_test::TempDir;
using vt_test::TraceCapture;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file and an empty one look alike here.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileAccessTest : public ::testing::Test {
protected:
    // The prefix outlives the test object. Left in place, it would be put in front of the paths of
    // the tests that follow.
    void TearDown() override { entry::setCurrentDirectory(""); }
    TempDir dir;
    TraceCapture traces;
};

TEST_F(FileAccessTest, PrefixIsJoinedWithoutASeparator) {
    // Both candidates exist, so the contents tell which path was built: ".../data" plus "x.txt" is
    // ".../datax.txt", beside the folder, while ".../data/" reaches the file inside it. Each
    // stream is a temporary, closed at the end of its statement, so the text is on disk before a
    // reader opens it.
    std::ofstream(dir.path() / "datax.txt") << "joined";
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "x.txt") << "inside";

    const struct {
        std::string prefix;
        const char* contents;
    } cases[] = {
        {(dir.path() / "data").string(), "joined"},
        {(dir.path() / "data").string() + "/", "inside"},
        {(dir.path() / "data").string() + "//./", "inside"},
    };
    for (const auto& c : cases) {
        entry::setCurrentDirectory(c.prefix.c_str());
        entry::FileReader reader;
        bx::Error err;
        ASSERT_TRUE(reader.open("x.txt", &err)) << c.prefix << ": " << err.message();
        // Both texts have six letters. The zeroed buffer supplies the terminator that the string
        // comparison needs after a read of six bytes.
        char buf[16] = {};
        reader.read(buf, 6, &err);
        EXPECT_STREQ(buf, c.contents) << c.prefix;
    }
}

TEST_F(FileAccessTest, WriterAppendsOrReplaces) {
    // The slash belongs to the prefix, since joining adds none.
    entry::setCurrentDirectory((dir.path().string() + "/").c_str());
    {
        // Each writer lives in its own block and is gone before the file is read back.
        entry::FileWriter w;
        bx::Error err;
        ASSERT_TRUE(w.open("out.json", false, &err));
        w.write("{}", 2, &err);
    }
    {
        entry::FileWriter w;
        bx::Error err;
        // With true the newline lands after the "{}" already there, giving three bytes. With
        // false, further down, "[]" replaces all three.
        ASSERT_TRUE(w.open("out.json", true, &err));
        w.write("\n", 1, &err);
    }
    EXPECT_EQ(readAll(dir.path() / "out.json"), "{}\n");
    {
        entry::FileWriter w;
        bx::Error err;
        ASSERT_TRUE(w.open("out.json", false, &err));
        w.write("[]", 2, &err);
    }
    EXPECT_EQ(readAll(dir.path() / "out.json"), "[]");
}

TEST_F(FileAccessTest, PathsTooLongAreRefusedWithATraceAndNothingIsOpened) {
    // The prefix plus the path exceed what a path can hold: a shortened path could name an existing
    // file (here: the prefix's own folder entry "a..." cut short).
    const std::string longName(1000, 'a');
    // The decoy has 200 letters because common file systems limit one name to 255 bytes.
    std::ofstream(dir.path() / longName.substr(0, 200)) << "wrong file";
    entry::setCurrentDirectory((dir.path().string() + "/").c_str());
    entry::FileReader reader;
    bx::Error err;
    EXPECT_FALSE(reader.open(bx::FilePath(longName), &err));
    EXPECT_EQ(err.message(), "FileReader: Path is too long.");
    EXPECT_TRUE(traces.contains("FileReader: path too long"));

    entry::FileWriter writer;
    bx::Error werr;
    EXPECT_FALSE(writer.open(bx::FilePath(longName), false, &werr));
    EXPECT_EQ(werr.message(), "FileWriter: Path is too long.");
    std::error_code ec;
    // This is the name a path cut to 1023 characters would end in: for a folder path of 100
    // characters, 1023 - 100 - 1 = 922 letters. The error_code form is needed because so long a
    // name can make the lookup itself fail, which would otherwise throw.
    EXPECT_FALSE(
        std::filesystem::exists(dir.path() / longName.substr(0, 1023 - dir.path().string().size() - 1), ec));

    // A path that alone does not fit a FilePath is refused too.
    entry::setCurrentDirectory("");
    bx::Error e3;
    EXPECT_FALSE(reader.open(bx::FilePath(std::string(2000, 'b')), &e3));
    EXPECT_EQ(e3.message(), "FileReader: Path is too long.");
}

class LoadFileTest : public ::testing::Test {
protected:
    // All loads of a test share one reader, so a load also shows that the one before it left the
    // reader usable.
    void* load(const std::string& path, uint32_t* size) {
        return loadFileWithReader(&reader, entry::sharedAllocator(), path.c_str(), size);
    }
    TempDir dir;
    TraceCapture traces;
    entry::FileReader reader;
};

TEST_F(LoadFileTest, WholeFileIsTerminated) {
    // The length is given explicitly because the zero byte at index 1 would otherwise end the
    // string after "a".
    const std::string bytes("a\0b\xff z", 6);
    std::ofstream(dir.path() / "f.bin", std::ios::binary) << bytes;
    // Starting from 99 shows that the size was really written.
    uint32_t size = 99;
    char* block = static_cast<char*>(load((dir.path() / "f.bin").string(), &size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(block, size), bytes);
    // The terminator sits at index 6, after the counted bytes, and is not part of the size.
    EXPECT_EQ(block[size], '\0');
    freeFileMemory(block);

    // Without a size pointer the block is still whole and terminated; the reader is free again.
    char* again = static_cast<char*>(load((dir.path() / "f.bin").string(), nullptr));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again, 6), bytes);
    EXPECT_EQ(again[6], '\0');
    freeFileMemory(again);
}

TEST_F(LoadFileTest, EmptyFileGivesOneZeroByte) {
    std::ofstream(dir.path() / "empty");
    uint32_t size = 99;
    char* block = static_cast<char*>(load((dir.path() / "empty").string(), &size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(block[0], '\0');
    freeFileMemory(block);
    // An empty file counts as a success, so nothing may be traced.
    EXPECT_TRUE(traces.text().empty());
}

TEST_F(LoadFileTest, FailuresGiveNullSizeZeroAndATraceNamingThePath) {
    const std::string missing = (dir.path() / "missing.json").string();
    const struct {
        std::string path;
        std::string trace;
    } cases[] = {
        {missing, "Failed to open: " + missing + "."},
        {dir.path().string(), "Failed to open: " + dir.path().string() + "."}, // a folder
        {"", "Failed to open: ."},
        {std::string(3000, 'c'), "Failed to open: " + std::string(80, 'c') + "... (path of 3000 characters"},
    };
    // The last case shows how an overlong path is reported: its first 80 characters, then its full
    // length.
    for (const auto& c : cases) {
        // Without this, a message from an earlier case could satisfy the checks of this one.
        traces.clear();
        uint32_t size = 99;
        EXPECT_EQ(load(c.path, &size), nullptr) << c.path.substr(0, 40);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(traces.contains(c.trace)) << traces.text();
        EXPECT_TRUE(traces.contains("app-common/source/entry/file_loading.cpp(")) << traces.text();
    }
    uint32_t size = 5;
    // A null reader still has to set the size to zero, as the other failures do.
    EXPECT_EQ(loadFileWithReader(nullptr, entry::sharedAllocator(), missing.c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(loadFileWithReader(&reader, entry::sharedAllocator(), nullptr, &size), nullptr);
}

} // namespace
