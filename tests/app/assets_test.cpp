// Whole-file writing (atomic, also when the writer dies mid-write), whole-file reading, and the
// interface's images and fonts loaded into a recording nanovg context from real files.
#include "app/assets.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/background_save.h"
#include "core_test_support.h"
#include "recording_nvg.h"
#include "test_mounts.h"
#include "throttled_writes.h"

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

TEST(SaveFileContents, AWriterKilledMidWriteLeavesTheOldFileAndNothingBesideIt) {
    TempFolder dir("save-killed");
    const std::string path = dir.file("settings.json");
    WriteText(path, "the old settings");
    const int status = SaveInChild(path, 1 << 20, 64 * 1024, true);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(ReadText(path), "the old settings");
    // The half-written text was in a file without a name, which went with the process: nothing stands
    // beside the target.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(SaveFileContents(path, "new", 3));
    EXPECT_EQ(ReadText(path), "new");
}

// An export still being written when the program leaves (its disk holds the flush: a slow USB disk) is
// not waited for; the program ends once the disk answers and leaves neither a half-written file nor a
// temporary one beside the target, whose old text stays.
TEST(SaveFileContents, AProgramThatLeavesDuringASaveLeavesNothingBesideTheTarget) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the folder is an ext4 image on a loop device";
    }
    TempFolder dir("save-leaving");
    vt_test_support::TestMount volume(vt_test_support::TestMount::Kind::LoopExt4, dir.path());
    if (!volume.ok()) {
        GTEST_SKIP() << volume.why();
    }
    const fs::path folder = dir.path() / "loop";
    const std::string path = (folder / "results.json").string();
    WriteText(path, "the old results");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    vt_test_support::ThrottledWrites held(st.st_dev, 4096);
    if (!held.why.empty()) {
        GTEST_SKIP() << held.why;
    }
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t program = fork();
    ASSERT_NE(program, -1);
    if (program == 0) {
        close(go[1]);
        char c = 0;
        if (read(go[0], &c, 1) != 1) {
            _exit(3);
        }
        std::string reason;
        const std::shared_ptr<BackgroundSave> save =
            BackgroundSave::Start(path, std::string(1 << 20, 'x'), reason);
        // Leaves once the disk holds the save's flush, as Ctrl+Q does, without waiting for it.
        while (vt_test_support::ThreadsWaitingOnTheDisk(getpid()) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        RemoveUnfinishedSaves();
        // The process ends at once, as the program does once it has left. Not exit(): under the
        // sanitizers it first runs the leak check, which stops every thread, and the one the disk holds
        // stops only once the disk answers, by when the save would have ended and renamed its file.
        _exit(save ? 0 : 4);
    }
    close(go[0]);
    ASSERT_TRUE(held.hold(program));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    // Once it has left (its main thread gone), the disk answers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/stat") &&
           ReadText("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/stat")
                   .find(") Z") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    held.lift();
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(path), "the old results");
    std::vector<std::string> entries = FolderEntries(folder);
    entries.erase(std::remove(entries.begin(), entries.end(), "lost+found"), entries.end());
    EXPECT_EQ(entries, std::vector<std::string>{"results.json"});
}

// The same on a file system that takes no file without a name (a FUSE file system, as ntfs-3g on a USB
// disk: here fuse2fs): the save writes a named temporary file, and leaving removes it while the save is
// still writing it; the target keeps its old text and nothing stands beside it.
TEST(SaveFileContents, LeavingDuringASaveWithANamedTemporaryFileRemovesIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    }
    TempFolder dir("save-leaving-fuse");
    const fs::path image = dir.path() / "volume.img";
    const fs::path folder = dir.path() / "mnt";
    fs::create_directories(folder);
    std::ofstream(image).close();
    fs::resize_file(image, 512u << 20);
    std::string ignored;
    if (vt_test_support::TestMount::Run({"mkfs.ext4", "-q", "-F", image.string()}, ignored) != 0 ||
        vt_test_support::TestMount::Run({"fuse2fs", image.string(), folder.string(), "-o", "fakeroot"},
                                        ignored) != 0) {
        GTEST_SKIP() << "no fuse2fs (e2fsprogs) to mount a FUSE file system";
    }
    struct Unmount {
        fs::path where;
        ~Unmount() {
            std::string out;
            vt_test_support::TestMount::Run({"umount", where.string()}, out);
        }
    } unmount{folder};
    const std::string path = (folder / "results.json").string();
    WriteText(path, "the old results");
    if (::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) != -1 || errno != EOPNOTSUPP) {
        GTEST_SKIP() << "this FUSE file system takes files without a name";
    }
    const auto temporaries = [&folder] {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            n += entry.path().filename().string().rfind("results.json.tmp-", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    fflush(stdout);
    fflush(stderr);
    const pid_t program = fork();
    ASSERT_NE(program, -1);
    if (program == 0) {
        std::string reason;
        const std::shared_ptr<BackgroundSave> save =
            BackgroundSave::Start(path, std::string(size_t{300} << 20, 'x'), reason);
        // Leaves, as Ctrl+Q does, once the save has made its temporary file and still writes it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (save && temporaries() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool writing = save && !save->outcome().has_value();
        RemoveUnfinishedSaves();
        _exit(!save ? 4 : !writing ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), 4) << "the save could not start";
    ASSERT_NE(WEXITSTATUS(status), 5) << "the save ended before the program left: nothing to see";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadText(path), "the old results");
    EXPECT_EQ(temporaries(), 0u) << "a temporary file of the save is left";
}

TEST(SaveFileContents, TheNewFileKeepsTheOldOnesModeAndOwner) {
    TempFolder dir("save-mode");
    const std::string path = dir.file("results.json");
    struct Row {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    const Row rows[] = {
        {0600, 0, 0}, {0640, 65534, 65534}, {0755, 65534, 0}, {0604, 0, 65534}, {02664, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        WriteText(path, "the old text");
        ASSERT_EQ(::chown(path.c_str(), row.uid, row.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
        EXPECT_TRUE(SaveFileContents(path, "new", 3));
        EXPECT_EQ(ReadText(path), "new");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, row.uid);
        EXPECT_EQ(st.st_gid, row.gid);
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"results.json"});
    }
    // A new file gets the usual mode: all may read and write it, less the process's mask.
    fs::remove(path);
    const mode_t mask = ::umask(027);
    EXPECT_TRUE(SaveFileContents(path, "new", 3));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SaveFileContents, ASymlinkStaysAndItsTargetGetsTheText) {
    TempFolder dir("save-link");
    fs::create_directories(dir.path() / "config");
    fs::create_directories(dir.path() / "dotfiles/veltrim");
    const std::string link = dir.file("config/settings.json");
    const std::string target = dir.file("dotfiles/veltrim/settings.json");
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // (link, its text), made in this order
        bool targetExists;
    };
    const Row rows[] = {
        {"absolute", {{link, target}}, true},
        {"relative to the link's folder", {{link, "../dotfiles/veltrim/settings.json"}}, true},
        {"a chain of two",
         {{dir.file("dotfiles/hop"), "veltrim/settings.json"}, {link, "../dotfiles/hop"}},
         true},
        {"to a file not made yet", {{link, target}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(link);
        fs::remove(dir.path() / "dotfiles/hop");
        fs::remove(target);
        if (row.targetExists) {
            WriteText(target, "the old settings, longer than the new");
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        for (const auto& [from, text] : row.links) {
            fs::create_symlink(text, from);
        }
        EXPECT_TRUE(SaveFileContents(link, "new", 3));
        EXPECT_EQ(ReadText(target), "new");
        for (const auto& [from, text] : row.links) {
            ASSERT_TRUE(fs::is_symlink(from)) << from;
            EXPECT_EQ(fs::read_symlink(from).string(), text);
        }
        EXPECT_EQ(FolderEntries(dir.path() / "config"), std::vector<std::string>{"settings.json"});
        EXPECT_EQ(FolderEntries(dir.path() / "dotfiles/veltrim"), std::vector<std::string>{"settings.json"});
        if (row.targetExists) {
            EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    // Links that end nowhere: nothing is written and the links stay.
    fs::remove(link);
    fs::create_symlink("loop", dir.file("config/loop"));
    fs::create_symlink("loop", link);
    TraceCatcher traces;
    EXPECT_FALSE(SaveFileContents(link, "new", 3));
    EXPECT_NE(traces.text().find("Failed to open file(" + link + ") for writing\n"), std::string::npos)
        << traces.text();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(FolderEntries(dir.path() / "config"), (std::vector<std::string>{"loop", "settings.json"}));
}

// Runs `body` in a child process under the unprivileged user nobody (65534); its exit status.
int AsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SaveFileContents, InAFolderWhereNoFileCanBeMadeTheOldFileIsRewrittenInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the files to the user nobody";
    }
    TempFolder dir("save-in-place", TempFolder::Reach::AllUsers);
    // The folder is root's and closed to others' writes; the files in it are nobody's to write or not.
    const std::string mine = dir.file("mine.json");
    const std::string theirs = dir.file("theirs.json");
    WriteText(mine, "the old text, longer than the new one");
    WriteText(theirs, "root's text");
    ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat(mine.c_str(), &before), 0);
    const int status = AsNobody([&] {
        if (::access(dir.str().c_str(), W_OK) == 0) {
            return 101; // the folder must be closed to this user
        }
        int result = 0;
        if (!SaveFileContents(mine, "new", 3)) {
            result |= 1;
        }
        if (SaveFileContents(theirs, "new", 3)) {
            result |= 2; // a file this user may not write stays as it was
        }
        if (SaveFileContents(dir.file("new.json"), "new", 3)) {
            result |= 4; // and no new file can be made
        }
        return result;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadText(mine), "new");
    EXPECT_EQ(ReadText(theirs), "root's text");
    struct stat after {};
    ASSERT_EQ(::stat(mine.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same file, rewritten
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"mine.json", "theirs.json"}));
}

// --- ReadWholeFile -------------------------------------------------------------------------------------

TEST(ReadWholeFile, SaysWhyAFileWasNotRead) {
    TempFolder dir("read");
    WriteText(dir.file("small"), "12345");
    WriteText(dir.file("big"), std::string(100, 'b'));
    fs::create_directories(dir.path() / "folder");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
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
        {"fifo", FileReadResult::NotRegular, 0}, // refused at once: nothing writes into it
        {"/dev/null", FileReadResult::NotRegular, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> data{1, 2, 3};
        std::string error;
        const std::string path = row.name[0] == '/' ? row.name : dir.file(row.name);
        EXPECT_EQ(ReadWholeFile(path, 50, data, error), row.result);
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
