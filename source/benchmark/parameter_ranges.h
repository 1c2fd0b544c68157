// The benchmark parameters a user can set: for each, its label, the unit its slider counts in, the
// slider's range and step, and the default. The one table that the request's start values, the
// parameters window's sliders and its Defaults button all read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A row of the table. The slider counts in `unit` bytes (or items, for a unit of 1); minimum, maximum,
// step and defaultValue are in that unit.
struct ParameterRange {
    const char* name;     // the label above the slider
    const char* unitText; // shown beside the number box: "MB", "KB" or nothing
    uint64_t unit;
    uint64_t minimum;
    uint64_t maximum;
    uint64_t step;
    uint64_t defaultValue;
};

// The rows in the window's order, top to bottom.
enum class BenchmarkParameter : size_t { Repetitions, FileSize, BufferSize, Threads };

inline constexpr std::array<ParameterRange, 4> kParameterRanges = {{
    {"Benchmark repetitions", "", 1, 2, 10, 1, 5},
    {"Benchmark file size", "MB", 1048576, 64, 1024, 64, 512},
    {"Buffer size", "KB", 1024, 1024, 16384, 512, 1024},
    {"Number of threads", "", 1, 1, 32, 1, 1},
}};

constexpr const ParameterRange& ParameterRangeOf(BenchmarkParameter parameter) {
    return kParameterRanges[static_cast<size_t>(parameter)];
}

// The default as the request holds it: the slider's default times its unit.
constexpr uint64_t DefaultRequestValue(BenchmarkParameter parameter) {
    return ParameterRangeOf(parameter).defaultValue * ParameterRangeOf(parameter).unit;
}
