vt_add_gtest(toolkit_widgets_logic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_logic_test.cpp
  LIBS vt_widget_logic)

vt_add_gtest(toolkit_widgets_drawing_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/widgets_text_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/widgets_drawing_test.cpp
  LIBS vt_toolkit vt_test_gui_driver vt_test_recording_nvg)

# Pixels of the graph widget through the rendering layer on OpenGL (EGL surfaceless, no display needed).
vt_add_gtest(toolkit_widgets_pixel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_pixels_test.cpp
  LIBS vt_toolkit vt_test_gl_pixels
  LABELS gl)
