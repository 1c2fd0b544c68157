# The theme store: packed colours under a lock, with no drawing dependency, so that the results
# upload can read the theme without the toolkit's drawing.
add_library(vt_theme STATIC ${CMAKE_CURRENT_LIST_DIR}/theme_store.cpp)
vt_folder_include(vt_theme ${CMAKE_CURRENT_LIST_DIR})

# The toolkit core: context, frame cycle, theme, widget calls, the widget-type registry, "Window" and
# "Button". The other built-in widgets are added to this target by widgets.cmake.
add_library(vt_toolkit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_cycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_fit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widget_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_button.cpp)
vt_folder_include(vt_toolkit ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vt_toolkit PUBLIC vt_theme vt_nanovg vt_common)
