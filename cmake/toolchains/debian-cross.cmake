# Shared part of the cross toolchains: Debian's cross compiler for BMM_CROSS_TRIPLE, the
# target's libraries under /usr/<triple>, and qemu-user to run what the build makes (CTest runs
# every test program through CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BMM_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BMM_CROSS_TRIPLE}-g++)

# Libraries and headers come from the target's tree only; programs run during the build are
# the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${BMM_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BMM_QEMU qemu-${BMM_QEMU_ARCH} REQUIRED)
# -L: the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR ${BMM_QEMU} -L /usr/${BMM_CROSS_TRIPLE})
