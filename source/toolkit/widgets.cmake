# The built-in widgets beyond Window and Button are added to vt_toolkit here.
if(TARGET vt_toolkit)
  target_sources(vt_toolkit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/widgets_registry.cpp)
endif()
