# 64-bit ARM: little-endian, no SSE2.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BMM_CROSS_TRIPLE aarch64-linux-gnu)
set(BMM_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
