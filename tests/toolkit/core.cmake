vt_add_gtest(toolkit_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/core_input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_theme_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core_draw_test.cpp
  LIBS vt_toolkit vt_test_gui_driver vt_test_recording_nvg)
