# Builds for another of Debian's architectures with Debian's cross
# toolchain (g++-<triplet>) and runs what it built there: under qemu-user
# with the toolchain's own C library, or natively through that C library's
# loader, as the table of targets (cmake/targets.txt) says. LOCK_CHECKS_ARCH
# names the architecture as Debian does:
#   cmake --toolchain cmake/toolchains/debian-cross.cmake -D LOCK_CHECKS_ARCH=arm64
set(LOCK_CHECKS_ARCH "" CACHE STRING "Debian architecture to build for")
# Read again for every check the project configures.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LOCK_CHECKS_ARCH)

include(${CMAKE_CURRENT_LIST_DIR}/../targets.cmake)
lock_checks_target(arch "${LOCK_CHECKS_ARCH}")
if(NOT target_found OR target_runs STREQUAL "native")
  message(FATAL_ERROR "LOCK_CHECKS_ARCH is '${LOCK_CHECKS_ARCH}', not another target of "
    "cmake/targets.txt: ${lock_checks_targets} (the one this machine is needs no toolchain file)")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})
set(CMAKE_CXX_COMPILER ${target_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${target_triplet})
set(LOCK_CHECKS_SYSROOT /usr/${target_triplet})
set(CMAKE_FIND_ROOT_PATH ${LOCK_CHECKS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A dynamically linked qemu would read LD_PRELOAD for itself, so the
# guest's is handed over in QEMU_SET_ENV (LOCK_CHECKS_GUEST_ENVIRONMENT).
if(target_runs STREQUAL "loader")
  file(GLOB loader ${LOCK_CHECKS_SYSROOT}/lib/ld-linux*.so.*)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${loader} --library-path ${LOCK_CHECKS_SYSROOT}/lib)
  set(LOCK_CHECKS_GUEST_ENVIRONMENT "")
else()
  find_program(LOCK_CHECKS_QEMU qemu-${target_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOCK_CHECKS_QEMU} -L ${LOCK_CHECKS_SYSROOT})
  set(LOCK_CHECKS_GUEST_ENVIRONMENT QEMU_SET_ENV)
endif()
set(LOCK_CHECKS_TARGET ${LOCK_CHECKS_ARCH})
set(LOCK_CHECKS_LIBC glibc)
