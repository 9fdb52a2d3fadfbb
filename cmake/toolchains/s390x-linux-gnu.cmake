# 64-bit IBM Z: big-endian.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BMM_CROSS_TRIPLE s390x-linux-gnu)
set(BMM_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
