# The two builds of the grabber plug-in and how programs pick one.
#
# zel_hopper_library(<target> <folder> <sources>...)
#   One build of libhopper.so (same SONAME and exports in every build) in
#   build/plugins/<folder>. grabber/null and grabber/hlm declare theirs.
#
# zel_use_hopper(<target> null|1394|default)
#   Links <target> against one build of hopper and makes it load that build:
#     default  a program loads the build beside it (RUNPATH $ORIGIN, the copy
#              in build/bin, chosen by ZEL_HOPPER_BESIDE); a library in
#              build/lib looks beside the programs ($ORIGIN/../bin).
#     null, 1394  the build's own folder comes first in RUNPATH, whatever
#              sits beside the binary (tests choose their build this way).
#   The NEEDED entry is kept even when no hopper symbol is referenced
#   directly, so a test executable that links bindle still picks the build
#   for it.
set(ZEL_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)

function(zel_hopper_library target folder)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME hopper
    LIBRARY_OUTPUT_DIRECTORY ${ZEL_PLUGIN_DIR}/${folder}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PUBLIC hopper_interface zel)
endfunction()

function(zel_use_hopper target build)
  if(build STREQUAL "default")
    set(link hopper_${ZEL_HOPPER_BESIDE})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(first "$ORIGIN")
    else()
      set(first "$ORIGIN/../bin")
    endif()
    add_dependencies(${target} hopper_default)
  elseif(build STREQUAL "null" OR build STREQUAL "1394")
    set(link hopper_${build})
    set(first "${ZEL_PLUGIN_DIR}/${build}")
  else()
    message(FATAL_ERROR "zel_use_hopper: build must be null, 1394 or default, not '${build}'")
  endif()
  target_link_libraries(${target} PRIVATE "-Wl,--no-as-needed" ${link})
  get_target_property(rpath ${target} BUILD_RPATH)
  if(NOT rpath)
    set(rpath "")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_RPATH "${first};${rpath}")
  target_link_options(${target} PRIVATE "-Wl,--enable-new-dtags")
endfunction()
