# Results upload: HTTPS POST (vt_http), the results document and its upload (vt_upload), and the save and
# open panels (vt_file_dialogs).

set(VELTRIM_RESULTS_HOST "results.veltrim.invalid" CACHE STRING
    "Host (and optional :port) of the results server; the environment variable VELTRIM_RESULTS_HOST overrides it. The default never resolves, so nothing is uploaded.")
set(VELTRIM_RESULTS_CA_BUNDLE "" CACHE STRING
    "Optional PEM bundle of certificate authorities for the results server (environment: VELTRIM_RESULTS_CA_BUNDLE); empty uses the system's store.")

pkg_check_modules(VT_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(vt_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_post.cpp
  ${CMAKE_CURRENT_LIST_DIR}/results_server.cpp)
target_include_directories(vt_http PUBLIC ${CMAKE_SOURCE_DIR}/source)
target_link_libraries(vt_http PRIVATE PkgConfig::VT_CURL)
target_compile_definitions(vt_http PRIVATE
  VELTRIM_RESULTS_HOST_DEFAULT="${VELTRIM_RESULTS_HOST}"
  VELTRIM_RESULTS_CA_BUNDLE_DEFAULT="${VELTRIM_RESULTS_CA_BUNDLE}")

# The save and open panels run on the main thread through the window layer's task queue when the build
# has it; tests can hand them over themselves.
add_library(vt_file_dialogs STATIC ${CMAKE_CURRENT_LIST_DIR}/file_dialogs.cpp)
target_include_directories(vt_file_dialogs PUBLIC ${CMAKE_SOURCE_DIR}/source)
target_link_libraries(vt_file_dialogs PUBLIC Threads::Threads PRIVATE vt_exec)
if(TARGET vt_main_thread)
  target_link_libraries(vt_file_dialogs PUBLIC vt_main_thread)
  target_compile_definitions(vt_file_dialogs PRIVATE VELTRIM_HAVE_MAIN_THREAD_QUEUE=1)
endif()

# The results document and its upload. It needs the engine, the disks and system information, the
# identity texts and the theme; the theme's target is made later in the configure run (source/toolkit),
# so it is linked at the end of the top-level directory.
if(TARGET vt_benchmark AND TARGET vt_disks AND TARGET vt_common)
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(vt_upload STATIC ${CMAKE_CURRENT_LIST_DIR}/results_upload.cpp)
  target_include_directories(vt_upload PUBLIC ${CMAKE_SOURCE_DIR}/source)
  target_link_libraries(vt_upload PUBLIC vt_benchmark vt_disks vt_common vt_http nlohmann_json::nlohmann_json)

  function(vt_upload_link_theme)
    if(TARGET vt_theme)
      target_link_libraries(vt_upload PUBLIC vt_theme)
    else()
      message(WARNING "vt_upload: no vt_theme target; the results upload cannot be linked")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vt_upload_link_theme)
endif()
