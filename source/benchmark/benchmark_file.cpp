#include "benchmark/benchmark_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
constexpr size_t kHugePageSize = 2 << 20;
constexpr uint64_t kHugeBufferThreshold = 1 << 20;
} // namespace

uint64_t RoundUpToPage(uint64_t size) {
    return (size + kBenchmarkPageSize - 1) / kBenchmarkPageSize * kBenchmarkPageSize;
}

MemoryBlock::~MemoryBlock() {
    free(data);
}

uint64_t TransferBufferBytes(uint64_t size) {
    uint64_t rounded = RoundUpToPage(size);
    if (rounded < size) {
        return 0; // the rounding overflowed: no such buffer can exist
    }
    uint64_t alignment = rounded >= kHugeBufferThreshold ? kHugePageSize : kBenchmarkPageSize;
    uint64_t allocated = (rounded + alignment - 1) / alignment * alignment;
    return allocated < rounded ? 0 : allocated;
}

void MemoryBlock::resize(uint64_t newSize) {
    free(data);
    data = nullptr;
    size = 0;
    if (newSize == 0) {
        return;
    }
    uint64_t rounded = RoundUpToPage(newSize);
    // Buffers of 1 MiB and more are placed on whole 2 MiB huge pages where the system offers them: the
    // kernel then pins one huge page per uncached transfer instead of hundreds of 4 KiB pages.
    uint64_t allocated = TransferBufferBytes(newSize);
    if (allocated == 0) {
        return;
    }
    size_t alignment = rounded >= kHugeBufferThreshold ? kHugePageSize : kBenchmarkPageSize;
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, allocated) == 0) {
        if (alignment == kHugePageSize) {
            madvise(memory, allocated, MADV_HUGEPAGE);
        }
        // Made resident now, outside every timed block: otherwise the first transfer into each page
        // faults it in (and finds or compacts a huge page) inside the pass.
        if (madvise(memory, allocated, MADV_POPULATE_WRITE) != 0) {
            memset(memory, 0, allocated);
        }
        data = static_cast<uint8_t*>(memory);
        size = rounded;
    }
}

BenchmarkFile::BenchmarkFile(std::string filePath, uint32_t fileFlags)
    : BenchmarkFile(AT_FDCWD, filePath, filePath, fileFlags) {}

BenchmarkFile::BenchmarkFile(int folderFd, const std::string& name, std::string filePath, uint32_t fileFlags)
    : path(std::move(filePath)), flags(fileFlags) {
    // Never through a symbolic link, and creation only of a file that is not there yet: a planted link or
    // file in a shared folder must not receive the writes.
    int openFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (flags & kBenchmarkFileCreate) {
        openFlags |= O_CREAT | O_EXCL;
    }
    if (flags & kBenchmarkFileUncached) {
        openFlags |= O_SYNC | O_DIRECT;
    }
    if ((flags & kBenchmarkFileCreate) && (flags & kBenchmarkFileUncached)) {
        // A file system without uncached I/O refuses O_DIRECT only after the file has been made, so the
        // file is made first and switched to uncached afterwards: when that is refused, the file this
        // open made is removed again instead of being left behind.
        fd = ::openat(folderFd, name.c_str(), openFlags & ~O_DIRECT, 0600);
        openErrno = fd == -1 ? errno : 0;
        int current = fd == -1 ? -1 : ::fcntl(fd, F_GETFL);
        if (fd != -1 && (current == -1 || ::fcntl(fd, F_SETFL, current | O_DIRECT) == -1)) {
            openErrno = errno;
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) == 0 &&
                ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                ::unlinkat(folderFd, name.c_str(), 0);
            }
            ::close(fd);
            fd = -1;
        }
        return;
    }
    fd = ::openat(folderFd, name.c_str(), openFlags, 0600);
    openErrno = fd == -1 ? errno : 0;
}

BenchmarkFile::~BenchmarkFile() {
    close();
}

void BenchmarkFile::close() {
    if (fd != -1) {
        ::close(fd);
    }
    fd = -1;
}

int64_t BenchmarkFile::read(void* buffer, uint64_t size, uint64_t offset) {
    ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n <= 0) {
        return 0;
    }
    // The flush after a read: an uncached read leaves nothing dirty (the kernel writes cached pages of the
    // range back before it reads past the cache), so there is nothing to send unless an earlier write's
    // flush failed. An fsync of a clean file would still make ext4 flush the device's cache once per read.
    if (m_unflushed.load(std::memory_order_relaxed) && m_unflushed.exchange(false)) {
        if (::fsync(fd) != 0) {
            m_unflushed = true;
        }
    }
    return n;
}

int64_t BenchmarkFile::write(const void* data, uint64_t size, uint64_t offset) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n <= 0) {
        return 0;
    }
    if (::fsync(fd) != 0) {
        m_unflushed = true; // the result stays the count written; the next transfer flushes again
    }
    return n;
}

std::unique_ptr<MemoryBlock> BenchmarkFile::allocateBuffer(uint64_t size) {
    return std::make_unique<MemoryBlock>(size);
}

void BenchmarkFile::refuse(std::string text) {
    close();
    m_refusal = std::move(text);
    if (openErrno == 0) {
        openErrno = ESTALE;
    }
}

std::string BenchmarkFile::openErrorText() const {
    if (!m_refusal.empty()) {
        return m_refusal;
    }
    if (openErrno == 0) {
        return {};
    }
    std::string text = "open " + path + ": " + strerror(openErrno);
    if (openErrno == EINVAL && (flags & kBenchmarkFileUncached)) {
        text += " (the file system does not support uncached I/O)";
    }
    return text;
}

std::unique_ptr<BenchmarkFile> MakeBenchmarkFile(const std::string& path, uint32_t flags) {
    return std::make_unique<BenchmarkFile>(path, flags);
}

bool FileSystemNotAnswering(int err) {
    return err == ENOTCONN || err == ESTALE || err == EIO;
}

std::string FileSystemNotAnsweringText(const std::string& folder, int err) {
    return "The file system at " + folder + " does not answer (" + strerror(err) + ")";
}

namespace {

std::string OpenFailure(const std::string& path, int err) {
    return "open " + path + ": " + strerror(err);
}

std::string OwnerName(uid_t uid) {
    if (uid == ::geteuid()) {
        return "you";
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char text[1024];
    if (::getpwuid_r(uid, &entry, text, sizeof text, &found) == 0 && found && found->pw_name) {
        return std::string("user ") + found->pw_name;
    }
    return "user id " + std::to_string(uid);
}

// The name in the folder now leads to the file with that device and inode (not through a link).
bool NameLeadsTo(int folderFd, const std::string& name, dev_t device, ino_t inode) {
    struct stat named {};
    return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device &&
           named.st_ino == inode;
}

// Something is at the test file's name. Empty text when it is gone now (a leftover removed, or it went
// away by itself), else why the claim is refused.
std::string ClearLeftover(int folderFd, const std::string& name, const std::string& path) {
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::string() : OpenFailure(path, errno);
    }
    if (S_ISDIR(named.st_mode)) {
        return "The test file's name " + path + " is taken by a folder: remove it or choose another folder";
    }
    int fd = -1;
    if (S_ISREG(named.st_mode)) {
        fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd != -1) {
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
                ::close(fd);
                return {}; // replaced meanwhile: look again
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                return "another benchmark is using " + path + ": wait for it to end or choose another folder";
            }
            // Unlocked: the run that made it has ended without removing it. Held locked while it goes.
        }
    }
    // Only the entry that was examined is removed; a link is removed, never followed.
    int err = 0;
    if (NameLeadsTo(folderFd, name, named.st_dev, named.st_ino) &&
        ::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        err = errno;
    }
    if (fd != -1) {
        ::close(fd);
    }
    if (err == 0) {
        return {};
    }
    if (err == EPERM || err == EACCES || err == EROFS) {
        std::string owner = OwnerName(named.st_uid);
        std::string what = owner == "you" ? "belongs to you" : "belongs to " + owner;
        std::string ask = owner == "you" ? "remove it (or ask an administrator to)"
                                         : "ask " + owner + " or an administrator to remove it";
        return "A test file left by an earlier benchmark, " + path + ", " + what +
               " and cannot be removed (" + strerror(err) + "): " + ask + ", or choose another folder";
    }
    return "Cannot remove the test file left by an earlier benchmark, " + path + ": " + strerror(err);
}

// Why a file cannot be made in the folder, when the reason is the folder's own; otherwise the system's
// reason for the test file.
std::string CreateFailure(const std::string& folder, const std::string& path, int err) {
    if (FileSystemNotAnswering(err)) {
        return FileSystemNotAnsweringText(folder, err);
    }
    switch (err) {
    case EROFS:
        return "The folder " + folder +
               " is on a read-only file system: choose a folder on a writable volume";
    case EACCES:
    case EPERM:
        return "You may not write in the folder " + folder + " (" + strerror(err) +
               "): choose a folder of your own";
    case ENOENT:
        return "The folder " + folder + " was removed";
    default:
        return OpenFailure(path, err);
    }
}

// A free name "<name>.XXXXXX" in the folder, made exclusively: the descriptor, or -1 with errno set.
int MakeTemporary(int folderFd, const std::string& name, std::string& temporary) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6] = {};
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            return -1;
        }
        temporary = name + ".";
        for (unsigned char b : bytes) {
            temporary += kLetters[b % (sizeof kLetters - 1)];
        }
        int fd =
            ::openat(folderFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd != -1 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Tells whether the file system takes uncached I/O, on the claim's descriptor.
int CheckUncached(int fd) {
    int current = ::fcntl(fd, F_GETFL);
    if (current == -1 || ::fcntl(fd, F_SETFL, current | O_DIRECT) == -1) {
        return errno;
    }
    ::fcntl(fd, F_SETFL, current);
    return 0;
}

// The id the kernel knows for `id` of this process (uid or gid, through the user namespace's map in
// /proc/self/uid_map or gid_map); nothing when it is not mapped.
std::optional<uint64_t> KernelId(const char* map, uint64_t id) {
    FILE* file = std::fopen(map, "re");
    if (file == nullptr) {
        return id; // no user namespaces: the ids are the kernel's
    }
    std::optional<uint64_t> found;
    unsigned long long inside = 0;
    unsigned long long outside = 0;
    unsigned long long count = 0;
    while (!found && std::fscanf(file, "%llu %llu %llu", &inside, &outside, &count) == 3) {
        if (id >= inside && id - inside < count) {
            found = outside + (id - inside);
        }
    }
    std::fclose(file);
    return found;
}

// True when the process runs in the first user namespace and holds CAP_SYS_RESOURCE in its effective set
// (a capability held in another namespace does not count for the file system).
bool HoldsSysResource() {
    FILE* map = std::fopen("/proc/self/uid_map", "re");
    if (map != nullptr) {
        unsigned long long inside = 0;
        unsigned long long outside = 0;
        unsigned long long count = 0;
        bool first = std::fscanf(map, "%llu %llu %llu", &inside, &outside, &count) == 3 && inside == 0 &&
                     outside == 0 && count == 4294967295ULL;
        std::fclose(map);
        if (!first) {
            return false;
        }
    }
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    bool holds = false;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "CapEff:", 7) == 0) {
            holds = (std::strtoull(line + 7, nullptr, 16) >> CAP_SYS_RESOURCE) & 1;
            break;
        }
    }
    std::fclose(status);
    return holds;
}

// Whether the process may write into the blocks the ext2/3/4 volume on `device` reserves (its reserved
// blocks): as the volume's reserve user (resuid, root by default) or a member of its reserve group
// (resgid, when not root's), or holding CAP_SYS_RESOURCE. The volume's own choice is in
// /proc/fs/ext4/<device>/options; without it, only the capability is known to open the reserve.
bool MayUseExt4Reserve(const std::string& device) {
    if (HoldsSysResource()) {
        return true;
    }
    FILE* options = std::fopen(("/proc/fs/ext4/" + device + "/options").c_str(), "re");
    if (options == nullptr) {
        return false;
    }
    std::optional<uint64_t> resuid;
    std::optional<uint64_t> resgid;
    char word[256];
    while (std::fscanf(options, "%255s", word) == 1) {
        unsigned long long id = 0;
        if (std::sscanf(word, "resuid=%llu", &id) == 1) {
            resuid = id;
        } else if (std::sscanf(word, "resgid=%llu", &id) == 1) {
            resgid = id;
        }
    }
    std::fclose(options);
    if (resuid && KernelId("/proc/self/uid_map", ::geteuid()) == resuid) {
        return true;
    }
    if (!resgid || *resgid == 0) {
        return false; // root's group opens no reserve by itself
    }
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    int n = ::getgroups(static_cast<int>(groups.size() - 1), groups.data());
    groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    groups.push_back(::getegid());
    for (gid_t group : groups) {
        if (KernelId("/proc/self/gid_map", group) == resgid) {
            return true;
        }
    }
    return false;
}

// The size of an ext4 cluster on the device `node`, from its superblock: the block size, or with bigalloc
// the larger cluster; 0 when the superblock cannot be read.
uint64_t Ext4ClusterBytes(const std::string& node) {
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        return 0;
    }
    unsigned char super[0x68];
    ssize_t n = ::pread(fd, super, sizeof super, 1024);
    ::close(fd);
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(super[at]) | static_cast<uint32_t>(super[at + 1]) << 8 |
               static_cast<uint32_t>(super[at + 2]) << 16 | static_cast<uint32_t>(super[at + 3]) << 24;
    };
    constexpr uint32_t kBigalloc = 0x0200; // in s_feature_ro_compat
    if (n != static_cast<ssize_t>(sizeof super) || (super[0x38] | super[0x39] << 8) != 0xEF53) {
        return 0;
    }
    uint32_t log = (le32(0x64) & kBigalloc) != 0 ? le32(0x1C) : le32(0x18);
    return log < 22 ? uint64_t{1024} << log : 0;
}

// The bytes of an ext2/3/4 volume a process that may use its reserved blocks may fill: the free blocks
// less the clusters the kernel keeps back from everyone (reserved_clusters, for its own allocations when
// the volume is nearly full); nothing when the process may not, or when that reserve cannot be learnt.
// With superblock reads skipped the device is not opened (an open can wait on a removable disk): the
// cluster is taken as the block size (f_frsize), which it is unless the volume uses bigalloc.
std::optional<uint64_t> Ext4PrivilegedBytes(int folderFd, const struct statvfs& volume,
                                            SuperblockReads superblocks) {
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0) {
        return std::nullopt;
    }
    const std::string device = DeviceKernelName(folder.st_dev); // as ext4 files it under sysfs
    if (device.empty() || !MayUseExt4Reserve(device)) {
        return std::nullopt;
    }
    FILE* file = std::fopen(("/sys/fs/ext4/" + device + "/reserved_clusters").c_str(), "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    unsigned long long clusters = 0;
    bool read = std::fscanf(file, "%llu", &clusters) == 1;
    std::fclose(file);
    uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    uint64_t cluster = unit;
    if (superblocks == SuperblockReads::Allowed) {
        const std::string number =
            std::to_string(major(folder.st_dev)) + ":" + std::to_string(minor(folder.st_dev));
        cluster = Ext4ClusterBytes("/dev/block/" + number);
        if (cluster == 0) {
            cluster = Ext4ClusterBytes("/dev/" + device);
        }
    }
    if (!read || cluster == 0) {
        return std::nullopt;
    }
    uint64_t free = static_cast<uint64_t>(volume.f_bfree) * unit;
    uint64_t kept = static_cast<uint64_t>(clusters) * cluster;
    return free > kept ? free - kept : 0;
}

// What the running process may fill on the volume of the folder. Every file system says it in f_bavail,
// which leaves out what the file system keeps for itself (on btrfs, among others, f_bfree also counts
// metadata space that data can never use). Only ext2/3/4 let a privileged process go further, into the
// blocks reserved for it, though never into the clusters the kernel holds back.
uint64_t UsableBytes(int folderFd, const struct statvfs& volume, SuperblockReads superblocks) {
    uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    uint64_t available = static_cast<uint64_t>(volume.f_bavail) * unit;
    struct statfs kind {};
    constexpr decltype(kind.f_type) kExt4Magic = 0xEF53; // ext2, ext3 and ext4 alike
    if (::fstatfs(folderFd, &kind) != 0 || kind.f_type != kExt4Magic) {
        return available;
    }
    std::optional<uint64_t> privileged = Ext4PrivilegedBytes(folderFd, volume, superblocks);
    return privileged ? std::max(*privileged, available) : available;
}

} // namespace

bool RemoveLeftoverTestFile(const std::string& folder, const std::string& name) {
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd == -1) {
        return false;
    }
    bool removed = false;
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
        named.st_uid == ::geteuid()) {
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        // Locked while it goes, so that no run takes it in between; only the file examined is removed.
        if (fd != -1 && ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            NameLeadsTo(folderFd, name, named.st_dev, named.st_ino)) {
            removed = ::unlinkat(folderFd, name.c_str(), 0) == 0;
        }
        if (fd != -1) {
            ::close(fd);
        }
    }
    ::close(folderFd);
    return removed;
}

std::string OwnedTestFile::openFolder(const std::string& path) {
    release();
    size_t slash = path.rfind('/');
    m_folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    m_path = path;
    // Only a handle on the folder (O_PATH): making files in it needs no right to list it.
    int fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) {
        int err = errno;
        if (FileSystemNotAnswering(err)) {
            return FileSystemNotAnsweringText(m_folder, err);
        }
        switch (err) {
        case ENOENT:
            return "The folder " + m_folder + " does not exist";
        case ENOTDIR:
            return "The path " + m_folder + " does not lead to a folder";
        case EACCES:
        case EPERM:
            return "You may not open the folder " + m_folder + " (" + strerror(err) + ")";
        default:
            return "Cannot open the folder " + m_folder + ": " + strerror(err);
        }
    }
    m_folderFd = fd;
    return {};
}

std::string OwnedTestFile::checkSpace(uint64_t bytes, SuperblockReads superblocks,
                                      std::optional<uint64_t>* usable) const {
    struct statvfs volume {};
    if (m_folderFd == -1 || ::fstatvfs(m_folderFd, &volume) != 0) {
        return {}; // nothing to tell: the claim meets the reason, if any
    }
    uint64_t free = UsableBytes(m_folderFd, volume, superblocks);
    struct stat named {};
    if (::fstatat(m_folderFd, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode)) {
        free += static_cast<uint64_t>(named.st_blocks) * 512; // a leftover the claim replaces
    }
    if (usable != nullptr) {
        *usable = free;
    }
    if (volume.f_flag & ST_RDONLY) {
        return "The folder " + m_folder +
               " is on a read-only file system: choose a folder on a writable volume";
    }
    if (free >= bytes) {
        return {};
    }
    constexpr uint64_t kMB = 1048576;
    return "The test file needs " + std::to_string((bytes + kMB - 1) / kMB) + " MB; the volume holding " +
           m_folder + " has " + std::to_string(free / kMB) + " MB free";
}

bool OwnedTestFile::folderRemoved() const {
    struct stat folder {};
    return m_folderFd != -1 && ::fstat(m_folderFd, &folder) == 0 && folder.st_nlink == 0;
}

std::string OwnedTestFile::claim(const std::string& path) {
    releaseFile();
    if (m_folderFd == -1 || path != m_path) {
        std::string error = openFolder(path);
        if (!error.empty()) {
            return error;
        }
    }
    std::string cleared;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Made under a name of its own, locked, checked for uncached I/O, and only then named.
        std::string temporary;
        int fd = MakeTemporary(m_folderFd, m_name, temporary);
        if (fd == -1) {
            return CreateFailure(m_folder, path, errno);
        }
        struct stat made {};
        int err = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &made) == 0 ? 0 : errno;
        if (err == 0) {
            err = CheckUncached(fd);
        }
        if (err != 0) {
            ::unlinkat(m_folderFd, temporary.c_str(), 0);
            ::close(fd);
            std::string text = OpenFailure(path, err);
            if (err == EINVAL) {
                text += " (the file system does not support uncached I/O)";
            }
            return text;
        }
        int named = ::renameat2(m_folderFd, temporary.c_str(), m_folderFd, m_name.c_str(), RENAME_NOREPLACE);
        err = named == 0 ? 0 : errno;
        bool temporaryGone = named == 0;
        if (named != 0 && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
            // No rename without replacing here: a hard link gives the name just as exclusively.
            named = ::linkat(m_folderFd, temporary.c_str(), m_folderFd, m_name.c_str(), 0);
            err = named == 0 ? 0 : errno;
            if (named != 0 && err != EEXIST) {
                // Neither: the file is made under its name exclusively and locked right after.
                ::unlinkat(m_folderFd, temporary.c_str(), 0);
                ::close(fd);
                fd = ::openat(m_folderFd, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
                if (fd == -1) {
                    err = errno;
                } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &made) != 0) {
                    err = errno;
                    ::unlinkat(m_folderFd, m_name.c_str(), 0);
                    ::close(fd);
                    return OpenFailure(path, err);
                } else {
                    named = 0;
                    err = 0;
                }
                temporaryGone = true;
            }
        }
        if (!temporaryGone) {
            // renamed or linked: the file keeps only the test file's name
            ::unlinkat(m_folderFd, temporary.c_str(), 0);
        }
        if (named == 0) {
            std::lock_guard<std::mutex> lock(m_nameMutex);
            m_fd = fd;
            m_device = made.st_dev;
            m_inode = made.st_ino;
            return {};
        }
        if (fd != -1) {
            ::close(fd);
        }
        if (err != EEXIST) {
            return OpenFailure(path, err);
        }
        cleared = ClearLeftover(m_folderFd, m_name, path);
        if (!cleared.empty()) {
            return cleared;
        }
    }
    return "The test file " + path + " keeps being made by someone else: choose another folder";
}

std::string OwnedTestFile::allocate(uint64_t bytes, const std::function<bool()>& stopped) {
    if (m_fd == -1) {
        return "The test file " + m_path + " is not held by this run";
    }
    // One call where allocating costs a few metadata blocks (ext4, xfs, btrfs, f2fs): on ext4 the first
    // write pass into a file allocated in one call runs faster than into one allocated piecewise. FAT has
    // no unwritten extents and writes zeros over every cluster it allocates: there, slices of 64 MiB, so
    // that a stop is seen within one.
    struct statfs kind {};
    const bool writesZeros = ::fstatfs(m_fd, &kind) == 0 && kind.f_type == MSDOS_SUPER_MAGIC;
    const uint64_t slice = writesZeros ? uint64_t{64} << 20 : bytes;
    int err = 0;
    for (uint64_t at = 0; at < bytes && err == 0;) {
        if (stopped && stopped()) {
            return {}; // the run sees the stop before its first pass; the file goes at its release
        }
        const uint64_t length = std::min(slice, bytes - at);
        if (::fallocate(m_fd, 0, static_cast<off_t>(at), static_cast<off_t>(length)) != 0) {
            err = errno;
            if (err == EINTR) {
                err = 0;
                continue;
            }
            if (at == 0 && (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL)) {
                // No fallocate here (ext2, ext3, an ext4 without extents, some network file systems;
                // with offset 0 and a positive length, EINVAL too can only mean that): the file stays
                // empty and the first write pass grows it, as the file systems without it always have.
                return {};
            }
            break;
        }
        // The allocation made durable now, outside every timed pass, rather than by the first flush of
        // the first write pass.
        if (::fdatasync(m_fd) != 0) {
            err = errno;
            break;
        }
        at += length;
    }
    if (err == 0) {
        return {};
    }
    releaseFile(); // what was allocated goes with it, before the free space is told
    if (err == ENOSPC) {
        // Said as the check before the run says it, with the space free now; where the volume tells
        // more free space than it would give, the disk is full all the same.
        std::string full = checkSpace(bytes);
        if (!full.empty()) {
            return full;
        }
    }
    constexpr uint64_t kMB = 1048576;
    std::string reason = strerror(err);
    if (err == ENOSPC) {
        reason = "the disk is full (" + reason + ")";
    } else if (err == EDQUOT) {
        reason = "your disk quota is used up (" + reason + ")";
    } else if (err == EIO) {
        reason = "the disk reported an I/O error (" + reason + ")";
    }
    return "Cannot give the test file " + m_path + " its size of " + std::to_string((bytes + kMB - 1) / kMB) +
           " MB: " + reason;
}

std::unique_ptr<BenchmarkFile> OwnedTestFile::open(uint32_t flags) const {
    if (m_fd == -1) {
        auto file = MakeBenchmarkFile(m_path, flags & ~kBenchmarkFileCreate);
        file->refuse("The test file " + m_path + " is not held by this run");
        return file;
    }
    auto file = std::make_unique<BenchmarkFile>(m_folderFd, m_name, m_path, flags & ~kBenchmarkFileCreate);
    if (file->fd != -1) {
        struct stat opened {};
        if (::fstat(file->fd, &opened) != 0 || opened.st_dev != m_device || opened.st_ino != m_inode) {
            file->refuse("The test file " + m_path +
                         " is no longer the file this run made (it was replaced): it is not used");
        }
    } else if (folderRemoved()) {
        file->refuse("The folder " + m_folder + " was removed during the run");
    } else if (file->openErrno == ENOENT || file->openErrno == ELOOP) {
        file->refuse("The test file " + m_path + " is no longer the file this run made (it was " +
                     (file->openErrno == ENOENT ? "removed" : "replaced by a link") + "): it is not used");
    }
    return file;
}

void OwnedTestFile::release() {
    releaseFile();
    if (m_folderFd != -1) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

void OwnedTestFile::removeName() const {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    if (m_fd != -1 && NameLeadsTo(m_folderFd, m_name, m_device, m_inode)) {
        ::unlinkat(m_folderFd, m_name.c_str(), 0);
    }
}

void OwnedTestFile::releaseFile() {
    std::lock_guard<std::mutex> lock(m_nameMutex);
    if (m_fd != -1) {
        // Removed while still locked, so that no other run takes it for a leftover in between.
        if (NameLeadsTo(m_folderFd, m_name, m_device, m_inode)) {
            ::unlinkat(m_folderFd, m_name.c_str(), 0);
        }
        ::close(m_fd);
        m_fd = -1;
    }
}
