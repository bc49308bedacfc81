# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# The package's file times are SOURCE_DATE_EPOCH, as Debian's are: the same
# sources give the same package wherever and whenever it is made.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
lock_checks_source_date("${CPACK_LOCK_CHECKS_SOURCE_DIR}" epoch)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# A package for another architecture gets its dependencies computed from its
# programs as this machine's do, but by this file: dpkg-shlibdeps finds that
# architecture's C library only in the cross toolchain's folders, when told
# where, and that library's shlibs name it with its architecture
# (libc6:arm64), which a package of that architecture leaves out.
if(CPACK_LOCK_CHECKS_TARGET_LIBRARIES)
  set(scratch "${CPACK_PACKAGE_DIRECTORY}/shlibdeps")
  file(REMOVE_RECURSE "${scratch}")
  file(WRITE "${scratch}/debian/control"
    "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
  list(TRANSFORM CPACK_LOCK_CHECKS_TARGET_LIBRARIES PREPEND -l OUTPUT_VARIABLE folders)
  execute_process(
    COMMAND dpkg-shlibdeps -O ${folders} ${CPACK_LOCK_CHECKS_PROGRAMS}
    WORKING_DIRECTORY "${scratch}"
    OUTPUT_VARIABLE depends ERROR_VARIABLE errors RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${scratch}")
  if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" CPACK_DEBIAN_PACKAGE_DEPENDS
    "${depends}")
endif()
