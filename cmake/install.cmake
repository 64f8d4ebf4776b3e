# What `cmake --install` puts on a system: the program and its TLS and SSH
# module (in WIREBAR_MODULE_DIR, set at the top), its manual page, the service
# template and its user, the documentation with WIREBAR.DOC (the usage text
# sends the reader there) and the examples.

find_program(WIREBAR_GZIP gzip REQUIRED)
find_program(WIREBAR_GROFF groff REQUIRED)

set(man_source ${CMAKE_SOURCE_DIR}/doc/wirebar.1)
set(man_page ${CMAKE_BINARY_DIR}/doc/wirebar.1.gz)
set(doc_text ${CMAKE_BINARY_DIR}/doc/WIREBAR.DOC)
set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.Debian.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)

# -n keeps the time out of the archive, so the same source gives the same bytes.
add_custom_command(OUTPUT ${man_page}
  COMMAND ${WIREBAR_GZIP} -9nc ${man_source} > ${man_page}
  DEPENDS ${man_source} VERBATIM)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${WIREBAR_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog.Debian VERBATIM)
# The manual as plain text of 78 columns, without the overstrikes of bold.
add_custom_command(OUTPUT ${doc_text}
  COMMAND ${WIREBAR_GROFF} -man -Tascii -rLL=78n -rcR=1 -P-cbou ${man_source} > ${doc_text}
  DEPENDS ${man_source} VERBATIM)
add_custom_target(wirebar_documents ALL DEPENDS ${man_page} ${doc_text} ${changelog})

# systemd reads units from lib/systemd/system under /usr and /usr/local.
set(WIREBAR_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the wirebar@.service template is installed, under the prefix unless absolute")

install(TARGETS wirebar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A module is read, never run: no execute bit (as Debian installs them).
install(TARGETS wirebar_secure LIBRARY DESTINATION ${WIREBAR_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The unit names the program by its full path, which is known only when it is
# installed: /usr/bin for the package, /usr/local/bin (or under --prefix) for
# `cmake --install`.  So the template is filled in then, from that install's
# prefix, in a folder of its own per program path.
set(unit_bindir "${CMAKE_INSTALL_BINDIR}")
set(unit_dir "${WIREBAR_SYSTEMD_UNIT_DIR}")
foreach(path unit_bindir unit_dir)
  if(NOT IS_ABSOLUTE "${${path}}")
    set(${path} "\${CMAKE_INSTALL_PREFIX}/${${path}}")
  endif()
endforeach()
install(CODE "
  set(CMAKE_INSTALL_FULL_BINDIR \"${unit_bindir}\")
  string(MD5 wirebar_unit_key \"\${CMAKE_INSTALL_FULL_BINDIR}\")
  set(wirebar_unit \"${CMAKE_BINARY_DIR}/packaging/\${wirebar_unit_key}/wirebar@.service\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/wirebar@.service.in\" \"\${wirebar_unit}\" @ONLY)
  file(INSTALL DESTINATION \"${unit_dir}\" TYPE FILE FILES \"\${wirebar_unit}\")
")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/wirebar.sysusers
        DESTINATION lib/sysusers.d RENAME wirebar.conf)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${doc_text} ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/examples/ ${CMAKE_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
