# One static library of the program, wb_<name>:
#
#   wirebar_subsystem(<name> [SOURCES file.cpp ...] [EXCLUDE file.cpp ...]
#                     DEPENDS <what it calls> ...)
#
# Without SOURCES it holds every .cpp of the calling folder but the EXCLUDEd
# ones.  DEPENDS names the subsystems it calls (by their short names) and any
# outside library (PkgConfig::...); a subsystem depends only on those below
# it.  Everything includes from src/.  The library is added to the global
# property WIREBAR_LIBRARY_TARGETS, the list of the program's libraries.
function(wirebar_subsystem name)
  cmake_parse_arguments(arg "" "" "SOURCES;EXCLUDE;DEPENDS" ${ARGN})
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS arg_EXCLUDE)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  set(depends)
  foreach(dependency IN LISTS arg_DEPENDS)
    if(dependency MATCHES "::")
      list(APPEND depends ${dependency})
    else()
      list(APPEND depends wb_${dependency})
    endif()
  endforeach()
  add_library(wb_${name} STATIC ${sources})
  target_include_directories(wb_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(wb_${name} PUBLIC ${depends})
  set_property(GLOBAL APPEND PROPERTY WIREBAR_LIBRARY_TARGETS wb_${name})
endfunction()
