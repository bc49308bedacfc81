# Builds against musl for any target of the table (cmake/targets.txt):
#   cmake --toolchain cmake/toolchains/musl.cmake [-D LOCK_CHECKS_ARCH=arm64]
#         [-D LOCK_CHECKS_MUSL_ROOT=DIR] [-D LOCK_CHECKS_STATIC=ON]
# The architecture defaults to this machine's, whose musl is Debian's
# musl-dev (root /); another's is Debian's musl and musl-dev of that
# architecture unpacked in LOCK_CHECKS_MUSL_ROOT (scripts/cross fetches
# them). g++ of the target's glibc toolchain compiles, with libstdc++'s
# headers, which the programs use only for what is header-only, over
# musl's C headers; its gcc links, as musl-gcc does, musl's start-up files
# and libc around gcc's own, and no libstdc++ (built for glibc), which the
# programs, that throw nothing, do not need. LOCK_CHECKS_STATIC makes static
# programs, which need no other file: static PIEs, or plain static programs
# where the table's static column says plain (a toolchain that makes no
# static PIE); without it the programs are this machine's, for musl's
# loader here.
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
if(NOT EXISTS ${musl_lib}/libc.a OR NOT IS_DIRECTORY ${musl_include})
  message(FATAL_ERROR "no musl for ${target_arch} in ${LOCK_CHECKS_MUSL_ROOT}: install "
    "Debian's musl-dev, or unpack that architecture's musl and musl-dev there")
endif()
if(NOT LOCK_CHECKS_STATIC AND NOT target_runs STREQUAL "native")
  message(FATAL_ERROR "a dynamic build against musl is this machine's only, for musl's "
    "loader here; ${target_arch}'s is static (LOCK_CHECKS_STATIC)")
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

# gcc's own defaults are glibc's, so every file of the link is named:
# musl's start-up files, libc and library folder, and gcc's crtbeginS.o,
# crtendS.o and libgcc (libgcc_eh too, where the target has one).
function(gcc_file name output)
  execute_process(COMMAND ${target_triplet}-gcc -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "")
  endif()
  set(${output} "${path}" PARENT_SCOPE)
endfunction()
gcc_file(crtbeginS.o crt_begin)
gcc_file(crtendS.o crt_end)
gcc_file(libgcc.a libgcc)
gcc_file(libgcc_eh.a libgcc_eh)
if(LOCK_CHECKS_STATIC AND target_static STREQUAL "pie")
  # musl's self-relocating start; -static-pie after CMake's -pie, as the
  # last of them is the one taken. Not every target's gcc hands the linker
  # what that means (arm's and riscv64's ask for glibc's loader), so the
  # linker is told itself.
  set(link_form -static-pie -Wl,-static,-pie,--no-dynamic-linker,-z,text)
  set(start_files ${musl_lib}/rcrt1.o)
elseif(LOCK_CHECKS_STATIC AND target_static STREQUAL "plain")
  # A plain static program, at a fixed address, with musl's plain start.
  set(link_form -static -no-pie -Wl,-static,-no-pie)
  set(start_files ${musl_lib}/crt1.o)
elseif(LOCK_CHECKS_STATIC)
  message(FATAL_ERROR "the table's static column for ${target_arch} is '${target_static}', "
    "not pie or plain")
else()
  file(GLOB loader ${LOCK_CHECKS_MUSL_ROOT}/lib/ld-musl-*.so.1)
  if(NOT loader)
    message(FATAL_ERROR "no musl loader in ${LOCK_CHECKS_MUSL_ROOT}/lib: install Debian's musl")
  endif()
  cmake_path(GET loader FILENAME loader)
  set(link_form -pie -Wl,--dynamic-linker=/lib/${loader})
  set(start_files ${musl_lib}/Scrt1.o)
endif()
list(APPEND start_files ${musl_lib}/crti.o ${crt_begin})
set(end_files -Wl,--start-group -lc ${libgcc} ${libgcc_eh} -Wl,--end-group
  ${crt_end} ${musl_lib}/crtn.o)

# A musl that this toolchain cannot link is said as such, before CMake's
# own checks say only that the compiler is broken.
set(probe ${CMAKE_BINARY_DIR}/musl_link_probe)
file(WRITE ${probe}.c "int main(void) { return 0; }\n")
execute_process(
  COMMAND ${target_triplet}-gcc -nostdlib ${link_form} -L${musl_lib} ${start_files} ${probe}.c
          -o ${probe} ${end_files}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot link ${link_form} against musl for ${target_arch}: ${errors}")
endif()

list(JOIN link_form " " link_form)
list(JOIN start_files " " start_files)
list(JOIN end_files " " end_files)
set(linker "${target_triplet}-gcc -nostdlib -L${musl_lib}")
set(CMAKE_CXX_LINK_EXECUTABLE "${linker} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \
${link_form} ${start_files} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${end_files}")
set(CMAKE_CXX_CREATE_SHARED_MODULE "${linker} <CMAKE_SHARED_LIBRARY_CXX_FLAGS> \
<LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> \
<SONAME_FLAG><TARGET_SONAME> ${musl_lib}/crti.o ${crt_begin} -o <TARGET> <OBJECTS> \
<LINK_LIBRARIES> ${end_files}")

# A static program needs no loader, nor the emulator any folder.
if(target_runs STREQUAL "qemu")
  find_program(LOCK_CHECKS_QEMU qemu-${target_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOCK_CHECKS_QEMU})
  set(LOCK_CHECKS_GUEST_ENVIRONMENT QEMU_SET_ENV)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "")
  set(LOCK_CHECKS_GUEST_ENVIRONMENT "")
endif()
if(LOCK_CHECKS_STATIC)
  set(LOCK_CHECKS_TARGET static-${target_arch})
else()
  set(LOCK_CHECKS_TARGET musl)
endif()
set(LOCK_CHECKS_LIBC musl)
