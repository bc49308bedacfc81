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

# Optimised builds carry Debian's hardening flags plus stack-clash protection
# and CET, which Debian 12's defaults leave out. Sanitized builds are for
# finding faults, not for shipping, and fortification would hide overflows
# from the sanitizer, so they go without. The flags are recorded in the
# binaries so that the hardening test, which reads this same rule, can read
# them back.
if(NOT LOCK_CHECKS_SANITIZERS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  set(LOCK_CHECKS_HARDENED ON)
else()
  set(LOCK_CHECKS_HARDENED OFF)
endif()
if(LOCK_CHECKS_HARDENED)
  target_compile_options(program_options INTERFACE
    -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -Werror=format-security
    -fstack-protector-strong -fstack-clash-protection -fcf-protection
    -frecord-gcc-switches)
  target_link_options(program_options INTERFACE
    LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endif()

# Gives a target the project's language level without compiler extensions,
# as position-independent code (a PIE for executables).
function(project_target target)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON)
endfunction()
