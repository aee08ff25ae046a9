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

# MARLUNE_SANITIZE: every host target (tools, emulated board, tests, benchmarks, and the LZMA SDK
# as the host compiles it) built with AddressSanitizer, UndefinedBehaviorSanitizer and the C++
# library's own checks. Set on this directory, so only add_library and add_executable targets see
# it: the target code is cross-compiled by its own commands and never gets these flags. A UB
# report ends the program, so that it fails the test that ran it.
option(MARLUNE_SANITIZE "Build the host side with ASan, UBSan and _GLIBCXX_ASSERTIONS" OFF)
if(MARLUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
