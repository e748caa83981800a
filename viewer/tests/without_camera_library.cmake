# duoscope beside the null plug-in must load and bind without the camera
# library: a copy of the program with the null build beside it is resolved
# by the dynamic loader (ldd -r: every library and every symbol), and
# libLensbox.so must not be among what it loads.
#   -DDUOSCOPE=<program> -DHOPPER=<null build of libhopper.so> -DWORK=<folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DUOSCOPE} ${HOPPER} DESTINATION ${WORK})
get_filename_component(program ${DUOSCOPE} NAME)
get_filename_component(plugin ${HOPPER} NAME)
execute_process(COMMAND ldd -r ${WORK}/${program}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(out "${out}${err}")
if(NOT rc EQUAL 0 OR out MATCHES "not found|undefined symbol")
  message(FATAL_ERROR "duoscope does not load beside the null plug-in:\n${out}")
endif()
if(NOT out MATCHES "${WORK}/${plugin}")
  message(FATAL_ERROR "duoscope did not pick the plug-in beside it:\n${out}")
endif()
if(out MATCHES "libLensbox")
  message(FATAL_ERROR "duoscope loads the camera library:\n${out}")
endif()
