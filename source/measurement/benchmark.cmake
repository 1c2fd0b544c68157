# The benchmark engine: records, the uncached test file, the write and read passes, the run.
add_library(vt_benchmark STATIC
  benchmark_file.cpp
  benchmark_records.cpp
  benchmark_run.cpp
  write_read_passes.cpp)
target_include_directories(vt_benchmark PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_link_libraries(vt_benchmark PUBLIC Threads::Threads)
