# ncursesw, which draws the operator's screen and decodes its keys: the
# imported target doorkit::ncursesw, and DOORKIT_NCURSESW_NAMES, the names of
# its libraries for linking them in statically. pkg-config is used when it is
# there; without it the headers and libraries are looked for directly
# (libncurses-dev ships both, but not pkg-config itself).
# Used by the source tree and by the installed doorkit package alike.
if(TARGET doorkit::ncursesw)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DOORKIT_PC_NCURSESW QUIET ncursesw)
endif()

if(DOORKIT_PC_NCURSESW_FOUND)
  set(_doorkit_ncursesw_libs ${DOORKIT_PC_NCURSESW_LINK_LIBRARIES})
  set(_doorkit_ncursesw_includes ${DOORKIT_PC_NCURSESW_INCLUDE_DIRS})
  set(_doorkit_ncursesw_flags ${DOORKIT_PC_NCURSESW_CFLAGS_OTHER})
  set(DOORKIT_NCURSESW_NAMES ${DOORKIT_PC_NCURSESW_LIBRARIES})
else()
  find_path(DOORKIT_NCURSESW_INCLUDE_DIR curses.h PATH_SUFFIXES ncursesw)
  find_library(DOORKIT_NCURSESW_LIBRARY ncursesw)
  # Terminfo is a library of its own where ncurses was built that way.
  find_library(DOORKIT_TINFO_LIBRARY NAMES tinfow tinfo)
  if(NOT DOORKIT_NCURSESW_INCLUDE_DIR OR NOT DOORKIT_NCURSESW_LIBRARY)
    set(DOORKIT_NCURSESW_FOUND FALSE)
    return()
  endif()
  set(_doorkit_ncursesw_libs ${DOORKIT_NCURSESW_LIBRARY})
  set(DOORKIT_NCURSESW_NAMES ncursesw)
  if(DOORKIT_TINFO_LIBRARY)
    list(APPEND _doorkit_ncursesw_libs ${DOORKIT_TINFO_LIBRARY})
    get_filename_component(_doorkit_tinfo_name ${DOORKIT_TINFO_LIBRARY} NAME_WE)
    string(REGEX REPLACE "^lib" "" _doorkit_tinfo_name ${_doorkit_tinfo_name})
    list(APPEND DOORKIT_NCURSESW_NAMES ${_doorkit_tinfo_name})
  endif()
  set(_doorkit_ncursesw_includes "")
  if(NOT DOORKIT_NCURSESW_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    set(_doorkit_ncursesw_includes ${DOORKIT_NCURSESW_INCLUDE_DIR})
  endif()
  set(_doorkit_ncursesw_flags -D_DEFAULT_SOURCE -D_XOPEN_SOURCE=600)
endif()

add_library(doorkit::ncursesw INTERFACE IMPORTED GLOBAL)
set_target_properties(doorkit::ncursesw PROPERTIES
  INTERFACE_LINK_LIBRARIES "${_doorkit_ncursesw_libs}"
  INTERFACE_INCLUDE_DIRECTORIES "${_doorkit_ncursesw_includes}"
  INTERFACE_COMPILE_OPTIONS "${_doorkit_ncursesw_flags}")
set(DOORKIT_NCURSESW_FOUND TRUE)
