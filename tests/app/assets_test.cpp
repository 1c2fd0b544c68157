// Whole-file writing (atomic, also when the writer dies mid-write), whole-file reading, and the
// interface's images and fonts loaded into a recording nanovg context from real files.
#include "app/assets.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core_test_support.h"
#include "recording_nvg.h"

namespace {

using core_test::ReadText;
using core_test::TempFolder;
using core_test::TraceCatcher;
using core_test::WriteText;
namespace fs = std::filesystem;

std::vector<std::string> FolderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- SaveFileContents ----------------------------------------------------------------------------------

TEST(SaveFileContents, ReplacesTheWholeFile) {
    TempFolder dir("save");
    const std::string path = dir.file("out.json");
    struct Row {
        std::string old; // empty: no file before
        std::string text;
    };
    const Row rows[] = {
        {"", ""}, // size 0 makes an empty file
        {"", "{}"},
        {"a much longer text than the new one", "short"}, // replaced, not overwritten in part
        {"x", std::string(300000, 'y')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.size());
        fs::remove(path);
        if (!row.old.empty()) {
            WriteText(path, row.old);
        }
        EXPECT_TRUE(SaveFileContents(path, row.text.data(), row.text.size()));
        EXPECT_EQ(ReadText(path), row.text);
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"out.json"});
    }
}

TEST(SaveFileContents, AFolderThatIsNotThereFailsWithATrace) {
    TempFolder dir("save-missing");
    const std::string path = dir.file("no/such/folder/out.json");
    TraceCatcher traces;
    EXPECT_FALSE(SaveFileContents(path, "x", 1));
    EXPECT_NE(traces.text().find("Failed to open file(" + path + ") for writing\n"), std::string::npos)
        << traces.text();
}

// Saves `size` bytes over an old file in a child process whose file size limit is `limit` bytes. With
// the limit's signal ignored the write fails; with its default action the child is killed mid-write.
// Returns the child's wait status.
int SaveInChild(const std::string& path, size_t size, rlim_t limit, bool killOnLimit) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit fileSize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        ::signal(SIGXFSZ, killOnLimit ? SIG_DFL : SIG_IGN);
        const std::string text(size, 'n');
        ::_exit(SaveFileContents(path, text.data(), text.size()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(SaveFileContents, AWriteThatRunsOutOfSpaceKeepsTheOldFile) {
    TempFolder dir("save-full");
    const std::string path = dir.file("settings.json");
    WriteText(path, "the old settings");
    const int status = SaveInChild(path, 1 << 20, 64 * 1024, false);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1); // reported as a failure
    EXPECT_EQ(ReadText(path), "the old settings");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"settings.json"}); // no half file left
}

TEST(SaveFileContents, AWriterKilledMidWriteLeavesTheOldFile) {
    TempFolder dir("save-killed");
    const std::string path = dir.file("settings.json");
    WriteText(path, "the old settings");
    const int status = SaveInChild(path, 1 << 20, 64 * 1024, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(ReadText(path), "the old settings");
    // The half-written text is in a file of its own, which the next save does not use.
    const std::vector<std::string> entries = FolderEntries(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "settings.json");
    EXPECT_EQ(entries[1].rfind("settings.json.tmp-", 0), 0u) << entries[1];
    EXPECT_EQ(fs::file_size(dir.path() / entries[1]), 64u * 1024u);
    EXPECT_TRUE(SaveFileContents(path, "new", 3));
    EXPECT_EQ(ReadText(path), "new");
}

// --- ReadWholeFile -------------------------------------------------------------------------------------

TEST(ReadWholeFile, SaysWhyAFileWasNotRead) {
    TempFolder dir("read");
    WriteText(dir.file("small"), "12345");
    WriteText(dir.file("big"), std::string(100, 'b'));
    fs::create_directories(dir.path() / "folder");
    struct Row {
        std::string name;
        FileReadResult result;
        size_t bytes;
    };
    const Row rows[] = {
        {"small", FileReadResult::Ok, 5},
        {"big", FileReadResult::TooLarge, 0},
        {"missing", FileReadResult::Missing, 0},
        {"folder", FileReadResult::Unreadable, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> data{1, 2, 3};
        std::string error;
        EXPECT_EQ(ReadWholeFile(dir.file(row.name), 50, data, error), row.result);
        EXPECT_EQ(data.size(), row.bytes);
        EXPECT_EQ(error.empty(), row.result == FileReadResult::Ok) << error;
    }
}

// --- Images and fonts ----------------------------------------------------------------------------------

TEST(LoadAssets, AllFilesPresent) {
    RecordingNvg recording;
    core_test::ScopedWorkingDirectory inResources(core_test::ResourcesDir());
    AssetSet assets;
    assets.images.fill(77);
    TraceCatcher traces;
    EXPECT_TRUE(LoadAssets(recording.context(), assets));
    EXPECT_EQ(traces.text(), "");
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        if (i < 4) {
            EXPECT_GT(assets.images[i], 0);
        } else {
            EXPECT_EQ(assets.images[i], -1);
        }
    }
    for (const int32_t font : {assets.sansFont, assets.sansBoldFont, assets.iconsFont, assets.custom1Font,
                               assets.iconsFallbackFont}) {
        EXPECT_GE(font, 0);
    }
    EXPECT_EQ(nvgFindFont(recording.context(), "custom1"), assets.custom1Font);
    // The header picture has the size it is drawn at, and it is light on transparent.
    int w = 0, h = 0;
    nvgImageSize(recording.context(), assets.images[kHeaderImage], &w, &h);
    EXPECT_EQ(w, 860);
    EXPECT_EQ(h, 350);
    nvgImageSize(recording.context(), assets.images[kBottomBarImage], &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    FreeAssets(recording.context(), assets);
    EXPECT_EQ(assets.images, (std::array<int32_t, 12>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(LoadAssets, TheFontsKeepTheirBytesWhileTheContextDrawsWithThem) {
    AssetSet assets;
    {
        RecordingNvg recording;
        core_test::ScopedWorkingDirectory inResources(core_test::ResourcesDir());
        ASSERT_TRUE(LoadAssets(recording.context(), assets));
        ASSERT_EQ(assets.fontData.size(), 5u);
        // Text through the fallback glyphs reads the font data in place (AddressSanitizer watches).
        NVGcontext* vg = recording.context();
        nvgBeginFrame(vg, 200, 100, 1.0f);
        nvgFontFaceId(vg, assets.iconsFont);
        nvgFontSize(vg, 20);
        nvgText(vg, 10, 50, "\xF0\x9F\x93\xBD \xF0\x9F\x9B\x87 \xE2\x9A\xA1", nullptr);
        nvgFontFaceId(vg, assets.sansFont);
        nvgText(vg, 10, 80, "Veltrim", nullptr);
        nvgEndFrame(vg);
        EXPECT_FALSE(recording.draws.empty());
    }
}

// Resources with broken pieces: each failure is traced and the rest is still loaded.
TEST(LoadAssets, ABrokenAssetCostsOnlyItself) {
    TempFolder dir("assets");
    const fs::path source = core_test::ResourcesDir() / "assets/images";
    fs::create_directories(dir.path() / "assets/images");
    fs::copy_file(source / "image0.png", dir.path() / "assets/images/image0.png");
    // image1 cut short, image2 missing, image3 not an image; no fonts folder at all.
    const std::string png = ReadText((source / "image1.png").string());
    WriteText(dir.file("assets/images/image1.png"), png.substr(0, png.size() / 2));
    WriteText(dir.file("assets/images/image3.png"), "not an image\n");

    RecordingNvg recording;
    core_test::ScopedWorkingDirectory inResources(dir.path());
    AssetSet assets;
    TraceCatcher traces;
    EXPECT_FALSE(LoadAssets(recording.context(), assets));
    EXPECT_GT(assets.images[0], 0);
    EXPECT_EQ(assets.images[1], 0);
    EXPECT_EQ(assets.images[2], 0);
    EXPECT_EQ(assets.images[3], 0);
    EXPECT_EQ(assets.images[4], -1);
    for (const int32_t font : {assets.sansFont, assets.sansBoldFont, assets.iconsFont, assets.custom1Font,
                               assets.iconsFallbackFont}) {
        EXPECT_EQ(font, -1);
    }
    for (const char* needle :
         {"Could not load assets/images/image1.png.", "Could not load assets/images/image2.png.",
          "Could not load assets/images/image3.png.", "Image assets/images/image3.png is not a PNG image",
          "Could not load font icons.", "Could not load font icons-fallback.", "Could not load font sans.",
          "Could not load font sans-bold.", "Could not load font custom1."}) {
        EXPECT_NE(traces.text().find(needle), std::string::npos) << needle << "\n" << traces.text();
    }
    EXPECT_EQ(traces.text().find("Could not load assets/images/image0.png"), std::string::npos);
    FreeAssets(recording.context(), assets);
    EXPECT_EQ(assets.images[0], -1);
}

TEST(LoadNvgImage, RefusesAnImageThatDeclaresAHugeSize) {
    // A valid PNG head claiming 10000 x 10000 pixels (1.6 GB decoded): refused before anything is decoded.
    const std::string good = ReadText((core_test::ResourcesDir() / "assets/images/image1.png").string());
    ASSERT_GT(good.size(), 33u);
    std::string huge = good;
    const unsigned char side[4] = {0x00, 0x00, 0x27, 0x10}; // 10000
    huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    TempFolder dir("huge-image");
    WriteText(dir.file("huge.png"), huge);
    RecordingNvg recording;
    const int texturesBefore = recording.textureCount; // the font atlas
    TraceCatcher traces;
    EXPECT_EQ(LoadNvgImage(recording.context(), dir.file("huge.png").c_str(), 0), 0);
    EXPECT_EQ(recording.textureCount, texturesBefore);
    EXPECT_NE(traces.text().find("larger than 8192 on a side"), std::string::npos) << traces.text();
}

TEST(LoadAssets, WithoutAContextNothingChanges) {
    AssetSet assets;
    assets.images[0] = 5;
    EXPECT_FALSE(LoadAssets(nullptr, assets));
    EXPECT_EQ(assets.images[0], 5);
    EXPECT_EQ(LoadNvgFont(nullptr, "sans", "x.ttf", assets), -1);
    FreeAssets(nullptr, assets);
    EXPECT_EQ(assets.images[0], 5);
}

} // namespace
