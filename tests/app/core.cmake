# Tests of the application object, state, easing, settings and assets.
vt_add_gtest(app_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/easing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/frame_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/discovery_worker_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/run_outcome_test.cpp ${CMAKE_CURRENT_LIST_DIR}/volume_checks_test.cpp
  LIBS vt_app vt_test_recording_nvg vt_test_temp_folder vt_test_mounts)
target_include_directories(app_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The application object on the headless window layer (Noop renderer, recorded window operations).
vt_add_gtest(app_object_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/application_test.cpp
  LIBS vt_app vt_entry_headless vt_entry_linux_input vt_test_recording_nvg vt_test_temp_folder vt_test_mounts)
target_include_directories(app_object_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The program itself on a private Xvfb (the window harness of the platform layer's tests).
vt_add_gtest(app_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS linux_window_harness vt_test_mounts
  LABELS gl
  TIMEOUT 360)
add_dependencies(app_program_tests veltrim)
target_compile_definitions(app_program_tests PRIVATE VELTRIM_PROGRAM="$<TARGET_FILE:veltrim>")
target_include_directories(app_program_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/entry)
