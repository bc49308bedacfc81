# Builds against musl, with Debian's musl-tools, for the machine's own
# processor: g++ compiles with libstdc++'s headers, which the programs use
# only for what is header-only, over musl's C headers, and musl's gcc
# wrapper links, with musl's start-up files, loader and libc.so. Being a C
# driver it links no libstdc++ (built for glibc), which the programs, that
# throw nothing, do not need.
#   cmake --toolchain cmake/toolchains/musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_HOST_SYSTEM_PROCESSOR})
set(CMAKE_CXX_COMPILER g++)
set(musl_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
find_program(LOCK_CHECKS_MUSL_GCC musl-gcc)
if(NOT LOCK_CHECKS_MUSL_GCC OR NOT IS_DIRECTORY /usr/include/${musl_triplet})
  message(FATAL_ERROR "no musl-gcc and /usr/include/${musl_triplet}: install Debian's musl-tools")
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE gcc_triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# libstdc++'s configuration asks for glibc's version, which musl does not
# have: no glibc feature is taken for granted.
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -nostdinc
  -isystem /usr/include/c++/${gcc_version}
  -isystem /usr/include/${gcc_triplet}/c++/${gcc_version}
  -isystem ${gcc_include}
  -isystem /usr/include/${musl_triplet}
  "'-D__GLIBC_PREREQ(major,minor)=0'")
set(CMAKE_CXX_LINK_EXECUTABLE "${LOCK_CHECKS_MUSL_GCC} <FLAGS> <CMAKE_CXX_LINK_FLAGS> \
<LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_CREATE_SHARED_MODULE "${LOCK_CHECKS_MUSL_GCC} <CMAKE_SHARED_LIBRARY_CXX_FLAGS> \
<LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> \
<SONAME_FLAG><TARGET_SONAME> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")

# Built for this machine: it runs here as it is.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
set(LOCK_CHECKS_GUEST_ENVIRONMENT "")
set(LOCK_CHECKS_TARGET musl)
set(LOCK_CHECKS_LIBC musl)
