#include "app/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Makes the rename of a new file durable: the folder's entry is flushed too. Best effort.
void FlushFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool SaveFileContents(const std::string& path, const void* data, size_t size) {
    // The new text goes to a file of its own beside the old one and replaces it only once it is whole
    // and on the disk: a crash, a full disk or a killed process leaves either the old file or the new.
    static std::atomic<uint32_t> counter{0};
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        BX_TRACE("Failed to open file(%s) for writing\n", path.c_str());
        BX_TRACE("%s: %s\n", temporary.c_str(), std::strerror(errno));
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    int writeError = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            writeError = n < 0 ? errno : ENOSPC;
            break;
        }
        written += size_t(n);
    }
    const char* failure = nullptr;
    if (written != size) {
        BX_TRACE("bytesWritten(%zu) different than requested size(%zu)\n", written, size);
        failure = std::strerror(writeError);
    } else if (::fsync(fd) != 0) {
        failure = std::strerror(errno);
    }
    if (::close(fd) != 0 && failure == nullptr) {
        failure = std::strerror(errno);
    }
    if (failure == nullptr && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = std::strerror(errno);
    }
    if (failure != nullptr) {
        BX_TRACE("Failed to write file(%s), the old file is kept: %s\n", path.c_str(), failure);
        ::unlink(temporary.c_str());
        return false;
    }
    FlushFolder(path);
    return true;
}

FileReadResult ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& data,
                             std::string& error) {
    data.clear();
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? FileReadResult::Missing : FileReadResult::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return FileReadResult::Unreadable;
    }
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
