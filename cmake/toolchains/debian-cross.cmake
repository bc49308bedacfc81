# Builds for another of Debian's architectures with Debian's cross
# toolchain (g++-<triplet>) and runs what it built there: under qemu-user
# with the toolchain's own C library, or, for i386, natively through that C
# library's loader. LOCK_CHECKS_ARCH names the architecture as Debian does:
#   cmake --toolchain cmake/toolchains/debian-cross.cmake -D LOCK_CHECKS_ARCH=arm64
set(LOCK_CHECKS_ARCH "" CACHE STRING "Debian architecture to build for")
# Read again for every check the project configures.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LOCK_CHECKS_ARCH)

# architecture  triplet  processor  qemu-user's name ("-": runs natively)
set(debian_architectures
  arm64 aarch64-linux-gnu aarch64 aarch64
  armhf arm-linux-gnueabihf arm arm
  armel arm-linux-gnueabi arm arm
  i386 i686-linux-gnu i686 -
  ppc64el powerpc64le-linux-gnu ppc64le ppc64le
  riscv64 riscv64-linux-gnu riscv64 riscv64
  s390x s390x-linux-gnu s390x s390x)
list(FIND debian_architectures "${LOCK_CHECKS_ARCH}" position)
math(EXPR remainder "${position} % 4")
if(position LESS 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "LOCK_CHECKS_ARCH is '${LOCK_CHECKS_ARCH}', not one of: "
    "arm64 armhf armel i386 ppc64el riscv64 s390x")
endif()
math(EXPR position "${position} + 1")
list(GET debian_architectures ${position} triplet)
math(EXPR position "${position} + 1")
list(GET debian_architectures ${position} CMAKE_SYSTEM_PROCESSOR)
math(EXPR position "${position} + 1")
list(GET debian_architectures ${position} qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(LOCK_CHECKS_SYSROOT /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH ${LOCK_CHECKS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A dynamically linked qemu would read LD_PRELOAD for itself, so the
# guest's is handed over in QEMU_SET_ENV (LOCK_CHECKS_GUEST_ENVIRONMENT).
if(qemu STREQUAL "-")
  file(GLOB loader ${LOCK_CHECKS_SYSROOT}/lib/ld-linux*.so.*)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${loader} --library-path ${LOCK_CHECKS_SYSROOT}/lib)
  set(LOCK_CHECKS_GUEST_ENVIRONMENT "")
else()
  find_program(LOCK_CHECKS_QEMU qemu-${qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOCK_CHECKS_QEMU} -L ${LOCK_CHECKS_SYSROOT})
  set(LOCK_CHECKS_GUEST_ENVIRONMENT QEMU_SET_ENV)
endif()
set(LOCK_CHECKS_TARGET ${LOCK_CHECKS_ARCH})
set(LOCK_CHECKS_LIBC glibc)
