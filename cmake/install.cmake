# What `cmake --install` puts on a system: the program and its TLS and SSH
# module (in WIREBAR_MODULE_DIR, set at the top), its manual page, the service
# template and its user, the documentation with WIREBAR.DOC (the usage text
# sends the reader there), the examples, and in /etc/wirebar the sysop's
# example env file, settings file and ignore list.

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
# The sysop's own files, in /etc/wirebar for an install to /usr
# (the package) and under the prefix's etc otherwise (/usr/local/etc/wirebar),
# as GNUInstallDirs places them: an example env file, the settings file it
# names and the ignore list that one names, to be edited in place.  A file
# already there is the sysop's and is kept; the package marks them as
# conffiles, so an upgrade never writes over a change either.  The examples
# name /etc/wirebar; an install elsewhere names its own folder in them, and
# the unit reads its env files from there.
set(WIREBAR_CONFIG_FILES bayside.env bayside.ini bayside.dontshow)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR CMAKE_INSTALL_PREFIX STREQUAL \"/\")
    set(wirebar_config_dir /etc/wirebar)
  else()
    set(wirebar_config_dir \"\${CMAKE_INSTALL_PREFIX}/etc/wirebar\")
  endif()
  foreach(name ${WIREBAR_CONFIG_FILES})
    if(EXISTS \"\$ENV{DESTDIR}\${wirebar_config_dir}/\${name}\")
      message(STATUS \"Kept: \$ENV{DESTDIR}\${wirebar_config_dir}/\${name}\")
      continue()
    endif()
    file(READ \"${CMAKE_SOURCE_DIR}/packaging/examples/\${name}\" text)
    string(REPLACE /etc/wirebar/ \"\${wirebar_config_dir}/\" text \"\${text}\")
    set(made \"${CMAKE_BINARY_DIR}/packaging/etc/\${name}\")
    file(WRITE \"\${made}\" \"\${text}\")
    file(INSTALL DESTINATION \"\${wirebar_config_dir}\" TYPE FILE FILES \"\${made}\")
  endforeach()
")
# The unit names the program by its full path, which is known only when it is
# installed: /usr/bin for the package, /usr/local/bin (or under --prefix) for
# `cmake --install`.  So the template is filled in then, from that install's
# prefix, in a folder of its own per program path (and env file folder).
set(unit_bindir "${CMAKE_INSTALL_BINDIR}")
set(unit_dir "${WIREBAR_SYSTEMD_UNIT_DIR}")
foreach(path unit_bindir unit_dir)
  if(NOT IS_ABSOLUTE "${${path}}")
    set(${path} "\${CMAKE_INSTALL_PREFIX}/${${path}}")
  endif()
endforeach()
install(CODE "
  set(CMAKE_INSTALL_FULL_BINDIR \"${unit_bindir}\")
  string(MD5 wirebar_unit_key \"\${CMAKE_INSTALL_FULL_BINDIR} \${wirebar_config_dir}\")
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
