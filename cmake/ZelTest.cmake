# How the build is laid out (the top CMakeLists.txt adds the folders in
# dependency order; nothing is found by globbing or left out when missing):
#   a library   add_library(<name> <explicit sources>) in its folder, with
#               target_include_directories and target_link_libraries naming
#               what it offers and what it uses; a new folder gets its own
#               add_subdirectory in its parent, after the folders it uses.
#   a test      zel_add_test(...) below, in the module's tests/ folder (added
#               by the module's CMakeLists.txt with add_subdirectory(tests)).
#   a benchmark one folder under bench/ (listed in bench/CMakeLists.txt) with
#               add_executable + target_link_libraries(... benchmark::benchmark).
#   a plug-in   zel_use_hopper (cmake/ZelHopper.cmake) picks the grabber build
#               a program or test loads.
#
# zel_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [INCLUDES dir ...]
#              [GUI] [LABELS ...])
# A GoogleTest executable registered with CTest; INCLUDES are folders of
# private headers the test looks into (a library's own source folder).
# Tests are listed when ctest runs (not at build time), so GUI tests need a
# display only then. GUI marks tests that need an X display (Xvfb in CI).
function(zel_add_test)
  cmake_parse_arguments(T "GUI" "NAME" "SOURCES;LIBS;INCLUDES;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zel_test_support GTest::gtest GTest::gtest_main
    GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${ZEL_INCLUDE_DIR} ${T_INCLUDES})
  # GoogleTest's headers are most of a test source's compile time: compiled
  # once, in the test support library.
  target_precompile_headers(${T_NAME} REUSE_FROM zel_test_support)
  set_target_properties(${T_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  set(labels ${T_LABELS})
  set(lock "")
  if(T_GUI)
    list(APPEND labels gui)
    # One X server serves every GUI test of a run, and a test that reads
    # pixels back from the screen sees whatever window lies on top, including
    # the windows of any other test that shows one: GUI tests take turns, the
    # rest run beside them.
    set(lock RESOURCE_LOCK xdisplay)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
