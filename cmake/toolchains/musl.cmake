# Builds against musl for any target of the table (cmake/targets.txt):
#   cmake --toolchain cmake/toolchains/musl.cmake [-D LOCK_CHECKS_ARCH=arm64]
#         [-D LOCK_CHECKS_MUSL_ROOT=DIR] [-D LOCK_CHECKS_STATIC=ON]
# The architecture defaults to this machine's, whose musl is Debian's
# musl-tools (root /); another's is Debian's musl and musl-dev of that
# architecture unpacked in LOCK_CHECKS_MUSL_ROOT (scripts/cross fetches
# them). g++ of the target's glibc toolchain compiles, with libstdc++'s
# headers, which the programs use only for what is header-only, over
# musl's C headers; gcc links with musl's own specs, as musl-gcc does:
# musl's start-up files and libc, and no libstdc++ (built for glibc), which
# the programs, that throw nothing, do not need. LOCK_CHECKS_STATIC makes
# programs that need no other file: static PIE where the target's linker
# makes one, else static.
set(LOCK_CHECKS_ARCH "" CACHE STRING "Debian architecture to build for (empty: this machine's)")
set(LOCK_CHECKS_MUSL_ROOT "/" CACHE PATH "Where musl's usr/include and usr/lib are")
option(LOCK_CHECKS_STATIC "Link the programs statically" OFF)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  LOCK_CHECKS_ARCH LOCK_CHECKS_MUSL_ROOT LOCK_CHECKS_STATIC)

include(${CMAKE_CURRENT_LIST_DIR}/../targets.cmake)
if(LOCK_CHECKS_ARCH STREQUAL "")
  lock_checks_target(processor "${CMAKE_HOST_SYSTEM_PROCESSOR}")
else()
  lock_checks_target(arch "${LOCK_CHECKS_ARCH}")
endif()
if(NOT target_found)
  message(FATAL_ERROR "LOCK_CHECKS_ARCH is '${LOCK_CHECKS_ARCH}', not a target of "
    "cmake/targets.txt: ${lock_checks_targets}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})
set(CMAKE_CXX_COMPILER ${target_triplet}-g++)
set(musl_include ${LOCK_CHECKS_MUSL_ROOT}/usr/include/${target_musl})
set(musl_lib ${LOCK_CHECKS_MUSL_ROOT}/usr/lib/${target_musl})
if(NOT EXISTS ${musl_lib}/musl-gcc.specs OR NOT IS_DIRECTORY ${musl_include})
  message(FATAL_ERROR "no musl for ${target_arch} in ${LOCK_CHECKS_MUSL_ROOT}: install "
    "Debian's musl-tools, or unpack that architecture's musl and musl-dev there")
endif()

# libstdc++'s own header folders, as this compiler searches them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -x c++ -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot run: install g++-${target_triplet}")
endif()
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" libstdcxx_include "${search}")
list(TRANSFORM libstdcxx_include REPLACE "^\n " "-isystem ")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# libstdc++'s configuration asks for glibc's version, which musl does not
# have: no glibc feature is taken for granted.
string(JOIN " " CMAKE_CXX_FLAGS_INIT -nostdinc ${libstdcxx_include} -isystem ${gcc_include}
  -isystem ${musl_include} "'-D__GLIBC_PREREQ(major,minor)=0'")

# musl's specs name its files under /; an unpacked root moves them.
file(READ ${musl_lib}/musl-gcc.specs specs)
if(NOT LOCK_CHECKS_MUSL_ROOT STREQUAL "/")
  string(REPLACE " /usr/" " ${LOCK_CHECKS_MUSL_ROOT}/usr/" specs "${specs}")
  string(REPLACE ":/usr/" ":${LOCK_CHECKS_MUSL_ROOT}/usr/" specs "${specs}")
  string(REPLACE "-L/usr/" "-L${LOCK_CHECKS_MUSL_ROOT}/usr/" specs "${specs}")
endif()
set(specs_file ${CMAKE_BINARY_DIR}/musl-gcc.specs)
file(WRITE ${specs_file} "${specs}")
set(musl_gcc "${target_triplet}-gcc -specs=${specs_file}")

# A musl that this toolchain cannot link is said as such, before CMake's
# own checks say only that the compiler is broken.
set(probe ${CMAKE_BINARY_DIR}/musl_link_probe)
file(WRITE ${probe}.c "int main(void) { return 0; }\n")
execute_process(COMMAND ${target_triplet}-gcc -specs=${specs_file} -o ${probe} ${probe}.c
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot link against musl for ${target_arch}: ${errors}")
endif()
if(LOCK_CHECKS_STATIC)
  # A static PIE needs the linker's -static -pie together, and musl's
  # self-relocating start (rcrt1.o).
  execute_process(COMMAND ${target_triplet}-gcc -specs=${specs_file} -static-pie
      -o ${probe} ${probe}.c
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(LOCK_CHECKS_STATIC_FORM -static-pie)
  else()
    set(LOCK_CHECKS_STATIC_FORM -static)
  endif()
else()
  set(LOCK_CHECKS_STATIC_FORM "")
endif()
# After the link flags: the last of -pie and -static-pie is the one taken.
set(CMAKE_CXX_LINK_EXECUTABLE "${musl_gcc} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \
${LOCK_CHECKS_STATIC_FORM} <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_CREATE_SHARED_MODULE "${musl_gcc} <CMAKE_SHARED_LIBRARY_CXX_FLAGS> \
<LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> \
<SONAME_FLAG><TARGET_SONAME> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")

# musl's loader is its libc; a static program needs none.
if(target_runs STREQUAL "qemu")
  find_program(LOCK_CHECKS_QEMU qemu-${target_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOCK_CHECKS_QEMU} -L ${LOCK_CHECKS_MUSL_ROOT})
  set(LOCK_CHECKS_GUEST_ENVIRONMENT QEMU_SET_ENV)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "")
  set(LOCK_CHECKS_GUEST_ENVIRONMENT "")
endif()
if(LOCK_CHECKS_STATIC)
  set(LOCK_CHECKS_TARGET static-${target_arch})
elseif(LOCK_CHECKS_ARCH STREQUAL "")
  set(LOCK_CHECKS_TARGET musl)
else()
  set(LOCK_CHECKS_TARGET musl-${target_arch})
endif()
set(LOCK_CHECKS_LIBC musl)
