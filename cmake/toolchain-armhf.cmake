# 32-bit ARM boards with hardware floating point, ARMv7 and later (the
# Raspberry Pi 2 and later with a 32-bit system; Debian's armhf code does not
# run on the ARMv6 of the first Pi and the Pi Zero):
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DOORKIT_CROSS_TRIPLET arm-linux-gnueabihf)
set(DOORKIT_CROSS_QEMU qemu-arm)
set(DOORKIT_DEB_ARCH armhf)
# Large-file calls: offsets, sizes and directory positions of 64 bits, as a
# 64-bit kernel gives them to a program it runs without the 32-bit
# compatibility layer (qemu-user on a PC does so: ext4's directory positions
# do not fit the 32-bit readdir()), and files over 2 GiB.
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
