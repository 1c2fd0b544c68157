# The Linux platform layer: the main-thread task queue, and the SDL2 window layer that runs the main
# loop, translates events, carries out window operations and watches mounts.

# Run work on the main thread (used by the window layer and by the save and open panels).
add_library(vt_main_thread STATIC ${CMAKE_CURRENT_LIST_DIR}/entry_linux_main_thread.cpp)
vt_folder_include(vt_main_thread ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_main_thread PUBLIC vt_bx Threads::Threads)

pkg_check_modules(VT_SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
pkg_check_modules(VT_X11 REQUIRED IMPORTED_TARGET GLOBAL x11)

# SDL event translation and the mount watcher: plain code over SDL's event records and the mount table.
add_library(vt_entry_linux_input STATIC
  ${CMAKE_CURRENT_LIST_DIR}/entry_linux_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_linux_mounts.cpp)
vt_folder_include(vt_entry_linux_input ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_entry_linux_input PUBLIC vt_bx PkgConfig::VT_SDL2)

# The window layer on SDL2's x11 driver; replaces vt_entry_headless.
add_library(vt_entry_sdl STATIC ${CMAKE_CURRENT_LIST_DIR}/entry_linux.cpp)
vt_folder_include(vt_entry_sdl ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_entry_sdl PUBLIC vt_entry vt_entry_linux_input vt_main_thread vt_bgfx
                      PkgConfig::VT_SDL2 PkgConfig::VT_X11)
