# bench_app_frames: the program's own main (source/main.cpp, renamed) with a frame observer, for
# bench/app-frames.sh: start-up time to the first drawn frame and frame gaps during disk discovery.
set_source_files_properties(${CMAKE_SOURCE_DIR}/source/main.cpp PROPERTIES COMPILE_DEFINITIONS main=VeltrimMain)
add_executable(bench_app_frames ${CMAKE_CURRENT_LIST_DIR}/app_frames.cpp ${CMAKE_SOURCE_DIR}/source/main.cpp)
target_link_libraries(bench_app_frames PRIVATE vt_app vt_entry_sdl vt_entry vt_common vt_bgfx vt_bx vt_nanovg_bgfx
  vt_upload Threads::Threads)
# The application thread's frames are timed around its calls of bgfx::frame(bool).
target_link_options(bench_app_frames PRIVATE -Wl,--wrap=_ZN4bgfx5frameEb)
