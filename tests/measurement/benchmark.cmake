# The benchmark engine's tests: real files under $VELTRIM_BINARY_DIR/test-tmp, stand-in files for exact
# failures. Tests that move real data through the disk share the "disk" lock.
vt_add_gtest(benchmark_file_test SOURCES benchmark_file_test.cpp LIBS vt_benchmark RESOURCE_LOCK disk)
vt_add_gtest(benchmark_passes_test SOURCES benchmark_passes_test.cpp LIBS vt_benchmark RESOURCE_LOCK disk)
vt_add_gtest(benchmark_run_test SOURCES benchmark_run_test.cpp LIBS vt_benchmark RESOURCE_LOCK disk)
vt_add_gtest(benchmark_enospc_test SOURCES benchmark_enospc_test.cpp LIBS vt_benchmark RESOURCE_LOCK disk)
