# Upload tests: a real HTTPS server on 127.0.0.1 (upload_https_server.py) with a certificate made at test time.
function(vt_upload_test_defaults name)
  target_compile_definitions(${name} PRIVATE
    UPLOAD_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    UPLOAD_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VELTRIM_RESULTS_HOST_DEFAULT="${VELTRIM_RESULTS_HOST}")
endfunction()

if(TARGET vt_http)
  vt_add_gtest(upload_http_post_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_http_post_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/upload_results_server_test.cpp
    LIBS vt_http
    TIMEOUT 60)
  vt_upload_test_defaults(upload_http_post_test)
endif()

if(TARGET vt_file_dialogs AND TARGET vt_main_thread)
  vt_add_gtest(upload_file_dialogs_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_file_dialogs_test.cpp
    LIBS vt_file_dialogs vt_main_thread
    TIMEOUT 60)
  vt_upload_test_defaults(upload_file_dialogs_test)
endif()

if(TARGET vt_upload AND TARGET vt_theme)
  vt_add_gtest(upload_results_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_results_test.cpp
    LIBS vt_upload vt_http vt_benchmark vt_disks vt_theme vt_common
    TIMEOUT 90)
  vt_upload_test_defaults(upload_results_test)
endif()
