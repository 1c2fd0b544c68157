# bench_discovery: the time of one disk discovery on this machine.
add_executable(bench_discovery ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp)
target_link_libraries(bench_discovery PRIVATE vt_disks)
