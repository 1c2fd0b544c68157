#include "app/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "bx/debug.h"
#include "bx/startup_trace.h"

// Only PNG is shipped; the decoder's functions stay private to this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr size_t kMaxImageFileBytes = 64u << 20;
constexpr size_t kMaxFontFileBytes = 64u << 20;
// Larger images than this are refused before decoding: the interface never draws one this big, and a
// small file may declare a huge size.
constexpr int kMaxImageSide = 8192;

const char* const kImagePathFormat = "assets/images/image%d.png";

// The folder part of a path: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename of a new file durable: the folder's entry is flushed too. Best effort.
void FlushFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file that `path` stands for: symbolic links (as dotfile managers make) are followed to the file
// they end at, which may not exist yet; a link's relative text is read from the link's own folder.
// False with errno ELOOP for a chain that does not end.
bool FollowLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        char text[4096];
        const ssize_t n = ::readlink(target.c_str(), text, sizeof text);
        if (n <= 0 || size_t(n) >= sizeof text) {
            return true; // not readable as a link after all: the rename below reports what is wrong
        }
        const std::string link(text, size_t(n));
        target =
            link[0] == '/' || target.find('/') == std::string::npos ? link : FolderOf(target) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// Writes all of `size` bytes; 0, or the error that stopped the write (ENOSPC for a write that moved
// nothing).
int WriteAll(int fd, const void* data, size_t size, size_t& written) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        written += size_t(n);
    }
    return 0;
}

// Writes all of `data` to `fd`, cuts the file to that length when `cut` (a rewrite in place), flushes it
// and closes `fd`: 0, or the errno of the first step that failed.
// Writes all of `size` bytes (cut to that size when `cut`) and flushes them; 0, or the error.
int WriteAndFlush(int fd, const void* data, size_t size, bool cut) {
    size_t written = 0;
    const int writeError = WriteAll(fd, data, size, written);
    if (written != size) {
        BX_TRACE("bytesWritten(%zu) different than requested size(%zu)\n", written, size);
        return writeError;
    }
    if ((cut && ::ftruncate(fd, off_t(size)) != 0) || ::fsync(fd) != 0) {
        return errno;
    }
    return 0;
}

int WriteFlushAndClose(int fd, const void* data, size_t size, bool cut) {
    int failure = WriteAndFlush(fd, data, size, cut);
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    return failure;
}

// The temporary files of saves under way where the folder takes no unnamed file, for their removal when
// the program leaves without waiting for the saves. Never destroyed: a save that leaving did not wait for
// runs on a job of its own and may still list or unlist its file while the process's static objects are
// being destroyed at its exit.
struct UnfinishedSaves {
    std::mutex mutex;
    std::set<std::string> files; // guarded by mutex
    bool leaving = false;        // guarded by mutex; set once by RemoveUnfinishedSaves
};

UnfinishedSaves& Unfinished() {
    static UnfinishedSaves* saves = new UnfinishedSaves;
    return *saves;
}

// Lists `temporary` before it is made; false once the program is leaving (no new file is made then).
bool ListUnfinished(const std::string& temporary) {
    UnfinishedSaves& saves = Unfinished();
    std::lock_guard<std::mutex> lock(saves.mutex);
    if (saves.leaving) {
        return false;
    }
    saves.files.insert(temporary);
    return true;
}

// Once `temporary` has been renamed or removed, or could not be made. False when the program began
// leaving meanwhile.
bool UnlistUnfinished(const std::string& temporary) {
    UnfinishedSaves& saves = Unfinished();
    std::lock_guard<std::mutex> lock(saves.mutex);
    saves.files.erase(temporary);
    return !saves.leaving;
}

// Right after `temporary` was made: false when the program began leaving meanwhile, whose removal may
// have looked for it before it existed; the caller then removes it itself.
bool StillSaving() {
    UnfinishedSaves& saves = Unfinished();
    std::lock_guard<std::mutex> lock(saves.mutex);
    return !saves.leaving;
}

// Makes the new file `temporary` whole, beside `target`, through a file without a name (O_TMPFILE) that is
// named only once it is whole and flushed, then renamed over the target: a process that ends meanwhile
// (killed, or leaving without waiting for the save) leaves nothing beside it. -1 when the folder takes no
// unnamed file (FAT, exFAT, some FUSE file systems) or it cannot be named: the caller then writes a named
// temporary file; else 0, or the error that stopped the save.
int SaveThroughUnnamedFile(const std::string& target, const std::string& temporary, const struct stat* old,
                           const void* data, size_t size) {
    const int fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, old ? 0600 : 0666);
    if (fd < 0) {
        return -1;
    }
    if (old != nullptr) {
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd, uid_t(-1), old->st_gid);
        }
        ::fchmod(fd, old->st_mode & 07777);
    }
    int failure = WriteAndFlush(fd, data, size, false);
    if (failure == 0) {
        // Named through /proc (the descriptor's own link needs a capability a user does not have).
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) != 0 &&
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
        ::unlink(temporary.c_str());
    }
    return failure;
}

// Why a save failed, in the words a window shows after "Export failed: ".
void SetSaveFailure(std::string* reason, int error) {
    if (reason == nullptr) {
        return;
    }
    switch (error) {
    case ENOENT:
        *reason = "the folder does not exist";
        break;
    case ENOTDIR:
        *reason = "a part of the path is not a folder";
        break;
    case EISDIR:
        *reason = "a folder has that name";
        break;
    case EROFS:
        *reason = "the folder is read-only";
        break;
    case EACCES:
    case EPERM:
        *reason = "no permission to write there";
        break;
    case ENOSPC:
        *reason = "the disk is full";
        break;
    case EDQUOT:
        *reason = "the disk quota is used up";
        break;
    case ECANCELED:
        *reason = "the program is ending";
        break;
    case ENAMETOOLONG:
        *reason = "the name is too long";
        break;
    default:
        *reason = std::strerror(error);
        break;
    }
}

// The fallback where no new file can be made beside the old one: the old file itself is rewritten,
// cut to the new length and flushed. Not atomic, so it is used only where the atomic way is barred.
bool RewriteInPlace(const std::string& path, const std::string& target, const void* data, size_t size,
                    std::string* reason) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        BX_TRACE("Failed to open file(%s) for writing\n", path.c_str());
        BX_TRACE("%s: %s\n", target.c_str(), std::strerror(error));
        SetSaveFailure(reason, error);
        return false;
    }
    const int failure = WriteFlushAndClose(fd, data, size, true);
    if (failure != 0) {
        BX_TRACE("Failed to rewrite file(%s) in place: %s\n", path.c_str(), std::strerror(failure));
        SetSaveFailure(reason, failure);
        return false;
    }
    return true;
}

} // namespace

bool SaveFileContents(const std::string& path, const void* data, size_t size, std::string* reason) {
    if (reason != nullptr) {
        reason->clear();
    }
    // The new text goes to a file of its own beside the old one and replaces it only once it is whole
    // and on the disk: a crash, a full disk or a killed process leaves either the old file or the new.
    std::string target;
    if (!FollowLinks(path, target)) {
        const int error = errno;
        BX_TRACE("Failed to open file(%s) for writing\n", path.c_str());
        BX_TRACE("%s: %s\n", path.c_str(), std::strerror(error));
        SetSaveFailure(reason, error);
        return false;
    }
    struct stat old {};
    const bool replacesFile = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    static std::atomic<uint32_t> counter{0};
    const std::string temporary =
        target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    if (const int unnamed =
            SaveThroughUnnamedFile(target, temporary, replacesFile ? &old : nullptr, data, size);
        unnamed >= 0) {
        if (unnamed != 0) {
            BX_TRACE("Failed to write file(%s), the old file is kept: %s\n", path.c_str(),
                     std::strerror(unnamed));
            SetSaveFailure(reason, unnamed);
            return false;
        }
        FlushFolder(target);
        return true;
    }
    // A named temporary file, listed so that leaving removes it when the save is not done by then.
    if (!ListUnfinished(temporary)) {
        SetSaveFailure(reason, ECANCELED);
        return false;
    }
    // Readable by its owner only until it has the old file's owner and mode.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacesFile ? 0600 : 0666);
    if (fd < 0) {
        const int error = errno;
        if (!UnlistUnfinished(temporary) && error != EEXIST) {
            ::unlink(temporary.c_str());
        }
        if (error != EEXIST) {
            // The name is this process's own: an open refused after the file was made (a file access
            // policy, an on-access scanner) leaves no empty file behind.
            ::unlink(temporary.c_str());
        }
        if (replacesFile && (error == EACCES || error == EPERM)) {
            BX_TRACE("No new file can be made beside %s (%s): it is rewritten in place\n", target.c_str(),
                     std::strerror(error));
            return RewriteInPlace(path, target, data, size, reason);
        }
        BX_TRACE("Failed to open file(%s) for writing\n", path.c_str());
        BX_TRACE("%s: %s\n", temporary.c_str(), std::strerror(error));
        SetSaveFailure(reason, error);
        return false;
    }
    if (!StillSaving()) {
        ::close(fd);
        ::unlink(temporary.c_str());
        UnlistUnfinished(temporary);
        SetSaveFailure(reason, ECANCELED);
        return false;
    }
    if (replacesFile) {
        // The owner first: a change of owner clears the set-id bits that the mode then restores. A
        // user who may not give the file away keeps at least the group where that is allowed.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int ignored = ::fchown(fd, uid_t(-1), old.st_gid);
        }
        ::fchmod(fd, old.st_mode & 07777);
    }
    int failure = WriteFlushAndClose(fd, data, size, false);
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    UnlistUnfinished(temporary);
    if (failure != 0) {
        BX_TRACE("Failed to write file(%s), the old file is kept: %s\n", path.c_str(),
                 std::strerror(failure));
        ::unlink(temporary.c_str());
        SetSaveFailure(reason, failure);
        return false;
    }
    FlushFolder(target);
    return true;
}

void RemoveUnfinishedSaves() {
    std::set<std::string> unfinished;
    {
        UnfinishedSaves& saves = Unfinished();
        std::lock_guard<std::mutex> lock(saves.mutex);
        saves.leaving = true;
        unfinished.swap(saves.files);
    }
    for (const std::string& temporary : unfinished) {
        ::unlink(temporary.c_str());
    }
}

FileReadResult ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& data,
                             std::string& error) {
    data.clear();
    error.clear();
    // Without blocking: a FIFO would otherwise hold the open until something writes into it, and a
    // device may wait for its line. Only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int openError = errno;
        error = std::strerror(openError);
        return openError == ENOENT ? FileReadResult::Missing : FileReadResult::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return FileReadResult::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        error = folder ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return folder ? FileReadResult::Unreadable : FileReadResult::NotRegular;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (uint64_t(st.st_size) > maxBytes) {
        error = "it holds " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(maxBytes);
        ::close(fd);
        return FileReadResult::TooLarge;
    }
    // Room for the size it has now, so that a large file (the 3 MB symbols font) is not copied and its
    // memory touched again at every doubling; read to the end all the same: the file may change while
    // it is read.
    data.reserve(size_t(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            data.clear();
            return FileReadResult::Unreadable;
        }
        if (n == 0) {
            break;
        }
        if (data.size() + size_t(n) > maxBytes) {
            error = "it holds more than " + std::to_string(maxBytes) + " bytes";
            ::close(fd);
            data.clear();
            return FileReadResult::TooLarge;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return FileReadResult::Ok;
}

int32_t LoadNvgImage(NVGcontext* nvg, const char* path, int32_t imageFlags) {
    if (nvg == nullptr || path == nullptr) {
        return 0;
    }
    std::vector<uint8_t> file;
    std::string error;
    if (ReadWholeFile(path, kMaxImageFileBytes, file, error) != FileReadResult::Ok) {
        BX_TRACE("Image %s not read: %s\n", path, error.c_str());
        return 0;
    }
    int width = 0, height = 0, components = 0;
    if (stbi_info_from_memory(file.data(), int(file.size()), &width, &height, &components) == 0) {
        BX_TRACE("Image %s is not a PNG image: %s\n", path, stbi_failure_reason());
        return 0;
    }
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        BX_TRACE("Image %s is %d x %d pixels, larger than %d on a side\n", path, width, height,
                 kMaxImageSide);
        return 0;
    }
    stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &components, 4);
    if (pixels == nullptr) {
        BX_TRACE("Image %s could not be decoded: %s\n", path, stbi_failure_reason());
        return 0;
    }
    const int image = nvgCreateImageRGBA(nvg, width, height, imageFlags, pixels);
    stbi_image_free(pixels);
    return image;
}

int32_t LoadNvgFont(NVGcontext* nvg, const char* name, const char* path, AssetSet& assets) {
    if (nvg == nullptr) {
        return -1;
    }
    std::vector<uint8_t> file;
    std::string error;
    if (ReadWholeFile(path, kMaxFontFileBytes, file, error) != FileReadResult::Ok || file.empty()) {
        BX_TRACE("Could not load font %s.\n", name);
        BX_TRACE("%s: %s\n", path, file.empty() && error.empty() ? "the file is empty" : error.c_str());
        return -1;
    }
    // nanovg reads the font in place for as long as the context lives: the bytes stay in the asset set,
    // which outlives the context. Moving the vector into the list keeps its buffer where it is.
    assets.fontData.push_back(std::move(file));
    std::vector<uint8_t>& kept = assets.fontData.back();
    const int font = nvgCreateFontMem(nvg, name, kept.data(), int(kept.size()), 0);
    if (font < 0) {
        BX_TRACE("Font %s (%s) is not a font nanovg can read\n", name, path);
    }
    if (bx::startupTraceEnabled()) {
        bx::traceStartup((std::string("init: font ") + name + " loaded").c_str());
    }
    return font;
}

bool LoadAssets(NVGcontext* nvg, AssetSet& assets) {
    if (nvg == nullptr) {
        return false;
    }
    bool all = true;
    assets.images.fill(-1);
    // A missing or broken image costs only that image: the others and the fonts are still loaded.
    for (int i = 0; i < 4; ++i) {
        char path[260];
        std::snprintf(path, sizeof path, kImagePathFormat, i);
        assets.images[size_t(i)] = LoadNvgImage(nvg, path, 0);
        if (assets.images[size_t(i)] == 0) {
            BX_TRACE("Could not load %s.\n", path);
            all = false;
        }
    }
    bx::traceStartup("init: images loaded");

    assets.iconsFont = LoadNvgFont(nvg, "icons", "assets/fonts/entypo.ttf", assets);
    // Entypo lacks a few of the icons the buttons show (U+1F4FD, U+1F6C7); a symbols font supplies them.
    // Without it those icons are missing, nothing else.
    assets.iconsFallbackFont = LoadNvgFont(nvg, "icons-fallback", "assets/fonts/symbols.ttf", assets);
    if (assets.iconsFont >= 0 && assets.iconsFallbackFont >= 0) {
        nvgAddFallbackFontId(nvg, assets.iconsFont, assets.iconsFallbackFont);
    }
    assets.sansFont = LoadNvgFont(nvg, "sans", "assets/fonts/roboto-regular.ttf", assets);
    assets.sansBoldFont = LoadNvgFont(nvg, "sans-bold", "assets/fonts/roboto-bold.ttf", assets);
    assets.custom1Font = LoadNvgFont(nvg, "custom1", "assets/fonts/neogram.ttf", assets);
    for (const int32_t font : {assets.iconsFont, assets.sansFont, assets.sansBoldFont, assets.custom1Font}) {
        all = all && font >= 0;
    }
    return all;
}

void FreeAssets(NVGcontext* nvg, AssetSet& assets) {
    if (nvg == nullptr) {
        return;
    }
    for (int32_t& image : assets.images) {
        if (image > 0) {
            nvgDeleteImage(nvg, image);
        }
        image = -1;
    }
}
