vt_add_gtest(toolkit_widgets_logic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_logic_test.cpp
  LIBS vt_widget_logic)
