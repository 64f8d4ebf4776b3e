# The unit tests of one subsystem: every *_test.cpp of the calling folder in
# one GoogleTest executable, linked with all of Wirebar's libraries.
#
#   wirebar_unit_tests(<name> [SOURCES extra.cpp ...] [NEEDS target ...])
#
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
  target_link_libraries(${name} PRIVATE ${WIREBAR_LIBRARIES} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
                             WIREBAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             WIREBAR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(arg_NEEDS)
    add_dependencies(${name} ${arg_NEEDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
