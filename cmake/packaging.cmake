# What an installation holds besides the programs, and the Debian package
# made of it (cpack, or the package preset). The pages and the changelog are
# compressed as Debian does, without a name or time stamp, and the file times
# come from cmake/package_config.cmake, so that the same sources give the same
# bytes.

find_program(GZIP gzip REQUIRED)

set(LOCK_CHECKS_PACKAGE_NAME lock-checks)
set(LOCK_CHECKS_MAINTAINER "The lock checks authors <lock-checks@example.org>" CACHE STRING
  "Maintainer of the Debian package, as \"Name <address>\"")

# Sets OUTPUT to SOURCE compressed into the current build directory, made as
# part of the default build.
function(compressed_copy source output)
  cmake_path(ABSOLUTE_PATH source OUTPUT_VARIABLE source)
  cmake_path(GET source FILENAME name)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "compress_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  set(${output} ${copy}.gz PARENT_SCOPE)
endfunction()

function(install_manual_page page)
  compressed_copy(${page} compressed)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

set(LOCK_CHECKS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LOCK_CHECKS_PACKAGE_NAME})
compressed_copy(debian/changelog changelog)
install(FILES debian/copyright ${changelog} DESTINATION ${LOCK_CHECKS_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${LOCK_CHECKS_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The lock checks authors")
set(CPACK_PACKAGE_CONTACT ${LOCK_CHECKS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-checking tests of two locking disciplines")
set(CPACK_PACKAGE_DESCRIPTION [[
Two small console programs that each put one locking discipline under the
conditions that would break it, and report on standard output and in their
exit status whether it held, for people and CI runners to run on every
machine of a fleet.
.
signal_lock_check checks that a signal handler which needs a mutex that the
interrupted code may hold takes it only with a bounded wait of one second.
.
lock_order_check checks that two threads that take a component lock and
then an object lock, 1000 times each, never deadlock.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Computed from what the programs link against, never written by hand; for
# another architecture, by cmake/package_config.cmake.
if(LOCK_CHECKS_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LOCK_CHECKS_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_LOCK_CHECKS_TARGET_LIBRARIES ${LOCK_CHECKS_SYSROOT}/lib)
  set(CPACK_LOCK_CHECKS_PROGRAMS
    ${PROJECT_BINARY_DIR}/signal_lock_check/signal_lock_check
    ${PROJECT_BINARY_DIR}/lock_order_check/lock_order_check)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_LOCK_CHECKS_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_config.cmake)
include(CPack)
