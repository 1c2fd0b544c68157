# Disks and volumes: tool runners, property lists, records, discovery, the Linux disk tool, SMART
# report and system information.
if(TARGET vt_disks)
  pkg_check_modules(VT_TEST_PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

  vt_add_gtest(disks_exec_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/disks_exec_test.cpp
    LIBS vt_disks PkgConfig::VT_TEST_PLIST
    TIMEOUT 60)
  vt_add_gtest(disks_records_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/disks_records_test.cpp
    LIBS vt_disks)
  vt_add_gtest(disks_linux_tool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/disks_linux_tool_test.cpp
    LIBS vt_disks)
  vt_add_gtest(disks_smart_report_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/disks_smart_report_test.cpp
    LIBS vt_disks
    TIMEOUT 90)
  vt_add_gtest(disks_system_info_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/disks_system_info_test.cpp
    LIBS vt_disks)
  vt_add_gtest(disks_machine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/disks_machine_test.cpp
    LIBS vt_disks
    TIMEOUT 60)

  foreach(t disks_exec_test disks_records_test disks_linux_tool_test disks_smart_report_test
            disks_system_info_test disks_machine_test)
    target_compile_definitions(${t} PRIVATE
      DISKS_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      DISKS_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
      DISKS_TEST_RESOURCES_DIR="${VELTRIM_RESOURCES_DIR}")
  endforeach()
endif()
