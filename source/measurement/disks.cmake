# Disks and volumes: running system tools, property lists, disk and volume records, discovery through
# the Linux disk tool, the SMART report and system information.
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(VT_PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

# Programs started with an argument list and their output read to the end (discovery's tools, file panels).
add_library(vt_exec STATIC ${CMAKE_CURRENT_LIST_DIR}/program_runner.cpp)
target_include_directories(vt_exec PUBLIC ${CMAKE_SOURCE_DIR}/source)

add_library(vt_disks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/exec_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plist_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_disk_tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_disk_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smart_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp)
target_include_directories(vt_disks PUBLIC ${CMAKE_SOURCE_DIR}/source)
target_link_libraries(vt_disks PUBLIC nlohmann_json::nlohmann_json vt_common vt_exec PRIVATE PkgConfig::VT_PLIST)
