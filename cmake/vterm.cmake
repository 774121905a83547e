# libvterm, the terminal emulator the screen-reading tests and the benchmarks
# read the operator's screen through: the imported target doorkit::vterm and
# DOORKIT_VTERM_FOUND. Through pkg-config when it is there, otherwise found
# directly.
if(TARGET doorkit::vterm)
  return()
endif()
# -DCMAKE_DISABLE_FIND_PACKAGE_vterm=ON builds as if it were not installed.
if(CMAKE_DISABLE_FIND_PACKAGE_vterm)
  set(DOORKIT_VTERM_FOUND FALSE)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DOORKIT_PC_VTERM QUIET vterm)
endif()
if(DOORKIT_PC_VTERM_FOUND)
  set(_doorkit_vterm_libs ${DOORKIT_PC_VTERM_LINK_LIBRARIES})
  set(_doorkit_vterm_includes ${DOORKIT_PC_VTERM_INCLUDE_DIRS})
else()
  find_path(DOORKIT_VTERM_INCLUDE_DIR vterm.h)
  find_library(DOORKIT_VTERM_LIBRARY vterm)
  if(NOT DOORKIT_VTERM_INCLUDE_DIR OR NOT DOORKIT_VTERM_LIBRARY)
    set(DOORKIT_VTERM_FOUND FALSE)
    return()
  endif()
  set(_doorkit_vterm_libs ${DOORKIT_VTERM_LIBRARY})
  set(_doorkit_vterm_includes "")
  if(NOT DOORKIT_VTERM_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    set(_doorkit_vterm_includes ${DOORKIT_VTERM_INCLUDE_DIR})
  endif()
endif()

add_library(doorkit::vterm INTERFACE IMPORTED GLOBAL)
set_target_properties(doorkit::vterm PROPERTIES
  INTERFACE_LINK_LIBRARIES "${_doorkit_vterm_libs}"
  INTERFACE_INCLUDE_DIRECTORIES "${_doorkit_vterm_includes}")
set(DOORKIT_VTERM_FOUND TRUE)
