# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE). The
# package's file times are SOURCE_DATE_EPOCH, as Debian's are. Where the
# caller gives none it is the time of the commit the sources are at, or,
# outside a git checkout of their own, that of the changelog's latest entry:
# the same sources give the same package wherever and whenever it is made.

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(source_dir "${CPACK_LOCK_CHECKS_SOURCE_DIR}")
  set(epoch "")
  # A checkout that merely contains the sources is not theirs.
  execute_process(COMMAND git -C "${source_dir}" rev-parse --show-toplevel
    OUTPUT_VARIABLE toplevel OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(REAL_PATH "${toplevel}" toplevel)
    file(REAL_PATH "${source_dir}" source_real)
    if(toplevel STREQUAL source_real)
      execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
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
