// A whole benchmark: the test file "speed-test.bin" made in the chosen folder, then for every repetition
// a write pass and a read pass, one printed line and one kept result each, and the file removed at the end.
#pragma once

#include "benchmark/benchmark_records.h"
#include "benchmark/device_counters.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Name of the test file, appended to the request's benchmarkFolder without a separator.
constexpr const char* kBenchmarkFileName = "speed-test.bin";

// Starts a run in the background and returns the one static status at once. `request` and `progress` are
// the application's own records: the run works on them directly, so both must outlive the run, and the
// request's fields other than stopRequested must stay unchanged while it goes.
// Starting while a run is still active is refused: nothing changes and the status of the active run is
// returned (print "A benchmark is already running\n").
BenchmarkStatus& RunWriteAndReadBenchmarks(BenchmarkParameters& request,
                                           BenchmarkInterface::Result& progress);

// Clears the live record for repetition `iteration`: no outcome, no error, nothing moved, no rate. The
// two list pointers and blocksPerIteration stay. The caller holds the run's lock or no run is active.
void ResetProgress(BenchmarkInterface::Result& progress, int32_t iteration);

// Removes the test file of the run in progress, without waiting for the run: its name goes as soon as the
// file system lets it, and its space when the run lets go of it. While a transfer on the file is held in the
// kernel (a stalled disk), the file system keeps the file locked and the removal waits for the transfer's
// return; the file is then gone however the process ends meanwhile. The run must be asked to stop too,
// since its next pass cannot open the file again. Any thread; nothing happens when no run holds a test file.
void RemoveRunTestFile();
// The same on a thread of its own, so that the caller never waits on the disk: returns at once.
// WaitForRunTestFileRemoval waits for that thread's end. Application thread.
void BeginRunTestFileRemoval();
void WaitForRunTestFileRemoval();

// Removes the test file that a killed run left in `folder` (see RemoveLeftoverTestFile), saying so in one
// line on standard output ("Removed the test file <path>, left behind by a benchmark that was cut short").
// For the volumes' test folders at start; it may wait on the disk, so never on a thread that draws frames.
void RemoveLeftoverRunTestFile(const std::string& folder);

// True while the run task of `status` has not ended. Application thread only (reads runFuture).
bool IsBenchmarkRunActive(const BenchmarkStatus& status);

// Why a request cannot be run, or the empty text: a block size of 0 or not a multiple of 4096, a folder
// that is empty, too many blocks for the 32-bit block counter, or more memory than this machine has
// (BenchmarkMemoryNeed). Checked by the run before anything else.
std::string CheckBenchmarkParameters(const BenchmarkParameters& request);

// Bytes of memory a run of these parameters holds at once: one transfer buffer per thread for each of
// the write and the read pass of a repetition (both exist together; a pass has no more threads than
// blocks), the random source (4 x buffSize bytes), the per-block speed lists of all repetitions and the
// block order of both passes.
uint64_t BenchmarkMemoryNeed(const BenchmarkParameters& request);
// The part of it that the block size and the threads make: both passes' buffers and the random source.
uint64_t BenchmarkBufferMemoryNeed(const BenchmarkParameters& request);

// Why the folder cannot hold a meaningful test file, or the empty text: the folder is on a RAM-backed
// file system (tmpfs, ramfs), or, as the kernel tells, on a loop device whose backing file lies on one,
// on an overlay whose upper folder does, or on a RAM disk (zram, brd): uncached I/O there runs at memory
// speed. Likewise a folder on a FUSE file system, whose daemon reads and writes through its own cache;
// for one whose daemon serves a disk, the text says how to mount that disk so that it can be measured.
// `superblocks` as for RamBackingOf.
std::string CheckBenchmarkFolder(const std::string& folder,
                                 SuperblockReads superblocks = SuperblockReads::Allowed);

// Refills the process-wide RandomSource with 2 x buffSize values from rand(); prints
// ">>> InitRandomBuffer: %zu\n". Throws std::bad_alloc when the memory cannot be had.
void InitRandomBuffer(uint64_t buffSize);
// The same, giving up as soon as `stop` is set or the process exit begins (tested every 65536 values, so
// within a millisecond or so): returns false and leaves the source empty then, or when the memory cannot
// be had (with the reason in `error`, when given).
bool InitRandomBuffer(uint64_t buffSize, const std::atomic<bool>* stop, std::string* error);

// One pass line, e.g. "WRITE type = Sequential, iteration = 0, threads = 1, buffSize = 1024 KB, time =
// 2.00 s, transfer = 256.00 MBps\n", or for a failed pass the same head, its line ended, and then
// "Eror! <error>\n" on a line of its own. A pass that the stop cut short (PassCutShortByStop, the run
// stopped when `stopped` is set) has no speed of its own: after its head's line, kStoppedPassText.
std::string FormatBenchmarkResult(const char* typeName, bool randomAccess, size_t threads, size_t buffSize,
                                  const BenchmarkInterface::Result& result, bool stopped = false);
void PrintBenchmarkResult(const char* typeName, bool randomAccess, size_t threads, size_t buffSize,
                          const BenchmarkInterface::Result& result, bool stopped = false);

// Called on the run thread when a run has ended (not when its task ended by an exception), after the
// test file is gone and with no lock held. It does nothing until a hook is set; the results upload sets
// it once at start-up. A run is good only when `stopped` is false, `runError` is empty and every kept
// result has success set: the hook decides what to do with the others. The run ends when the hook
// returns, so the hook must not wait for anything slow (the results upload hands its work to a thread).
using BenchmarkRunEndedHook = std::function<void(BenchmarkStatus&)>;
void SetBenchmarkRunEndedHook(BenchmarkRunEndedHook hook);
void OnBenchmarkRunEnded(BenchmarkStatus& status);

// Called once at process exit, when the static status is destroyed: after the exit has begun
// (BeginBenchmarkExit) and the run in progress, if any, has ended, while the status still exists. The
// results upload sets it to end its thread, which may still write into the status.
using BenchmarkExitHook = void (*)();
void SetBenchmarkExitHook(BenchmarkExitHook hook);
