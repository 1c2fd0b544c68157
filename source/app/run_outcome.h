#pragma once
// What the screens make of a run's kept passes: which passes measured the disk and may be drawn as a
// speed (in the results curve, its labels, the gauges and the bar graph), and why the others may not.
// Pure functions over a snapshot of the run (benchmark/benchmark_records.h); application thread.
//
// A pass measured the disk when it succeeded and, when it is the last kept pass of its kind in a stopped
// run, moved every block of the file: a pass cut short by the stop keeps the speed of the blocks it moved,
// which is not the pass's speed. A run goes on after most failed passes, so an earlier short pass of a
// stopped run failed on its own and keeps its error; so does a last one with an error of its own (any but
// the stop's kStoppedBeforeFirstBlock). A failed pass (an error, or the disk check found it served from
// memory) keeps the speed its blocks showed, which is not the disk's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/benchmark_records.h"

enum class PassOutcome { Measured, Failed, Stopped };

// `buffSize` is the run's own block size (its parameters, not the request edited since).
PassOutcome OutcomeOfPass(const BenchmarkInterface::Result& pass, bool runStopped, uint64_t buffSize);

// The outcome of passes[i] among the kept passes of one kind: only the last of them can have been cut
// short by the stop of a stopped run.
PassOutcome OutcomeOfKeptPass(const std::vector<BenchmarkInterface::Result>& passes, size_t i,
                              bool runStopped, uint64_t buffSize);

// One value per kept pass, in order: its write (or read) speed when it measured the disk, else NaN,
// which the graph leaves out (no point, no balloon) while the other passes keep their places.
std::vector<double> DrawnPassSpeeds(const std::vector<BenchmarkInterface::Result>& passes, bool read,
                                    bool runStopped, uint64_t buffSize);

// True when at least one value is a speed (not NaN).
bool HasDrawnSpeed(const std::vector<double>& speeds);

// Why the run, or some of its passes, show no speed: the run's refusal, then one line for each kind of
// failure of its kept passes in the order met (write and read passes of each repetition in turn), and
// the stop. Failures whose texts differ only in their numbers are of one kind: their line gives the
// first one's text and, when there are more, how many passes failed so ("The benchmark failed in 10
// passes, the first: ..."). Empty for a run whose every pass measured the disk.
std::vector<std::string> RunShortfallReasons(const BenchmarkSnapshot& run, uint64_t buffSize);

// What a speed gauge shows for the run: while its kind's pass runs, that pass's rate so far at `now` (its
// bytes over the time since it began, so that the figure falls while no block completes), else the speed
// of the last kept pass of its kind when that pass measured the disk, else no figure. `now` is read on the
// steady clock while the run's lock is held, after any block the live record counts.
struct GaugeReading {
    bool figure = false;     // false: no speed to show (value 0, the needle falls back)
    float value = 0;         // MB/s
    uint64_t bytesMoved = 0; // bytes of the pass running now; 0 when none of this kind runs
};
GaugeReading ReadGauge(const BenchmarkSnapshot& run, bool read, bool running, uint64_t buffSize,
                       std::chrono::steady_clock::time_point now);
// The same over the run's records in place (the caller holds the run's lock): the live record, the kept
// passes of the gauge's kind and whether the run was stopped. No copy of the run is made.
GaugeReading ReadGauge(const BenchmarkInterface::Result& live,
                       const std::vector<BenchmarkInterface::Result>& kept, bool runStopped, bool read,
                       bool running, uint64_t buffSize, std::chrono::steady_clock::time_point now);
