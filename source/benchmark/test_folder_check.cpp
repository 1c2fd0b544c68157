#include "benchmark/test_folder_check.h"

#include "benchmark/benchmark_file.h"
#include "benchmark/benchmark_run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TestFolderAnswer CheckTestFolderSpace(const std::string& folder, uint64_t bytes,
                                      SuperblockReads superblocks) {
    TestFolderAnswer answer;
    if (folder.empty()) {
        answer.refusal = "No test folder was given";
        return answer;
    }
    // The folder as the run holds it: the same texts for a missing folder or one that is no folder.
    OwnedTestFile held;
    std::string& refusal = answer.refusal;
    refusal = held.openFolder(folder + kBenchmarkFileName);
    if (!refusal.empty()) {
        return answer;
    }
    // The space is measured even where the folder is refused for its kind, so that the screens show the
    // check's own figure; the kind's reason comes first, as the run gives it.
    const std::string space = held.checkSpace(bytes, superblocks, &answer.freeBytes);
    refusal = CheckBenchmarkFolder(folder, superblocks);
    if (refusal.empty()) {
        refusal = space;
    }
    // As the file's creation will be judged: by the effective user, not the one who started the program.
    if (refusal.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        if (FileSystemNotAnswering(err)) {
            refusal = FileSystemNotAnsweringText(folder, err);
        } else if (err == EROFS) {
            refusal = "The folder " + folder +
                      " is on a read-only file system: choose a folder on a writable volume";
        } else {
            refusal = "You may not write in the folder " + folder + " (" + strerror(err) +
                      "): choose a folder of your own";
        }
    }
    return answer; // `held` gives the folder up: nothing was made in it
}

std::string CheckTestFolder(const std::string& folder, uint64_t bytes, SuperblockReads superblocks) {
    return CheckTestFolderSpace(folder, bytes, superblocks).refusal;
}

uint64_t TestFileBytes(const BenchmarkParameters& request) {
    return request.buffSize == 0 ? request.fileSize : request.fileSize / request.buffSize * request.buffSize;
}
