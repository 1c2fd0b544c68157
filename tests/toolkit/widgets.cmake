vt_add_gtest(toolkit_widgets_logic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_logic_test.cpp
  LIBS vt_widget_logic)

if(TARGET vt_toolkit)
  vt_add_gtest(toolkit_widgets_drawing_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/widgets_test_env.cpp
      ${CMAKE_CURRENT_LIST_DIR}/widgets_text_view_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/widgets_drawing_test.cpp
    LIBS vt_toolkit vt_test_gui_driver vt_test_recording_nvg)
  target_compile_definitions(toolkit_widgets_drawing_tests PRIVATE
    VT_BUILD_RESOURCES_DIR="${VELTRIM_RESOURCES_DIR}")
endif()
