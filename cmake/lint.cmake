# Static analysis and formatting as tests, so that the test command fails on
# any finding or misformatted file, page or package. Needs the compilation
# database.
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)
find_program(CLANG_FORMAT clang-format REQUIRED)
find_program(MANDOC mandoc REQUIRED)
find_program(SHELLCHECK shellcheck REQUIRED)
find_program(PYFLAKES pyflakes3 REQUIRED)

file(GLOB_RECURSE lint_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/signal_lock_check/*.cpp
  ${PROJECT_SOURCE_DIR}/lock_order_check/*.cpp
  ${PROJECT_SOURCE_DIR}/tests/*.cpp)
file(GLOB_RECURSE lint_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.h)

# One test a file, so that ctest spreads the slowest check over the cores.
foreach(source IN LISTS lint_sources)
  cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
  # The database holds gcc's switches for this processor, some of which this
  # processor's clang takes but does not use (stack-clash protection on arm64).
  add_test(NAME clang_tidy/${name}
    COMMAND ${CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet
            --extra-arg=-Wno-unused-command-line-argument ${source})
  math(EXPR lint_timeout "600 * ${LOCK_CHECKS_SLOWDOWN}")
  set_tests_properties(clang_tidy/${name} PROPERTIES TIMEOUT ${lint_timeout})
endforeach()
# From 2.11 cppcheck stops following branches after a limit unless told
# not to, as 2.10 always did.
execute_process(COMMAND ${CPPCHECK} --version OUTPUT_VARIABLE cppcheck_version
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" cppcheck_version "${cppcheck_version}")
set(cppcheck_depth "")
if(cppcheck_version VERSION_GREATER_EQUAL 2.11)
  set(cppcheck_depth --check-level=exhaustive)
endif()
add_test(NAME cppcheck
  COMMAND ${CPPCHECK} --project=${PROJECT_BINARY_DIR}/compile_commands.json ${cppcheck_depth}
          --library=googletest --enable=warning,style,performance,portability
          --std=c++20 --inline-suppr --suppress=missingIncludeSystem
          --error-exitcode=1 --quiet -i ${PROJECT_BINARY_DIR})
add_test(NAME clang_format
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${lint_sources} ${lint_headers})
set_tests_properties(cppcheck PROPERTIES TIMEOUT ${lint_timeout})

# The scripts that users, CI and the package's tests run, every one but the
# package list and the tests' control file, which are data, and the Python
# that they run; -x follows what they source.
file(GLOB python_scripts RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/scripts/*.py)
file(GLOB scripts RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/scripts/*
  ${PROJECT_SOURCE_DIR}/tests/*.sh ${PROJECT_SOURCE_DIR}/debian/tests/*)
list(REMOVE_ITEM scripts scripts/packages debian/tests/control ${python_scripts})
add_test(NAME shellcheck
  COMMAND ${SHELLCHECK} -x -S warning ${scripts} .ci/run
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
# The Python that the scripts run: pyflakes, on Debian's Python 3 as the
# scripts' own, parses each file and fails on a syntax error or a finding.
add_test(NAME pyflakes
  COMMAND ${PYFLAKES} ${python_scripts}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

foreach(program IN ITEMS signal_lock_check lock_order_check)
  add_test(NAME manual_page/${program}
    COMMAND ${MANDOC} -T lint -W warning ${PROJECT_SOURCE_DIR}/${program}/${program}.1)
endforeach()
