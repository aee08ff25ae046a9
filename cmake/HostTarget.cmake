# The host side: tools, the emulated board, the tests and the benchmarks, built with the host's
# compiler.
set(MARLUNE_HOST_WARNINGS -Wall -Wextra -Werror)

# marlune_host_target(target): what every host target shares: our warnings as errors, and the
# include roots (the repository, for the target's shared headers and tests/, and tools/, for the
# host libraries).
function(marlune_host_target target)
  target_compile_options(${target} PRIVATE ${MARLUNE_HOST_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tools)
endfunction()
