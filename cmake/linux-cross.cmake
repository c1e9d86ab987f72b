# Cross-compiling for Linux on another processor with Debian's cross compilers, for the target
# named by ZONEPIX_TARGET, the compilers' triplet (aarch64-linux-gnu, arm-linux-gnueabihf,
# i686-linux-gnu, powerpc64le-linux-gnu, riscv64-linux-gnu, s390x-linux-gnu):
#   cmake -DZONEPIX_TARGET=s390x-linux-gnu --toolchain cmake/linux-cross.cmake ...
# Everything is linked statically, so that qemu-user runs the programs on the build machine
# without the target's libraries.
if(NOT ZONEPIX_TARGET)
  message(FATAL_ERROR "set ZONEPIX_TARGET to the cross compilers' triplet, e.g. s390x-linux-gnu")
endif()
# CMake's checks of the compiler configure projects of their own, which see this setting only
# when it is passed on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZONEPIX_TARGET)

# The processor as CMake names it, and the qemu-user program that runs its code.
set(zonepix_processors
    aarch64-linux-gnu aarch64 aarch64
    arm-linux-gnueabihf armv7l arm
    i686-linux-gnu i686 i386
    powerpc64le-linux-gnu ppc64le ppc64le
    riscv64-linux-gnu riscv64 riscv64
    s390x-linux-gnu s390x s390x)
list(FIND zonepix_processors "${ZONEPIX_TARGET}" zonepix_index)
if(zonepix_index EQUAL -1)
  message(FATAL_ERROR "no cross build is set up for ${ZONEPIX_TARGET}")
endif()
math(EXPR zonepix_processor_index "${zonepix_index} + 1")
math(EXPR zonepix_qemu_index "${zonepix_index} + 2")
list(GET zonepix_processors ${zonepix_processor_index} zonepix_processor)
list(GET zonepix_processors ${zonepix_qemu_index} zonepix_qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${zonepix_processor})

set(CMAKE_C_COMPILER ${ZONEPIX_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${ZONEPIX_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZONEPIX_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZONEPIX_QEMU NAMES qemu-${zonepix_qemu} qemu-${zonepix_qemu}-static NO_CACHE)
if(ZONEPIX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZONEPIX_QEMU})
endif()
