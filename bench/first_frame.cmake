# bench_first_frame: starts a program and times its first picture on the X screen, for
# bench/first-frame.sh (start to the first drawn interface, as a person sees it).
add_executable(bench_first_frame ${CMAKE_CURRENT_LIST_DIR}/first_frame.cpp)
pkg_check_modules(VT_XEXT REQUIRED IMPORTED_TARGET xext)
target_link_libraries(bench_first_frame PRIVATE PkgConfig::VT_X11 PkgConfig::VT_XEXT)
