# 64-bit ARM boards (Raspberry Pi 3 and later with a 64-bit system):
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DOORKIT_CROSS_TRIPLET aarch64-linux-gnu)
set(DOORKIT_CROSS_QEMU qemu-aarch64)
set(DOORKIT_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross.cmake)
