# What an installation holds besides the programs: their pages, the
# changelog and the copyright, as a Debian package holds them, the pages and
# the changelog compressed as Debian does, without a name or time stamp. The
# Debian package itself is debian/'s, where debhelper installs its own
# changelog and copyright.

find_program(GZIP gzip REQUIRED)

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

set(LOCK_CHECKS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/lock-checks)
compressed_copy(debian/changelog changelog)
install(FILES debian/copyright ${changelog} DESTINATION ${LOCK_CHECKS_DOCDIR})
