# The Debian package, built by `./kit package` (cpack -G DEB in a build
# configured for /usr). The programs' library dependencies are found from the
# binaries by dpkg-shlibdeps; what a door author needs to build against the
# static libraries is recommended, which apt installs by default.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME doorkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "doorkit maintainers <maintainers@users.noreply.c-seed-bd0d7b65.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door library and the bulletin door")
# The synopsis above, then this text; an empty line parts the paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A door is a program a bulletin board system starts for one caller. This
package holds the bulletin door, which shows a caller one bulletin file in
colour or plain text with paging, and doorconsole, the operator's console of
doors that run without a terminal of their own.

It also holds the door library for writing doors in C++20: the caller's
line (serial port, pty, standard input and output, telnet), the operator's
local screen with its status rows, time and inactivity limits, drop files
and the error log, as static libraries with a CMake package and a
pkg-config file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Cross-built for a board, the package is the board's (the toolchain file
# names its Debian architecture); otherwise the machine's.
if(DOORKIT_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DOORKIT_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++, make, pkg-config, libncurses-dev, libtelnet-dev, zlib1g-dev")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, socat, telnet")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Installed under DESTDIR with the real prefix, so that what the install
# writes (the units' path of the door) names the installed place.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
