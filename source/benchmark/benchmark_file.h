// The benchmark's test file and the page-aligned buffers its passes move.
//
// Every timed block must measure the disk, not memory: the descriptor is opened uncached and synchronous
// (O_DIRECT | O_SYNC) and every successful write is followed by fsync. A read is followed by a flush only
// when the descriptor still has writes whose flush failed: an uncached read leaves nothing dirty, and on
// Linux an fsync of a clean file still sends a cache flush to the device, which a read must not pay for.
// O_DIRECT needs aligned memory, sizes and offsets, so buffers are page-aligned and whole multiples of
// 4096 bytes.
#pragma once

#include "benchmark/device_counters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

// Flag words of BenchmarkFile.
constexpr uint32_t kBenchmarkFileCreate = 0x04;   // create the file; fails when something is already there
constexpr uint32_t kBenchmarkFileUncached = 0x10; // O_DIRECT | O_SYNC, fsync after every transfer

constexpr uint64_t kBenchmarkPageSize = 4096;

// Rounds a byte count up to the next whole multiple of 4096 (an exact multiple is kept).
uint64_t RoundUpToPage(uint64_t size);
// Bytes of memory a MemoryBlock of `size` takes (whole 2 MiB for blocks of 1 MiB and more); 0 for a size
// no memory can hold.
uint64_t TransferBufferBytes(uint64_t size);

// A page-aligned buffer. `data` is null exactly when `size` is 0; `size` is always a multiple of 4096.
// A block whose memory could not be allocated also has `data` null and `size` 0. Blocks of 1 MiB and
// more start on a 2 MiB boundary and ask for transparent huge pages (madvise), so that an uncached
// transfer pins a few large pages and reaches the device as one request rather than being split at the
// device's segment limit; the memory behind them is rounded up to whole 2 MiB. Every block is made
// resident when it is allocated, so that no timed transfer pays for faulting its pages in.
struct MemoryBlock {
    MemoryBlock() = default;
    explicit MemoryBlock(uint64_t size) { resize(size); }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    virtual ~MemoryBlock();

    // Frees the old memory, then allocates `size` rounded up to a multiple of 4096 (nothing for 0).
    virtual void resize(uint64_t size);

    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// The test file as the passes see it: positional transfers and buffers fit for them.
// All workers of a pass call read or write at the same time; positional transfers need no lock.
class BenchmarkFileInterface {
public:
    virtual ~BenchmarkFileInterface() = default;
    virtual void close() {}
    // Bytes moved; 0 for a failed transfer or one that moved nothing. On failure errno holds the reason.
    virtual int64_t read(void* buffer, uint64_t size, uint64_t offset) = 0;
    virtual int64_t write(const void* data, uint64_t size, uint64_t offset) = 0;
    virtual std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) = 0;
};

// The one real file. The constructor opens at once; an open that fails leaves `fd` at -1, keeps the
// reason in `openErrno` and every transfer then returns 0.
// The file is never reached through a symbolic link (O_NOFOLLOW), and creation is exclusive (O_EXCL):
// the test folder may be shared with other users ("/var/tmp/").
class BenchmarkFile : public BenchmarkFileInterface {
public:
    BenchmarkFile(std::string path, uint32_t flags);
    // The file `name` in the folder open at `folderFd` (not taken over); `path` is its name for messages.
    BenchmarkFile(int folderFd, const std::string& name, std::string path, uint32_t flags);
    ~BenchmarkFile() override;
    BenchmarkFile(const BenchmarkFile&) = delete;
    BenchmarkFile& operator=(const BenchmarkFile&) = delete;

    void close() override;
    int64_t read(void* buffer, uint64_t size, uint64_t offset) override;
    int64_t write(const void* data, uint64_t size, uint64_t offset) override;
    std::unique_ptr<MemoryBlock> allocateBuffer(uint64_t size) override;

    // "open <path>: <reason>" when the open failed (or the text given to refuse), else the empty text.
    std::string openErrorText() const;
    // Closes the file and makes `text` its open failure: for a file opened that must not be used.
    void refuse(std::string text);

    std::string path;
    uint32_t flags = 0;
    int32_t fd = -1;
    int openErrno = 0;

private:
    std::string m_refusal;
    std::atomic<bool> m_unflushed{false}; // a write's flush failed: the next transfer flushes again
};

std::unique_ptr<BenchmarkFile> MakeBenchmarkFile(const std::string& path, uint32_t flags);

// Removes `folder` + `name` when it is a test file that a run which was killed left behind: a regular file
// of the running user, not a link, whose lock nobody holds (a run holds its file's lock from before the file
// has its name until after it is removed). A file whose lock is held (a run in progress, in this program or
// another), anything of another user and anything that is no regular file is never touched. True when a
// file was removed. It may wait on the disk: never on a thread that draws frames.
bool RemoveLeftoverTestFile(const std::string& folder, const std::string& name);

// The test file of one run, owned by that run from its exclusive creation to its removal.
//
// Errors that say the folder's file system does not answer (a FUSE daemon that died, a network file
// system gone stale, a disk that fails its requests) rather than anything of the folder's rights or kind:
// ENOTCONN, ESTALE and EIO.
bool FileSystemNotAnswering(int err);
// What a refusal says for such an error: "The file system at <folder> does not answer (<the error>)".
std::string FileSystemNotAnsweringText(const std::string& folder, int err);

// The folder is held open (an O_DIRECTORY descriptor) from the start of the run, and the file is made,
// opened, checked and removed relative to it: a file system mounted over the folder's path during the run
// (an automounter, a tmpfs) does not hide the run's own file from it, and the run still removes it.
// The file is made under a temporary name, locked (flock, exclusive) and only then given its name, so a
// file found under the name without a lock is a leftover of a run that was killed: it is replaced. A file
// whose lock is held belongs to a run in progress: the claim is refused. The lock is held by the claim's
// descriptor until release. The passes open the file again by name and refuse it when it is no longer the
// file this claim made (same device and inode), so a file swapped in between passes is never written.
class OwnedTestFile {
public:
    OwnedTestFile() = default;
    ~OwnedTestFile() { release(); }
    OwnedTestFile(const OwnedTestFile&) = delete;
    OwnedTestFile& operator=(const OwnedTestFile&) = delete;

    // Opens and holds the folder of the test file `path` (everything up to its last "/"). The empty text
    // on success, else why not, naming the folder ("The folder ... does not exist").
    std::string openFolder(const std::string& path);
    // Why a test file of `bytes` cannot be written in the folder held, or the empty text: a read-only
    // file system, or less free space (as the running user may use it: root the file system's reserve
    // too) than the file needs, counting the space of a file under the test file's name, which the claim
    // replaces. With superblock reads skipped (a thread that draws frames) no device is opened: on ext4
    // the reserve the kernel holds back is counted in blocks rather than in the superblock's clusters,
    // which differ only with bigalloc. `usable`, when given, receives the space measured (what the running
    // user may fill, with a leftover's); it is left empty when the file system could not be asked.
    std::string checkSpace(uint64_t bytes, SuperblockReads superblocks = SuperblockReads::Allowed,
                           std::optional<uint64_t>* usable = nullptr) const;
    // Makes the empty file at `path` and locks it, in the folder held (opened first when it is not). The
    // empty text on success, else why not: the folder's state ("The folder ... is on a read-only file
    // system", "You may not write in the folder ..."), the system's reason ("open <path>: ..."), a run in
    // progress ("another benchmark is using <path>..."), or a leftover that cannot be removed, with its
    // owner.
    std::string claim(const std::string& path);
    // Gives the claimed file its full size of `bytes` with every block allocated (fallocate, mode 0) and
    // made durable, so that the first write pass overwrites blocks the file system has already given it
    // (as the later passes do) instead of growing the file. Where the file system writes zeros to allocate
    // (FAT) it goes in slices, and `stopped` (asked before each) is seen within one. A file system without
    // fallocate keeps the file as it is, empty (the passes then grow it), and that is no failure. The empty
    // text, also when stopped; else the file is removed and the reason is given: a volume without the room as
    // checkSpace says it then ("The test file needs ... MB; the volume holding ... has ... MB free"), else
    // "Cannot give the test file <path> its size of <n> MB: <reason>" (the disk is full, the quota used up,
    // an I/O error, ...).
    std::string allocate(uint64_t bytes, const std::function<bool()>& stopped = {});
    // The file opened again by name in the folder held, with BenchmarkFile's flags (no create). A file that
    // is not the one claimed is refused: the result is not open and its openErrorText says so (the folder
    // itself removed, or the file removed or replaced).
    std::unique_ptr<BenchmarkFile> open(uint32_t flags) const;
    // Removes the file when its name still leads to the file claimed, then gives up the lock and the
    // folder.
    void release();
    // Removes the file's name now, when it still leads to the file claimed; the file stays open and locked
    // until release, so that a transfer still in the kernel ends on it and its space is freed then. The
    // name is not looked up again after this: a later open is refused ("removed"). Safe on another thread
    // from the end of the claim on, while this one allocates, opens or releases the file; not during the
    // claim.
    void removeName() const;

    bool owned() const { return m_fd != -1; }
    // The descriptor of the folder held (O_PATH), -1 when none is.
    int folderHandle() const { return m_folderFd; }
    const std::string& path() const { return m_path; }
    // The folder held (with its trailing "/"), as named when it was opened.
    const std::string& folder() const { return m_folder; }
    // True when the folder held has been removed (its link count is 0).
    bool folderRemoved() const;

private:
    void releaseFile();

    std::string m_path;
    std::string m_folder;
    std::string m_name;
    int m_folderFd = -1;
    // Written by the owner's thread (claim, release), read by removeName on another thread: both under
    // m_nameMutex, which also keeps the name's removal and the file's release from overlapping.
    int m_fd = -1;
    mutable std::mutex m_nameMutex;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
