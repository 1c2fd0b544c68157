// The one answer to "can a test file of this size be made in this folder?", given the same way to the
// run before it starts and to the screens that show whether a volume can be tested.
#pragma once

#include "benchmark/benchmark_records.h"
#include "benchmark/device_counters.h"

#include <cstdint>
#include <string>

// Why a test file of `bytes` cannot be made in `folder` (ending in "/"), or the empty text when it can:
// no folder given; the folder missing, not a folder or not to be opened; on a FUSE or a RAM-backed file
// system (CheckBenchmarkFolder); on a read-only file system or with less free space than the file needs
// (OwnedTestFile::checkSpace); or not writable for this user. It reads the file system's state (stat,
// statfs, the mount table), so callers that draw frames ask it when something changed, not every frame.
// The screens ask it on the thread that draws frames, which must not wait on a disk: by default it reads
// no device's superblock, so the devices of an f2fs after its first are not checked for RAM. The run asks
// it again on its own thread with superblock reads allowed, and refuses such a folder there.
std::string CheckTestFolder(const std::string& folder, uint64_t bytes,
                            SuperblockReads superblocks = SuperblockReads::Skipped);

// Bytes of the test file a run of this request writes, the size both the run and the screens check:
// fileSize in whole blocks of buffSize (fileSize itself for a block size of 0, which the run refuses
// anyway).
uint64_t TestFileBytes(const BenchmarkParameters& request);
