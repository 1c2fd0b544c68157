# Tests of the Linux platform layer.
vt_add_gtest(linux_main_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_main_thread_test.cpp
  LIBS vt_main_thread
  TIMEOUT 60)
