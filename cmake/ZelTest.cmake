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
# Tests are listed when ctest runs (not at build time). GUI marks tests that
# need an X display: each test process of theirs runs on an Xvfb server of
# its own (tests/support/own_x_server.sh), so GUI tests run side by side and
# no test's windows cover what another reads back from the screen. Without
# Xvfb they fall back to the display ctest inherits and take turns on it.
find_program(ZEL_XVFB Xvfb)
get_filename_component(ZEL_OWN_X_SERVER ${CMAKE_CURRENT_LIST_DIR}/../tests/support/own_x_server.sh
  ABSOLUTE)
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
    if(ZEL_XVFB)
      # gtest_discover_tests runs the program through its emulator, both to
      # list the tests and to run each one.
      set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${ZEL_OWN_X_SERVER})
    else()
      # One shared display: a test that reads pixels back sees whatever
      # window lies on top, including another test's.
      set(lock RESOURCE_LOCK xdisplay)
    endif()
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()
