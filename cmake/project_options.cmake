# Usage requirements that the project's targets link to. Warnings become
# errors through the presets (CMAKE_COMPILE_WARNING_AS_ERROR), so a user's own
# build is not broken by a newer compiler's new warning.

include(CheckPIESupported)
check_pie_supported()

set(LOCK_CHECKS_SANITIZERS "" CACHE STRING
  "Sanitizers for the programs and the test code, as for -fsanitize= (empty: none)")

# Every target: the language level and the warnings.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow)

# The code under test and the code that tests it: sanitized when asked for.
add_library(checked_options INTERFACE)
target_link_libraries(checked_options INTERFACE project_options)
if(LOCK_CHECKS_SANITIZERS)
  target_compile_options(checked_options INTERFACE
    -fsanitize=${LOCK_CHECKS_SANITIZERS} -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
  target_link_options(checked_options INTERFACE -fsanitize=${LOCK_CHECKS_SANITIZERS})
endif()

# The programs as shipped. They must need nothing at run time but the C
# library; without --as-needed the C++ driver would record libstdc++ and libm
# as needed anyway. They throw nothing, and newer glibc's fortified wrappers
# for clang are noexcept around calls that are not, which with exceptions on
# would draw in std::terminate from libstdc++.
add_library(program_options INTERFACE)
target_link_libraries(program_options INTERFACE checked_options)
target_compile_options(program_options INTERFACE -fno-exceptions)
target_link_options(program_options INTERFACE LINKER:--as-needed)

# 32-bit glibc targets keep 32-bit time and file offsets unless asked: a
# deadline after 2038-01-19 would wrap to 1901. Every other target already
# has 64-bit ones, and these names change nothing there.
target_compile_definitions(project_options INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)

# The target's row of the table: its processor's own switches. A build
# names its Debian architecture (a toolchain file, or debian/rules, which
# builds every architecture of Debian's, in the table or not), or is this
# machine's (dpkg's: an i386 root on an x86-64 kernel reports the kernel's
# processor), or else is known by its processor.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
if(NOT LOCK_CHECKS_ARCH AND NOT CMAKE_CROSSCOMPILING)
  lock_checks_ask(this_arch this_arch)
  lock_checks_target(arch "${this_arch}")
  set(target_name "${this_arch}")
elseif(LOCK_CHECKS_ARCH)
  lock_checks_target(arch "${LOCK_CHECKS_ARCH}")
  set(target_name "${LOCK_CHECKS_ARCH}")
else()
  lock_checks_target(processor "${CMAKE_SYSTEM_PROCESSOR}")
  set(target_name "${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(NOT target_found)
  message(STATUS "${target_name} is no target of cmake/targets.txt "
    "(${lock_checks_targets}): built without a processor's own switches")
endif()

# Where an emulator may enter a signal handler with the stack off the ABI's
# 16-byte alignment (x86's), the targets that need it realign their own.
set(LOCK_CHECKS_STACK_REALIGNMENT ${target_realign})

# Optimised builds carry Debian's hardening flags plus stack-clash
# protection and the processor's control-flow protection (CET on x86, branch
# protection on arm64), which Debian 12's defaults leave out, each where the
# target's compiler has it. Sanitized builds are for finding faults, not for
# shipping, and fortification would hide overflows from the sanitizer, so
# they go without. The flags are recorded in the binaries, and the list is
# handed to the hardening test, so that the test checks this same rule.
#
# A distribution's package build gives Debian's part in its own flags
# (dpkg-buildflags's CXXFLAGS and LDFLAGS, with a build type of None) and
# says so with LOCK_CHECKS_HARDENING_FROM_FLAGS: then only the rest is added
# here, and the test checks that the flags delivered the whole.
option(LOCK_CHECKS_HARDENING_FROM_FLAGS
  "The build's flags carry fortification, the stack protector, RELRO and immediate binding" OFF)
if(NOT LOCK_CHECKS_SANITIZERS AND (LOCK_CHECKS_HARDENING_FROM_FLAGS
    OR CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$"))
  set(LOCK_CHECKS_HARDENED ON)
else()
  set(LOCK_CHECKS_HARDENED OFF)
endif()
set(LOCK_CHECKS_HARDENING_SWITCHES "")
if(LOCK_CHECKS_HARDENED)
  include(CheckCXXCompilerFlag)
  set(LOCK_CHECKS_HARDENING_SWITCHES -fstack-protector-strong)
  set(optional_switches -fstack-clash-protection ${target_protection})
  set(added_switches "")
  foreach(switch IN LISTS optional_switches)
    string(MAKE_C_IDENTIFIER "LOCK_CHECKS_TAKES${switch}" result)
    check_cxx_compiler_flag(${switch} ${result})
    if(${result})
      list(APPEND LOCK_CHECKS_HARDENING_SWITCHES ${switch})
      list(APPEND added_switches ${switch})
    else()
      message(STATUS "Hardening: ${switch} left out: this compiler does not take it for "
        "${target_name}")
    endif()
  endforeach()
  message(STATUS "Hardening for ${target_name}: ${LOCK_CHECKS_HARDENING_SWITCHES}")
  if(NOT LOCK_CHECKS_HARDENING_FROM_FLAGS)
    target_compile_options(program_options INTERFACE
      -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -Werror=format-security -fstack-protector-strong)
    target_link_options(program_options INTERFACE
      LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
  endif()
  target_compile_options(program_options INTERFACE ${added_switches} -frecord-gcc-switches)
endif()

# Gives a target the project's language level without compiler extensions,
# as position-independent code (a PIE for executables).
function(project_target target)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON)
endfunction()
