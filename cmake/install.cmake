# Installing the door library for door authors: the public headers, the
# static libraries door and doorplatform, and the CMake package "doorkit".
# A door author's project then needs only
#   find_package(doorkit REQUIRED)
#   target_link_libraries(mydoor PRIVATE doorkit::door)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DOORKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/doorkit)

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

# doorconsole watches every door built on the library that runs without a
# terminal of its own, so it goes wherever the library goes.
install(TARGETS doorconsole RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Only the public headers: the platform's internal contracts and the scripted
# platform stay behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/door/
        DESTINATION include/door
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/platform/platform.h
        DESTINATION include/platform)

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
