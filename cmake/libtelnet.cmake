# libtelnet, which the platform speaks telnet through on a line that is a
# telnet socket: the imported target doorkit::libtelnet and
# DOORKIT_LIBTELNET_FOUND. Through pkg-config when it is there, otherwise
# found directly. Used by the source tree and by the installed doorkit package.
if(TARGET doorkit::libtelnet)
  return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(DOORKIT_PC_LIBTELNET QUIET libtelnet)
endif()
if(DOORKIT_PC_LIBTELNET_FOUND)
  set(_doorkit_libtelnet_libs ${DOORKIT_PC_LIBTELNET_LINK_LIBRARIES})
  set(_doorkit_libtelnet_includes ${DOORKIT_PC_LIBTELNET_INCLUDE_DIRS})
  set(DOORKIT_LIBTELNET_LIBRARY_DIRS ${DOORKIT_PC_LIBTELNET_LIBRARY_DIRS})
else()
  find_path(DOORKIT_LIBTELNET_INCLUDE_DIR libtelnet.h)
  find_library(DOORKIT_LIBTELNET_LIBRARY telnet)
  if(NOT DOORKIT_LIBTELNET_INCLUDE_DIR OR NOT DOORKIT_LIBTELNET_LIBRARY)
    set(DOORKIT_LIBTELNET_FOUND FALSE)
    return()
  endif()
  set(_doorkit_libtelnet_libs ${DOORKIT_LIBTELNET_LIBRARY})
  set(_doorkit_libtelnet_includes "")
  if(NOT DOORKIT_LIBTELNET_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    set(_doorkit_libtelnet_includes ${DOORKIT_LIBTELNET_INCLUDE_DIR})
  endif()
  get_filename_component(DOORKIT_LIBTELNET_LIBRARY_DIRS ${DOORKIT_LIBTELNET_LIBRARY} DIRECTORY)
endif()

add_library(doorkit::libtelnet INTERFACE IMPORTED GLOBAL)
set_target_properties(doorkit::libtelnet PROPERTIES
  INTERFACE_LINK_LIBRARIES "${_doorkit_libtelnet_libs}"
  INTERFACE_INCLUDE_DIRECTORIES "${_doorkit_libtelnet_includes}")
set(DOORKIT_LIBTELNET_FOUND TRUE)
