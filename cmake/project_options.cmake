# Usage requirements every target of the project links to: the language
# level and the warnings. Warnings become errors through the presets
# (CMAKE_COMPILE_WARNING_AS_ERROR), so a user's own build is not broken by a
# newer compiler's new warning.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow)

# The programs must need nothing at run time but the C library; without this
# the C++ driver would record libstdc++ and libm as needed anyway.
add_library(program_options INTERFACE)
target_link_libraries(program_options INTERFACE project_options)
target_link_options(program_options INTERFACE LINKER:--as-needed)

# Gives a target the project's language level without compiler extensions.
function(project_target target)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()
