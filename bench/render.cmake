# Frame bench of the rendering path (nanovg, backend, layer, OpenGL on EGL surfaceless):
#   <build>/bin/render_frame_bench [--frames N]
#   LP_NUM_THREADS=2 taskset -c 0,1 <build>/bin/render_frame_bench
add_executable(render_frame_bench ${CMAKE_CURRENT_LIST_DIR}/render_frame_bench.cpp)
target_link_libraries(render_frame_bench PRIVATE vt_nanovg_bgfx Threads::Threads)
