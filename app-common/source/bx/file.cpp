/*
 * Normalises paths as text and does blocking file input and output on POSIX descriptors. Paths
 * pass through normalizePath() into a fixed buffer, and the reader and writer open only valid,
 * non-empty ones. Each object owns one descriptor, with -1 meaning closed, and releases it in
 * close() or on destruction. Failures are reported through the return value and, when the caller
 * supplies one, an error record.
 */
#include "bx/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bx {

// Keeps a stack of components that ".." pops, without looking at the file system, so symbolic
// links are not resolved. "a/./b/../c//" leaves a and c, giving "a/c".
std::string normalizePath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // A ".." is never cancelled by another "..", so "../../a" stays whole.
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        if (part == ".." && absolute) {
            continue; // "/.." is "/"
        }
        parts.push_back(part);
    }
    if (parts.empty()) {
        // "a/.." becomes ".", while empty input stays empty, which open() refuses.
        return std::string(absolute ? "/" : path.empty() ? "" : ".");
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (absolute || !out.empty()) {
            out += '/';
        }
        out += part;
    }
    return out;
}

bool FilePath::set(std::string_view path) {
    const std::string normal = normalizePath(path);
    // The terminating NUL needs a byte, so 1023 characters fit and 1024 do not.
    if (normal.size() >= kMaxFilePath) {
        m_path[0] = '\0';
        m_valid = false;
        return false;
    }
    std::memcpy(m_path, normal.c_str(), normal.size() + 1);
    m_valid = true;
    return true;
}

namespace {

int64_t seekFd(int fd, int64_t offset, Whence whence) {
    if (fd < 0) {
        return -1;
    }
    const int how = whence == Whence::Begin ? SEEK_SET : whence == Whence::End ? SEEK_END : SEEK_CUR;
    return int64_t(::lseek(fd, off_t(offset), how));
}

} // namespace

FileReader::~FileReader() {
    close();
}

bool FileReader::open(const FilePath& path, Error* error) {
    if (m_fd >= 0) {
        if (error != nullptr) {
            error->set("FileReader: File is already open.");
        }
        return false;
    }
    if (path.isValid() && !path.isEmpty()) {
        m_fd = ::open(path.getCPtr(), O_RDONLY | O_CLOEXEC);
    }
    struct stat st = {};
    // Opening a directory read-only succeeds on POSIX, so it has to be rejected here.
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        if (error != nullptr) {
            error->set("FileReader: Failed to open file.");
        }
        return false;
    }
    return true;
}

void FileReader::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t FileReader::seek(int64_t offset, Whence whence) {
    return seekFd(m_fd, offset, whence);
}

// Loops because one system call may deliver less than asked, and retries when a signal interrupts
// it. Reaching the end of the file early sets the error too, yet the bytes already read are in
// data and counted in the result.
int32_t FileReader::read(void* data, int32_t size, Error* error) {
    int32_t total = 0;
    while (m_fd >= 0 && total < size) {
        const ssize_t got = ::read(m_fd, static_cast<char*>(data) + total, size_t(size - total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += int32_t(got);
    }
    if (total != size && error != nullptr) {
        error->set("FileReader: read failed.");
    }
    return total;
}

FileWriter::~FileWriter() {
    close();
}

bool FileWriter::open(const FilePath& path, bool append, Error* error) {
    if (m_fd >= 0) {
        if (error != nullptr) {
            error->set("FileWriter: File is already open.");
        }
        return false;
    }
    if (path.isValid() && !path.isEmpty()) {
        // With O_APPEND each write goes to the end of the file, wherever seek() has moved the
        // position.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
        m_fd = ::open(path.getCPtr(), flags, 0644);
    }
    if (m_fd < 0) {
        if (error != nullptr) {
            error->set("FileWriter: Failed to open file.");
        }
        return false;
    }
    return true;
}

void FileWriter::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t FileWriter::seek(int64_t offset, Whence whence) {
    return seekFd(m_fd, offset, whence);
}

int32_t FileWriter::write(const void* data, int32_t size, Error* error) {
    int32_t total = 0;
    while (m_fd >= 0 && total < size) {
        const ssize_t put = ::write(m_fd, static_cast<const char*>(data) + total, size_t(size - total));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // Stopping on 0 as well as on errors keeps the loop from spinning without progress.
        if (put <= 0) {
            break;
        }
        total += int32_t(put);
    }
    if (total != size && error != nullptr) {
        error->set("FileWriter: write failed.");
    }
    return total;
}

} // namespace bx
