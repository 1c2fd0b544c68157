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
