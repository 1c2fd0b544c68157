# Frame bench of the rendering path (nanovg, backend, layer, OpenGL on EGL surfaceless): a synthetic frame,
# and the main window through the toolkit idle (4 disk cards) and during runs of 2,560 and 655,360 blocks.
#   <build>/bin/render_frame_bench [--frames N] [--scene synthetic|idle|running] [--blocks N]
#   LP_NUM_THREADS=2 taskset -c 0,1 <build>/bin/render_frame_bench
add_executable(render_frame_bench ${CMAKE_CURRENT_LIST_DIR}/render_frame_bench.cpp)
# The headless window layer: the bench has no window; the application's frame asks it for the scale.
target_link_libraries(render_frame_bench PRIVATE vt_app vt_entry_headless vt_nanovg_bgfx Threads::Threads)
