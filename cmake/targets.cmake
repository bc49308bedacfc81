# Reads the table of targets (targets.txt beside this file) for the toolchain
# files and the build.
#   lock_checks_target(COLUMN VALUE)
# finds the first row whose COLUMN holds VALUE and sets target_<column> for
# each of its fields ("" for "-") and target_found; lock_checks_targets is
# every row's arch, for messages that list them.
#   lock_checks_ask(VARIABLE FUNCTION ARGUMENT...)
# sets VARIABLE to what that function of scripts/targets.sh prints (lines
# as a list), so that the scripts and the build decide by one reading.
set(LOCK_CHECKS_TARGET_TABLE ${CMAKE_CURRENT_LIST_DIR}/targets.txt)

function(lock_checks_target column value)
  file(STRINGS ${LOCK_CHECKS_TARGET_TABLE} lines REGEX "^[^#]")
  list(POP_FRONT lines header)
  string(REGEX REPLACE "[ \t]+" ";" columns "${header}")
  list(FIND columns ${column} wanted)
  if(wanted LESS 0)
    message(FATAL_ERROR "the table of targets has no column ${column}")
  endif()
  set(names "")
  set(found OFF)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 name)
    list(APPEND names ${name})
    list(GET fields ${wanted} field)
    if(NOT found AND field STREQUAL value)
      set(found ON)
      foreach(key field IN ZIP_LISTS columns fields)
        if(field STREQUAL "-")
          set(field "")
        endif()
        set(target_${key} "${field}" PARENT_SCOPE)
      endforeach()
    endif()
  endforeach()
  set(target_found ${found} PARENT_SCOPE)
  list(JOIN names " " names)
  set(lock_checks_targets "${names}" PARENT_SCOPE)
endfunction()

function(lock_checks_ask variable function)
  execute_process(
    COMMAND bash -c [[source "$0" && "$@"]] ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/targets.sh
            ${function} ${ARGN}
    OUTPUT_VARIABLE answer RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/targets.sh's ${function} ${ARGN} failed: ${status}")
  endif()
  string(STRIP "${answer}" answer)
  string(REPLACE "\n" ";" answer "${answer}")
  set(${variable} "${answer}" PARENT_SCOPE)
endfunction()
