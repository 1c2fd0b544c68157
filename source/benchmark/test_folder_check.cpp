#include "benchmark/test_folder_check.h"

#include "benchmark/benchmark_file.h"
#include "benchmark/benchmark_run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string CheckTestFolder(const std::string& folder, uint64_t bytes, SuperblockReads superblocks) {
    if (folder.empty()) {
        return "No test folder was given";
    }
    // The folder as the run holds it: the same texts for a missing folder or one that is no folder.
    OwnedTestFile held;
    std::string refusal = held.openFolder(folder + kBenchmarkFileName);
    if (refusal.empty()) {
        refusal = CheckBenchmarkFolder(folder, superblocks);
    }
    if (refusal.empty()) {
        refusal = held.checkSpace(bytes, superblocks);
    }
    // As the file's creation will be judged: by the effective user, not the one who started the program.
    if (refusal.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        if (err == EROFS) {
            refusal = "The folder " + folder +
                      " is on a read-only file system: choose a folder on a writable volume";
        } else {
            refusal = "You may not write in the folder " + folder + " (" + strerror(err) +
                      "): choose a folder of your own";
        }
    }
    return refusal; // `held` gives the folder up: nothing was made in it
}

uint64_t TestFileBytes(const BenchmarkParameters& request) {
    return request.buffSize == 0 ? request.fileSize : request.fileSize / request.buffSize * request.buffSize;
}
