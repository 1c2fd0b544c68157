// The parameter table: every default and every end of a range is a value the slider can stand on, so
// the request's start values, the window's first showing and its Defaults button agree.
#include "benchmark/parameter_ranges.h"

#include <gtest/gtest.h>

#include "benchmark/benchmark_records.h"

namespace {

TEST(ParameterRanges, DefaultsAndEndsLieOnTheSlidersSteps) {
    for (const ParameterRange& range : kParameterRanges) {
        SCOPED_TRACE(range.name);
        ASSERT_GT(range.step, 0u);
        EXPECT_LT(range.minimum, range.maximum);
        EXPECT_GE(range.defaultValue, range.minimum);
        EXPECT_LE(range.defaultValue, range.maximum);
        EXPECT_EQ((range.defaultValue - range.minimum) % range.step, 0u);
        EXPECT_EQ((range.maximum - range.minimum) % range.step, 0u);
        EXPECT_GT(range.unit, 0u);
    }
}

TEST(ParameterRanges, TheRequestStartsAtTheDefaultsInBytes) {
    BenchmarkParameters request;
    const struct {
        BenchmarkParameter parameter;
        uint64_t expected;
    } cases[] = {
        {BenchmarkParameter::Repetitions, 5},
        {BenchmarkParameter::FileSize, 512u << 20},
        {BenchmarkParameter::BufferSize, 1024u << 10},
        {BenchmarkParameter::Threads, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestField(request, c.parameter), c.expected) << ParameterRangeOf(c.parameter).name;
    }
}

} // namespace
