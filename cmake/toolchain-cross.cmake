# Cross-building for a Debian-based board with Debian's cross compiler and the
# board's own libraries installed beside the machine's (multiarch: ARCH
# packages put them in /usr/lib/TRIPLET). Included by toolchain-ARCH.cmake,
# which sets DOORKIT_CROSS_TRIPLET, DOORKIT_CROSS_QEMU, the processor and
# DOORKIT_DEB_ARCH (the Debian architecture of the package).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${DOORKIT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DOORKIT_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DOORKIT_CROSS_TRIPLET})

# Programs are the machine's; libraries, headers and CMake packages the
# board's, which the multiarch directory holds (the machine's own are in
# another TRIPLET directory, which the cross compiler does not search).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the board's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${DOORKIT_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# ctest and GoogleTest's discovery run the board's programs under qemu-user.
if(EXISTS /usr/bin/${DOORKIT_CROSS_QEMU}-static)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${DOORKIT_CROSS_QEMU}-static)
elseif(EXISTS /usr/bin/${DOORKIT_CROSS_QEMU})
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${DOORKIT_CROSS_QEMU})
endif()
