# The time of the sources, which every file made of them carries, so that
# the same sources give the same bytes wherever and whenever they are built:
# SOURCE_DATE_EPOCH where the caller gives it, else the time of the commit
# the sources are at, or, outside a git checkout of their own, that of the
# changelog's latest entry.
#   include(): lock_checks_source_date(SOURCE_DIR OUTPUT) sets OUTPUT
#   cmake -D SOURCE_DIR=DIR -P source_date.cmake: prints it
function(lock_checks_source_date source_dir output)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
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
        COMMAND dpkg-parsechangelog -l "${source_dir}/debian/changelog" -S Timestamp
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "no time for the files made of the sources: neither the commit's "
        "nor the changelog's could be read; set SOURCE_DATE_EPOCH")
    endif()
  endif()
  set(${output} "${epoch}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lock_checks_source_date("${SOURCE_DIR}" epoch)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
endif()
