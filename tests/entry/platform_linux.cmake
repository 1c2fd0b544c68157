# Tests of the Linux platform layer.
vt_add_gtest(linux_main_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_main_thread_test.cpp
  LIBS vt_main_thread
  TIMEOUT 60)

vt_add_gtest(linux_event_translation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_event_translation_test.cpp
  LIBS vt_entry_linux_input)

vt_add_gtest(linux_mount_watcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_mount_watcher_test.cpp
  LIBS vt_entry_linux_input)

# The probe application: a real program on the window layer. It lands in <build>/bin, beside the
# resources directory it needs.
add_executable(linux_probe_app ${CMAKE_CURRENT_LIST_DIR}/linux_probe_app.cpp)
target_link_libraries(linux_probe_app PRIVATE vt_entry_sdl vt_nanovg_bgfx)

add_library(linux_window_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/linux_window_harness.cpp)
target_link_libraries(linux_window_harness PUBLIC PkgConfig::VT_X11)
target_compile_definitions(linux_window_harness PRIVATE VELTRIM_PROBE_APP="$<TARGET_FILE:linux_probe_app>"
                           VELTRIM_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/support/lsan.supp")

# Each test starts its own Xvfb (-displayfd), so they may run in parallel. Their waits for the probe's
# events may each take up to the harness's hung-test bound (probe::kHung, 60 s) on a busy machine, under
# the sanitizers: the time-out of the harness's tests (300 s) only ends one that hangs. The probe's window is made
# through EGL, whose Mesa driver keeps a block for the process from its first initialisation and loses it
# when the driver is unloaded at EGL's end, with frames that then have no name to suppress: as for every
# test that draws through OpenGL, leak checking is off (label gl); the rest of ASan stays on.
# FrameRateFollowsChange measures the probe's frame rate, the behaviour itself: it runs with no other test
# beside it (its bounds hold with every core busy, not with the suite's window tests starting beside it).
vt_add_gtest(linux_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_window_test.cpp
  LIBS linux_window_harness
  LABELS gl
  TIMEOUT 300
  SERIAL_CASES LinuxWindow.FrameRateFollowsChange)
add_dependencies(linux_window_test linux_probe_app)

# The same probe on SDL's offscreen driver: no X server needed; its window too is made through EGL.
vt_add_gtest(linux_offscreen_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_offscreen_test.cpp
  LIBS linux_window_harness
  LABELS gl
  TIMEOUT 300)
add_dependencies(linux_offscreen_test linux_probe_app)
target_compile_definitions(linux_offscreen_test PRIVATE VELTRIM_PROBE_APP="$<TARGET_FILE:linux_probe_app>")

# The run command without a display (starts its own Xvfb).
# The program run by the script draws through OpenGL (its screenshots must show a drawn frame).
vt_add_gtest(linux_run_script_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_run_script_test.cpp
  LIBS linux_window_harness
  LABELS gl
  TIMEOUT 300)
add_dependencies(linux_run_script_test linux_probe_app)
target_compile_definitions(linux_run_script_test PRIVATE VELTRIM_PROBE_APP="$<TARGET_FILE:linux_probe_app>"
                           VELTRIM_SOURCE_SCRIPTS="${CMAKE_SOURCE_DIR}/scripts")
