# The program. The window layer is chosen here: the headless one records window operations and
# renders without a window; a platform layer (SDL2) replaces it by naming its target instead.
set(VELTRIM_WINDOW_LAYER vt_entry_sdl)

add_executable(veltrim ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(veltrim PRIVATE vt_app ${VELTRIM_WINDOW_LAYER} vt_entry vt_common vt_bgfx vt_bx
  vt_nanovg_bgfx vt_upload)
