# 32-bit ARM boards with hardware floating point (the 32-bit Raspberry Pi
# system): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DOORKIT_CROSS_TRIPLET arm-linux-gnueabihf)
set(DOORKIT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
