# bench_engine: the benchmark engine's passes driven from the command line, for bench/engine-vs-fio.sh.
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine.cpp)
target_link_libraries(bench_engine PRIVATE vt_benchmark)
