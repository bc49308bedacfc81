# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
#
# The package's file times are SOURCE_DATE_EPOCH, as Debian's are. Where the
# caller gives none it is the time of the commit the sources are at, or,
# outside a git checkout of their own, that of the changelog's latest entry:
# the same sources give the same package wherever and whenever it is made.

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(source_dir "${CPACK_LOCK_CHECKS_SOURCE_DIR}")
  set(epoch "")
  # A checkout that merely contains the sources is not theirs. One that
  # another user owns is theirs too: git would refuse to read it without
  # being told, and its time would then come from the changelog instead,
  # so that one commit made two packages. Only the commit's time is read,
  # and nothing the checkout configures runs for that.
  set(git git --no-pager -c "safe.directory=${source_dir}" -c core.fsmonitor=false)
  execute_process(COMMAND ${git} -C "${source_dir}" rev-parse --show-toplevel
    OUTPUT_VARIABLE toplevel OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(REAL_PATH "${toplevel}" toplevel)
    file(REAL_PATH "${source_dir}" source_real)
    if(toplevel STREQUAL source_real)
      execute_process(COMMAND ${git} -C "${source_dir}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(
      COMMAND dpkg-parsechangelog -l "${source_dir}/packaging/changelog" -S Timestamp
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the package's files: neither the commit's nor the "
      "changelog's could be read; set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# A package for another architecture gets its dependencies computed from its
# programs as this machine's do, but by this file: dpkg-shlibdeps finds that
# architecture's C library only in the cross toolchain's folder, when told
# where, and that library's shlibs name it with its architecture
# (libc6:arm64), which a package of that architecture leaves out.
if(CPACK_LOCK_CHECKS_TARGET_LIBRARIES)
  set(scratch "${CPACK_PACKAGE_DIRECTORY}/shlibdeps")
  file(REMOVE_RECURSE "${scratch}")
  file(WRITE "${scratch}/debian/control"
    "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
  execute_process(
    COMMAND dpkg-shlibdeps -O -l${CPACK_LOCK_CHECKS_TARGET_LIBRARIES} ${CPACK_LOCK_CHECKS_PROGRAMS}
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
