# <build>/Resources, the program's resources directory: links to Debian's fonts and smartctl, the
# project's own images and settings, the temp/ folder for screenshots, and dependencies.txt, the list of
# linked files with the package each comes from (the program names the package of a missing one).
#
# Included from the top CMakeLists.txt it adds the target veltrim_resources, built by every build, which
# runs this file as a script: so `cmake --build` alone lays the directory out again when it was removed
# or a package was installed after the configuration.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_custom_target(veltrim_resources ALL
    COMMAND ${CMAKE_COMMAND} -DVELTRIM_RESOURCES_DIR=${VELTRIM_RESOURCES_DIR}
            -DVELTRIM_SOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Laying out ${VELTRIM_RESOURCES_DIR}"
    VERBATIM)
  return()
endif()

set(_res ${VELTRIM_RESOURCES_DIR})
file(MAKE_DIRECTORY ${_res}/assets/fonts ${_res}/assets/tools ${_res}/assets/images
     ${_res}/assets/config ${_res}/temp)

set(_listing "")
# veltrim_link_resource(<target> <path in Resources> <Debian package> <what goes without it>)
function(veltrim_link_resource target path package without)
  if(NOT EXISTS ${target})
    message(WARNING "${target} is missing: install the package ${package} (scripts/install-deps.sh)")
  endif()
  # A link that already points at the target stays, so an unchanged tree is left untouched.
  if(IS_SYMLINK ${_res}/${path})
    file(READ_SYMLINK ${_res}/${path} _old)
  else()
    set(_old "")
  endif()
  if(NOT _old STREQUAL target)
    file(REMOVE ${_res}/${path})
    file(CREATE_LINK ${target} ${_res}/${path} SYMBOLIC)
  endif()
  set(_listing "${_listing}${path}\t${package}\t${without}\n" PARENT_SCOPE)
endfunction()

set(_roboto /usr/share/fonts/truetype/roboto/unhinted)
set(_text "text in this font is not drawn")
veltrim_link_resource(/usr/share/fonts/truetype/fonts-entypo/entypo.ttf assets/fonts/entypo.ttf
                      fonts-entypo "the interface's icons are not drawn")
veltrim_link_resource(${_roboto}/RobotoTTF/Roboto-Regular.ttf assets/fonts/roboto-regular.ttf
                      fonts-roboto-unhinted "${_text}")
veltrim_link_resource(${_roboto}/RobotoTTF/Roboto-Bold.ttf assets/fonts/roboto-bold.ttf
                      fonts-roboto-unhinted "${_text}")
veltrim_link_resource(${_roboto}/RobotoCondensed-Bold.ttf assets/fonts/neogram.ttf
                      fonts-roboto-unhinted "${_text}")
# Icon code points Entypo lacks come from this fallback font.
veltrim_link_resource(/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf assets/fonts/symbols.ttf
                      fonts-symbola "a few icons are not drawn")
veltrim_link_resource(/usr/sbin/smartctl assets/tools/smartctl
                      smartmontools "disks show no SMART status")
file(WRITE ${_res}/dependencies.txt.new "${_listing}")
file(COPY_FILE ${_res}/dependencies.txt.new ${_res}/dependencies.txt ONLY_IF_DIFFERENT)
file(REMOVE ${_res}/dependencies.txt.new)

# The project's own images and settings are copied in (they are committed under assets/).
file(GLOB _own_assets RELATIVE ${VELTRIM_SOURCE_DIR}/assets
     ${VELTRIM_SOURCE_DIR}/assets/images/* ${VELTRIM_SOURCE_DIR}/assets/config/*)
foreach(_a IN LISTS _own_assets)
  file(COPY_FILE ${VELTRIM_SOURCE_DIR}/assets/${_a} ${_res}/assets/${_a} ONLY_IF_DIFFERENT)
endforeach()
