# The Linux platform layer: the main-thread task queue, and the SDL2 window layer that runs the main
# loop, translates events, carries out window operations and watches mounts.

# Run work on the main thread (used by the window layer and by the save and open panels).
add_library(vt_main_thread STATIC ${CMAKE_CURRENT_LIST_DIR}/entry_linux_main_thread.cpp)
target_include_directories(vt_main_thread PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vt_main_thread PUBLIC vt_bx Threads::Threads)
