# vt_folder_include(<target> <folder>): makes <folder>'s headers includable as "<name>/header.h" by
# <target> and by whatever links it, and by nothing else. Each folder gets an include root of its own
# in the build tree holding one link to it, so a header of a folder the target does not link is not
# found: a wrong-way include fails to build.
function(vt_folder_include target folder)
  get_filename_component(_name ${folder} NAME)
  set(_root ${CMAKE_BINARY_DIR}/include/${_name})
  if(NOT EXISTS ${_root}/${_name})
    file(MAKE_DIRECTORY ${_root})
    file(CREATE_LINK ${folder} ${_root}/${_name} SYMBOLIC)
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${_root})
  else()
    target_include_directories(${target} PUBLIC ${_root})
  endif()
endfunction()
