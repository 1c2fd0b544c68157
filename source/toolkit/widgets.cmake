# The built-in widgets beyond Window and Button are added to vt_toolkit here.

# Their drawing-free logic (typed text, UTF-8 boundaries, slider stepping, number and graph formatting,
# graph geometry) is a library of its own, so that it is testable without a drawing context.
add_library(vt_widget_logic STATIC
${CMAKE_CURRENT_LIST_DIR}/text_input.cpp
${CMAKE_CURRENT_LIST_DIR}/edit_box_logic.cpp
${CMAKE_CURRENT_LIST_DIR}/widget_slider_logic.cpp
${CMAKE_CURRENT_LIST_DIR}/graph_geometry.cpp)
vt_folder_include(vt_widget_logic ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_widget_logic PUBLIC vt_common vt_nanovg_core)

target_sources(vt_toolkit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/widget_label.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_theme_colors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_edit_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_edit_box_num.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_search_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_slider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_check_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_drop_down.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_text_view_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_text_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_scroll_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_graph_view.cpp)
target_link_libraries(vt_toolkit PUBLIC vt_widget_logic)
