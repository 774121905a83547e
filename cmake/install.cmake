# The whole install: the two programs, the door library for door authors (the
# public headers, the static libraries door and doorplatform, the CMake
# package "doorkit" and the pkg-config file doorkit.pc), the man pages, and
# under share/doc/doorkit the sample installation, the systemd units and the
# example door. A door author's project then needs only
#   find_package(doorkit REQUIRED)
#   target_link_libraries(mydoor PRIVATE doorkit::door)
# or, without CMake, `pkg-config --cflags --libs doorkit`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DOORKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/doorkit)
set(DOORKIT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/doorkit)

# In this tree the door library names no platform, because the tests link the
# scripted one in its place. An installed door is meant for real doors, so it
# brings the POSIX platform (and through it ncursesw) along.
set_property(TARGET door APPEND PROPERTY INTERFACE_LINK_LIBRARIES "$<INSTALL_INTERFACE:doorkit::platform>")
set_property(TARGET door APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)
set_target_properties(door PROPERTIES EXPORT_NAME door)
set_target_properties(doorplatform PROPERTIES EXPORT_NAME platform)

install(TARGETS door doorplatform
        EXPORT doorkitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The bulletin door, and doorconsole, which watches every door built on the
# library that runs without a terminal of its own.
install(TARGETS bulletin doorconsole RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Only the public headers: the platform's internal contracts and the scripted
# platform stay behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/door/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/door
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/platform/platform.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform)

install(EXPORT doorkitTargets
        NAMESPACE doorkit::
        DESTINATION ${DOORKIT_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/doorkitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/doorkitConfig.cmake
                              INSTALL_DESTINATION ${DOORKIT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/doorkitConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/doorkitConfig.cmake ${PROJECT_BINARY_DIR}/doorkitConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/ncursesw.cmake ${CMAKE_CURRENT_LIST_DIR}/libtelnet.cmake
        DESTINATION ${DOORKIT_CMAKE_DIR})

# pkg-config: the prefix is found from where the file lies, so the tree may
# be moved (a package unpacked with dpkg-deb -x, a staged install). The
# static libraries need ncursesw and, with the telnet line, libtelnet; a
# fully static link also needs zlib, which libtelnet's own file leaves out.
# libtelnet is named as a library, not as a required package: pkg-config
# puts Libs.private before the required packages' libraries and keeps only
# the last of two equal flags, so zlib could not come after libtelnet, and a
# static link takes them in order. zlib is not a required package either: a
# machine without its pkg-config file could then build no door at all.
file(RELATIVE_PATH DOORKIT_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" DOORKIT_PC_UP "${DOORKIT_PC_UP}")
set(DOORKIT_PC_REQUIRES ncursesw)
set(DOORKIT_PC_LIBS "")
set(DOORKIT_PC_LIBS_PRIVATE "")
if(DOORKIT_LIBTELNET_FOUND)
  foreach(dir IN LISTS DOORKIT_LIBTELNET_LIBRARY_DIRS)
    if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
      string(APPEND DOORKIT_PC_LIBS " -L${dir}")
    endif()
  endforeach()
  string(APPEND DOORKIT_PC_LIBS " -ltelnet")
  set(DOORKIT_PC_LIBS_PRIVATE -lz)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/doorkit.pc.in ${PROJECT_BINARY_DIR}/doorkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doorkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages, gzipped as Debian keeps them (-n: no name or time stamp, so the
# same source gives the same bytes).
find_program(DOORKIT_GZIP gzip)
foreach(page bulletin.1 doorconsole.1 doorkit.5)
  string(REGEX REPLACE ".*\\." "" section ${page})
  if(DOORKIT_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND ${DOORKIT_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
                       DEPENDS ${PROJECT_SOURCE_DIR}/man/${page})
    list(APPEND DOORKIT_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
if(DOORKIT_MAN_PAGES)
  add_custom_target(manpages ALL DEPENDS ${DOORKIT_MAN_PAGES})
endif()

# Documentation and examples. The systemd units name the installed door.
# The guides keep the tree's layout (README.md, docs/, examples/), so their
# links to each other work installed as they do in the source tree.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${DOORKIT_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/sysop-guide.md ${PROJECT_SOURCE_DIR}/docs/writing-a-door.md
              ${PROJECT_SOURCE_DIR}/docs/lines.md
        DESTINATION ${DOORKIT_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/pictures/caller.png ${PROJECT_SOURCE_DIR}/docs/pictures/operator.png
        DESTINATION ${DOORKIT_DOC_DIR}/docs/pictures)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${DOORKIT_DOC_DIR})
if(DOORKIT_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
                     COMMAND ${DOORKIT_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
  add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${DOORKIT_DOC_DIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/bulletin ${PROJECT_SOURCE_DIR}/examples/oneliner
        DESTINATION ${DOORKIT_DOC_DIR}/examples)
# The units name the door where this install puts it, so they are written
# when installing: `cmake --install --prefix` and the package both choose the
# prefix then.
install(CODE "
  set(_bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${_bindir}\")
    set(_bindir \"\${CMAKE_INSTALL_PREFIX}/\${_bindir}\")
  endif()
  set(_units \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DOORKIT_DOC_DIR}/examples/telnet\")
  foreach(_unit bulletin.socket bulletin@.service)
    file(READ \"${PROJECT_SOURCE_DIR}/examples/telnet/\${_unit}\" _text)
    string(REPLACE \"/usr/local/bin/bulletin\" \"\${_bindir}/bulletin\" _text \"\${_text}\")
    message(STATUS \"Installing: \${_units}/\${_unit}\")
    file(WRITE \"\${_units}/\${_unit}\" \"\${_text}\")
  endforeach()
")

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
