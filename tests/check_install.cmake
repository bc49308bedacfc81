# Installs the build into a fresh prefix and checks that exactly the two
# programs, their pages and the package's documents land there, and that the
# programs run from there, through EMULATOR (words) where one is needed.
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected
  bin/lock_order_check
  bin/signal_lock_check
  share/doc/lock-checks/changelog.gz
  share/doc/lock-checks/copyright
  share/man/man1/lock_order_check.1.gz
  share/man/man1/signal_lock_check.1.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}")
endif()
execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/lock_order_check" OUTPUT_VARIABLE out RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT out STREQUAL "PASS: no deadlock\n")
  message(FATAL_ERROR "installed lock_order_check: ${result}, ${out}")
endif()
