# Cross-compiling for Linux on s390x, a big-endian processor, with Debian's cross compiler.
# Everything is linked statically, so that qemu-user runs the programs on the build machine
# without the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZONEPIX_QEMU NAMES qemu-s390x qemu-s390x-static NO_CACHE)
if(ZONEPIX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZONEPIX_QEMU})
endif()
