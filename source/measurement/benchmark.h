// The benchmark engine: records, test file, passes and the run.
#pragma once

#include "measurement/benchmark_file.h"
#include "measurement/benchmark_passes.h"
#include "measurement/benchmark_records.h"
#include "measurement/benchmark_run.h"
