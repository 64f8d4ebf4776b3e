# How tests are named: a GoogleTest case is Suite.WhatItShows, both in
# CamelCase (InboxTest.ALongTableIsDeliveredWholeAndInOrder); a test that runs a
# script is <area>.<script>.<case>, lower case, with the script's own case
# name (e2e.link.relay_to_line).

# The unit tests of one subsystem: every *_test.cpp of the calling folder in
# one GoogleTest executable, linked with all of Wirebar's libraries.
#
#   wirebar_unit_tests(<name> [SOURCES extra.cpp ...] [NEEDS target ...])
#
# The shared fixtures of tests/support are linked in (wb_test_support).
# SOURCES adds helper sources that are not tests; NEEDS names programs the
# tests run (the wirebar binary, the stand-ins), so building the tests builds
# them.  The tests see WIREBAR_SOURCE_DIR and WIREBAR_BINARY_DIR.
function(wirebar_unit_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;NEEDS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${WIREBAR_LIBRARIES} wb_test_support GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
                             WIREBAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             WIREBAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(arg_NEEDS)
    add_dependencies(${name} ${arg_NEEDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# One test per case of a Python script that runs the real wirebar binary in
# tmux against a work directory made by the teleconference stand-in:
#
#   wirebar_link_script_tests(<prefix> <script> <label> <timeout> <case> ...
#                             [SKIP_RETURN_CODE code])
#
# Each test is named <prefix>.<case> and runs the script with --case <case>.
# The whole set is left out, with a note, when tmux or python3 is missing.
function(wirebar_link_script_tests prefix script label timeout)
  cmake_parse_arguments(arg "" "SKIP_RETURN_CODE" "" ${ARGN})
  find_program(WIREBAR_TMUX tmux)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT WIREBAR_TMUX OR NOT Python3_Interpreter_FOUND OR NOT TARGET tavsim)
    message(STATUS "${prefix} tests skipped: they need tmux, python3 and tavsim")
    return()
  endif()
  foreach(case IN LISTS arg_UNPARSED_ARGUMENTS)
    add_test(NAME ${prefix}.${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/${script}
                     --wirebar $<TARGET_FILE:wirebar> --tavsim $<TARGET_FILE:tavsim>
                     --case ${case})
    set_tests_properties(${prefix}.${case} PROPERTIES TIMEOUT ${timeout} LABELS ${label})
    if(DEFINED arg_SKIP_RETURN_CODE)
      set_tests_properties(${prefix}.${case} PROPERTIES SKIP_RETURN_CODE ${arg_SKIP_RETURN_CODE})
    endif()
  endforeach()
endfunction()
