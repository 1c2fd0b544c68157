#pragma once
// Whether each volume's folder can take the next run's test file, by the run's own check
// (CheckTestFolderSpace), found off the thread that draws frames. The check opens and statfs'es the folder
// and stats "speed-test.bin" in it: on a FUSE volume (whose daemon may serve one request at a time), a
// spun-down USB disk or a disk in error recovery each of these waits for as long as the disk or the daemon
// takes. The frame only reads the last answers and asks for new ones; it never waits for one.
//
// Threads: every member is called on the application thread (the main window, the cards, the volume
// dialog), some while the disk list's lock is held; they take only the record's own mutex, briefly. Each
// check runs on a detached thread of its own, which shares nothing but that record (held by shared_ptr)
// and never takes another lock: a check that does not return holds up no frame, no other folder's check
// and no leaving (the record outlives the object while such a thread holds it; its answer is then dropped).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_records.h"
#include "benchmark/test_folder_check.h"

// What the main window's line and the volume dialog say while a volume's answer is not in yet.
inline constexpr const char* kCheckingVolumeText = "Checking the volume...";
// What the volume dialog says, in place of its figures, of a volume whose file system has not answered
// discovery (Volume::fileSystemAnswered false).
inline constexpr const char* kNotAnsweringText = "Not answering";
// Why such a volume cannot be tested: no check is asked of it (it would wait on the same file system).
std::string NotAnsweringRefusal(const Volume& volume);

class VolumeTestChecks {
public:
    using CheckFunction = std::function<TestFolderAnswer(const std::string& folder, uint64_t bytes)>;

    VolumeTestChecks(); // the run's own check, CheckTestFolderSpace without superblock reads
    // A check of the caller's (tests): called on the checks' threads, several at once for several folders.
    explicit VolumeTestChecks(CheckFunction check);
    // Starts no check after this; it does not wait for those under way, whose answers are dropped.
    ~VolumeTestChecks();
    VolumeTestChecks(const VolumeTestChecks&) = delete;
    VolumeTestChecks& operator=(const VolumeTestChecks&) = delete;

    // Once a frame, before asking: the discovery count (DiskListState::discoveries) and the test file size.
    // A new size: the answers found for another size are no longer ready (each is asked anew when it is
    // read). A new discovery: every folder answered for the current size, or being checked for it, is
    // checked again (a folder may have filled or gone), and its last answer stays ready meanwhile.
    void keepCurrent(uint64_t discoveries, uint64_t bytes);
    // The last answer for the folder at the current size, or none while it is not in: a check of it is
    // then asked for (at most one runs per folder; a new size while it runs asks another after it).
    std::optional<TestFolderAnswer> answer(const std::string& folder);
    // The refusal alone: empty when the folder can be tested, none while it is being checked.
    std::optional<std::string> refusal(const std::string& folder);
    // The same for a listed volume, by its test folder; a volume whose file system has not answered
    // discovery is refused at once (NotAnsweringRefusal), and no check of it is asked for.
    std::optional<TestFolderAnswer> answer(const Volume& volume);
    std::optional<std::string> refusal(const Volume& volume);
    // Checks the folder again (the volume dialog opened on it): the last answer stays ready until then.
    void recheck(const std::string& folder);
    // Puts another check in the run's place (tests), before any is asked for.
    void useCheck(CheckFunction check);

    uint64_t bytes() const;     // the test file size the answers are asked for
    uint64_t checksRun() const; // checks started so far
    // Waits until no check runs or is asked for, at most `limit`; true when none does (tests).
    bool waitUntilIdle(std::chrono::milliseconds limit) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
