vt_add_gtest(toolkit_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/core_input_test.cpp
  LIBS vt_toolkit vt_test_gui_driver vt_test_recording_nvg)
