# zel_isa_sources(<target> <SSE2|AVX2> <source>...)
# Adds sources built for one instruction set. The target itself stays at the
# x86-64 baseline (SSE2); the code of these files may run only after
# zos::IsaRuns (platform/os/cpu_features.h) said yes, so the callers pick
# their build through a function pointer.
function(zel_isa_sources target isa)
  if(isa STREQUAL "AVX2")
    set(flags -mavx2 -mfma -mbmi -mpopcnt)
  elseif(isa STREQUAL "SSE2")
    set(flags -msse2)
  else()
    message(FATAL_ERROR "zel_isa_sources: unknown instruction set ${isa}")
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()
