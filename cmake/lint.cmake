# Static analysis and formatting as tests, so that the test command fails on
# any finding or misformatted file. Needs the compilation database.
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(CPPCHECK cppcheck REQUIRED)
find_program(CLANG_FORMAT clang-format REQUIRED)

file(GLOB_RECURSE lint_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/signal_lock_check/*.cpp
  ${PROJECT_SOURCE_DIR}/lock_order_check/*.cpp
  ${PROJECT_SOURCE_DIR}/tests/*.cpp)
file(GLOB_RECURSE lint_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.h)

# One test a file, so that ctest spreads the slowest check over the cores.
foreach(source IN LISTS lint_sources)
  cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
  add_test(NAME clang_tidy/${name} COMMAND ${CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet ${source})
  set_tests_properties(clang_tidy/${name} PROPERTIES TIMEOUT 600)
endforeach()
add_test(NAME cppcheck
  COMMAND ${CPPCHECK} --project=${PROJECT_BINARY_DIR}/compile_commands.json
          --library=googletest --enable=warning,style,performance,portability
          --std=c++20 --inline-suppr --suppress=missingIncludeSystem
          --error-exitcode=1 --quiet -i ${PROJECT_BINARY_DIR})
add_test(NAME clang_format
  COMMAND ${CLANG_FORMAT} --dry-run --Werror ${lint_sources} ${lint_headers})
set_tests_properties(cppcheck PROPERTIES TIMEOUT 600)
