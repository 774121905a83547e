# 32-bit ARM boards with hardware floating point, ARMv7 and later (the
# Raspberry Pi 2 and later with a 32-bit system; Debian's armhf code does not
# run on the ARMv6 of the first Pi and the Pi Zero):
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DOORKIT_CROSS_TRIPLET arm-linux-gnueabihf)
set(DOORKIT_CROSS_QEMU qemu-arm)
set(DOORKIT_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
