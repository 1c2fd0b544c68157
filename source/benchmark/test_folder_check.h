// The one answer to "can a test file of this size be made in this folder?", given the same way to the
// run before it starts and to the screens that show whether a volume can be tested.
#pragma once

#include "benchmark/benchmark_records.h"
#include "benchmark/device_counters.h"

#include <cstdint>
#include <optional>
#include <string>

// Why a test file of `bytes` cannot be made in `folder` (ending in "/"), or the empty text when it can:
// no folder given; the folder missing, not a folder or not to be opened; on a FUSE or a RAM-backed file
// system (CheckBenchmarkFolder); on a read-only file system or with less free space than the file needs
// (OwnedTestFile::checkSpace); or not writable for this user. It reads the file system's state (stat,
// statfs, the mount table), each of which can wait on the disk or a file system daemon for as long as
// they take: the screens ask it on threads of their own (app/volume_checks.h), never on the thread that
// draws frames, and by default it reads no device's superblock (an open of a removable disk's node can
// wait too), so the devices of an f2fs after its first are not checked for RAM there. The run asks it
// again on its own thread with superblock reads allowed, and refuses such a folder there.
std::string CheckTestFolder(const std::string& folder, uint64_t bytes,
                            SuperblockReads superblocks = SuperblockReads::Skipped);

// CheckTestFolder's answer with the free space it measured: what the running user may fill on the
// folder's volume (as the run counts it, with a leftover test file's space), empty when the folder could
// not be opened or its file system not asked.
struct TestFolderAnswer {
    std::string refusal;
    std::optional<uint64_t> freeBytes;
};
TestFolderAnswer CheckTestFolderSpace(const std::string& folder, uint64_t bytes,
                                      SuperblockReads superblocks = SuperblockReads::Skipped);

// Bytes of the test file a run of this request writes, the size both the run and the screens check:
// fileSize in whole blocks of buffSize (fileSize itself for a block size of 0, which the run refuses
// anyway).
uint64_t TestFileBytes(const BenchmarkParameters& request);
