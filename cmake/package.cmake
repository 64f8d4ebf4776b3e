# `cpack -G DEB` in the build directory makes wirebar_<version>-1_<arch>.deb
# of what cmake/install.cmake installs; dpkg-shlibdeps finds its
# dependencies from the libraries the program and its TLS and SSH module link
# (GnuTLS and libssh come from the module).
set(CPACK_PACKAGE_NAME wirebar)
set(CPACK_PACKAGE_VENDOR "The Wirebar developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Wirebar Maintainers <maintainers@wirebar.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "link a TAV teleconference to a remote system over one line")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The service unit's reload sends SIGHUP with /bin/kill, which procps ships.
set(CPACK_DEBIAN_PACKAGE_DEPENDS procps)
# logon= runs chat, which Debian ships in ppp; links without a log-on script
# do not need it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ppp)
# The summary above is the description's first line; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "Wirebar takes one node of a TAV teleconference (the multi-node chat of a
BBS) as if it were one more caller, and links it to a teleconference on a
remote system over a serial port, a TCP, telnet, TLS or SSH connection, or
an IRC channel.  It talks to TAV only through the files of TAV's work
directory.  The package holds the program, its manual page and a systemd
service template for running one or more links.")
# The files of /etc/wirebar are the sysop's: dpkg keeps a changed one on
# upgrade (and asks) instead of writing over it.
list(TRANSFORM WIREBAR_CONFIG_FILES PREPEND /etc/wirebar/ OUTPUT_VARIABLE conffiles)
list(JOIN conffiles "\n" conffiles)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${conffiles}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
