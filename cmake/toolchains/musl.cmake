# Builds against musl, with Debian's musl-tools, for the machine's own
# processor: g++ with libstdc++'s headers, which the programs use only for
# what is header-only, over musl's C headers, and musl's start-up files,
# loader and libc.so. The programs throw nothing and link with --as-needed,
# so no libstdc++ (built for glibc) is needed at run time.
#   cmake --toolchain cmake/toolchains/musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_HOST_SYSTEM_PROCESSOR})
set(CMAKE_CXX_COMPILER g++)
set(musl_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
set(musl_specs /usr/lib/${musl_triplet}/musl-gcc.specs)
if(NOT EXISTS ${musl_specs})
  message(FATAL_ERROR "no ${musl_specs}: install Debian's musl-tools")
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
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-specs=${musl_specs} -Wl,--as-needed")
endforeach()

# Built for this machine: it runs here as it is.
set(CMAKE_CROSSCOMPILING_EMULATOR "")
set(LOCK_CHECKS_GUEST_ENVIRONMENT "")
set(LOCK_CHECKS_TARGET musl)
set(LOCK_CHECKS_LIBC musl)
