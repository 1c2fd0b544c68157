// The benchmark engine: records, test file, passes and the run.
#pragma once

#include "benchmark/benchmark_file.h"
#include "benchmark/benchmark_interface.h"
#include "benchmark/benchmark_records.h"
#include "benchmark/benchmark_run.h"
#include "benchmark/test_folder_check.h"
#include "benchmark/write_read_passes.h"
