# Lays out <build>/Resources: the program's resources directory (assets with links to
# Debian's fonts and smartctl, plus the temp/ folder for screenshots).
set(_res ${VELTRIM_RESOURCES_DIR})
file(MAKE_DIRECTORY ${_res}/assets/fonts ${_res}/assets/tools ${_res}/assets/images
     ${_res}/assets/config ${_res}/temp)

function(veltrim_link_resource target link)
  if(NOT EXISTS ${target})
    message(WARNING "resource ${target} is missing (run scripts/install-deps.sh)")
  endif()
  file(REMOVE ${link})
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

set(_roboto /usr/share/fonts/truetype/roboto/unhinted)
veltrim_link_resource(/usr/share/fonts/truetype/fonts-entypo/entypo.ttf ${_res}/assets/fonts/entypo.ttf)
veltrim_link_resource(${_roboto}/RobotoTTF/Roboto-Regular.ttf ${_res}/assets/fonts/roboto-regular.ttf)
veltrim_link_resource(${_roboto}/RobotoTTF/Roboto-Bold.ttf ${_res}/assets/fonts/roboto-bold.ttf)
veltrim_link_resource(${_roboto}/RobotoCondensed-Bold.ttf ${_res}/assets/fonts/neogram.ttf)
# Icon code points Entypo lacks come from this fallback font.
veltrim_link_resource(/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf ${_res}/assets/fonts/symbols.ttf)
veltrim_link_resource(/usr/sbin/smartctl ${_res}/assets/tools/smartctl)

# The project's own images and settings are copied in (they are committed under assets/).
file(GLOB _own_assets RELATIVE ${CMAKE_SOURCE_DIR}/assets CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/assets/images/* ${CMAKE_SOURCE_DIR}/assets/config/*)
foreach(_a IN LISTS _own_assets)
  configure_file(${CMAKE_SOURCE_DIR}/assets/${_a} ${_res}/assets/${_a} COPYONLY)
endforeach()
