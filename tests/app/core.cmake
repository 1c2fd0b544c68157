# Tests of the application object, state, easing, settings and assets.
vt_add_gtest(app_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/easing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/frame_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/discovery_worker_test.cpp
  LIBS vt_app vt_test_recording_nvg)
target_include_directories(app_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The application object on the headless window layer (Noop renderer, recorded window operations).
vt_add_gtest(app_object_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/application_test.cpp
  LIBS vt_app vt_entry_headless vt_test_recording_nvg)
target_include_directories(app_object_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
