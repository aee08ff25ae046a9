# Cross-building the loader for little-endian MIPS32r2 with Debian's GNU toolchain.
#
# Each target folder hands its sources to marlune_target_sources(); the top level then calls
# marlune_link_loader_object(), which compiles them all and combines them into one relocatable
# object, loader.o. An image is linked from loader.o, the preprocessed link script loader.ld and a
# payload object by the image tool (image/), since every derived address depends on the payload.

set(MARLUNE_CROSS_PREFIX mipsel-linux-gnu- CACHE STRING "Prefix of the MIPS cross toolchain")
find_program(MARLUNE_CROSS_CXX ${MARLUNE_CROSS_PREFIX}g++ REQUIRED)
find_program(MARLUNE_CROSS_CC ${MARLUNE_CROSS_PREFIX}gcc REQUIRED)
find_program(MARLUNE_CROSS_LD ${MARLUNE_CROSS_PREFIX}ld REQUIRED)
find_program(MARLUNE_CROSS_OBJCOPY ${MARLUNE_CROSS_PREFIX}objcopy REQUIRED)
find_program(MARLUNE_CROSS_OBJDUMP ${MARLUNE_CROSS_PREFIX}objdump REQUIRED)

set(MARLUNE_LZMA_SDK_DIR /usr/include/lzma CACHE PATH "The LZMA SDK's C sources (Debian lzma-dev)")
if(NOT EXISTS ${MARLUNE_LZMA_SDK_DIR}/LzmaDec.c)
  message(FATAL_ERROR "LzmaDec.c not found in ${MARLUNE_LZMA_SDK_DIR}: install Debian's lzma-dev")
endif()
# loader/payload_decode.cpp sets fields of CLzmaDec that are internal to this SDK version (the
# model's start state, the look-ahead buffer); a later SDK changed that structure.
set(MARLUNE_LZMA_SDK_VERSION 9.22)
set(sdk_version_header ${MARLUNE_LZMA_SDK_DIR}/7zVersion.h)
if(NOT EXISTS ${sdk_version_header})
  message(FATAL_ERROR "7zVersion.h not found in ${MARLUNE_LZMA_SDK_DIR}: cannot tell the LZMA "
                      "SDK's version; the loader supports version ${MARLUNE_LZMA_SDK_VERSION}")
endif()
file(STRINGS ${sdk_version_header} sdk_version_lines REGEX "^#define MY_VER(SION|_MAJOR|_MINOR) ")
string(REGEX MATCH "MY_VER_MAJOR ([0-9]+)" _ "${sdk_version_lines}")
set(sdk_major "${CMAKE_MATCH_1}")
string(REGEX MATCH "MY_VER_MINOR ([0-9]+)" _ "${sdk_version_lines}")
set(sdk_minor "${CMAKE_MATCH_1}")
string(REGEX MATCH "MY_VERSION \"([^\"]*)\"" _ "${sdk_version_lines}")
set(sdk_version_text "${CMAKE_MATCH_1}")
if(NOT "${sdk_major}.${sdk_minor}" STREQUAL MARLUNE_LZMA_SDK_VERSION)
  message(FATAL_ERROR "The LZMA SDK in ${MARLUNE_LZMA_SDK_DIR} is version "
                      "'${sdk_version_text}' (${sdk_major}.${sdk_minor}); the loader supports "
                      "version ${MARLUNE_LZMA_SDK_VERSION} only, as Debian's lzma-dev ships it: "
                      "loader/payload_decode.cpp sets decoder fields internal to that version")
endif()

# Plain MIPS32r2 without the DSP ASE: the start-up's Status value leaves it disabled. Absolute
# addressing throughout: no PIC, no abicalls, nothing gp-relative.
set(MARLUNE_TARGET_ARCH_FLAGS -EL -march=mips32r2 -mabi=32 -mno-abicalls -fno-pic
    -mno-shared -G 0 -mno-gpopt -mno-dsp -mno-mips16 -mno-micromips)
set(MARLUNE_TARGET_COMMON_FLAGS -ffreestanding -fno-common -ffunction-sections
    -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-jump-tables
    -fno-stack-protector -fno-ident -g)
# Assembly: an assembler warning (a macro that expands in a delay slot, an out-of-range value)
# is an error, as the compilers' warnings are.
set(MARLUNE_TARGET_ASM_FLAGS -D__ASSEMBLY__ -Wa,--fatal-warnings)
set(MARLUNE_TARGET_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit -Wall -Wextra -Werror)
# Chosen by scripts/benchmark on a 16.7 MB MIPS binary: the decoder at -Os with its loops
# unrolled runs the fewest instructions per output byte (0.6% fewer than -Os alone, 3% fewer
# than -O2, 6% fewer than -O3) and is also the smallest of them; for the rest, -O2 and -O3
# save no measurable time over -Os and cost code.
set(MARLUNE_TARGET_OPT_FLAGS -Os CACHE STRING "Optimisation flags for the loader's own code")
set(MARLUNE_TARGET_DECODER_OPT_FLAGS -Os -funroll-loops
    CACHE STRING "Optimisation flags for the LZMA decoder")

set_property(GLOBAL PROPERTY MARLUNE_TARGET_SOURCES "")
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/target)

# marlune_target_sources(file ... [FLAGS flag ...]): target sources (.cpp, .c, .S) of the loader,
# with extra compile flags for these files. They are compiled by marlune_link_loader_object().
function(marlune_target_sources)
  cmake_parse_arguments(arg "" "" "FLAGS" ${ARGN})
  string(REPLACE ";" "\\;" flags "${arg_FLAGS}")
  foreach(src IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY MARLUNE_TARGET_SOURCES "${abs}|${flags}")
  endforeach()
endfunction()

# Adds the command that cross-compiles one source; returns the object's path.
function(marlune_compile_target_source abs extra_flags out_object)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
  if(rel MATCHES "^\\.\\.")  # outside the tree: the LZMA SDK's sources
    get_filename_component(rel ${abs} NAME)
    set(rel lzma_sdk/${rel})
  endif()
  string(REPLACE "/" "_" stem ${rel})
  set(obj ${PROJECT_BINARY_DIR}/target/${stem}.o)
  get_filename_component(ext ${abs} LAST_EXT)
  if(ext STREQUAL ".c")
    set(compiler ${MARLUNE_CROSS_CC})
    set(lang_flags -std=c99 ${MARLUNE_TARGET_DECODER_OPT_FLAGS})
  elseif(ext STREQUAL ".S")
    set(compiler ${MARLUNE_CROSS_CC})
    set(lang_flags ${MARLUNE_TARGET_ASM_FLAGS})
  else()
    set(compiler ${MARLUNE_CROSS_CXX})
    set(lang_flags ${MARLUNE_TARGET_CXX_FLAGS} ${MARLUNE_TARGET_OPT_FLAGS})
  endif()
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${compiler} ${MARLUNE_TARGET_ARCH_FLAGS} ${MARLUNE_TARGET_COMMON_FLAGS} ${lang_flags}
            ${extra_flags} -I${PROJECT_SOURCE_DIR} -MD -MF ${obj}.d -c ${abs} -o ${obj}
    DEPENDS ${abs}
    DEPFILE ${obj}.d
    COMMENT "Cross-compiling ${rel}"
    VERBATIM COMMAND_EXPAND_LISTS)
  set(${out_object} ${obj} PARENT_SCOPE)
endfunction()

# Builds loader.o (every target object, one relocatable file) and loader.ld (the link script).
function(marlune_link_loader_object)
  get_property(sources GLOBAL PROPERTY MARLUNE_TARGET_SOURCES)
  set(objects "")
  foreach(entry IN LISTS sources)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} abs)
    math(EXPR flags_at "${bar} + 1")
    string(SUBSTRING "${entry}" ${flags_at} -1 flags)
    marlune_compile_target_source(${abs} "${flags}" obj)
    list(APPEND objects ${obj})
  endforeach()
  set(loader_o ${PROJECT_BINARY_DIR}/target/loader.o)
  add_custom_command(
    OUTPUT ${loader_o}
    COMMAND ${MARLUNE_CROSS_LD} -EL -r -o ${loader_o} ${objects}
    DEPENDS ${objects}
    COMMENT "Combining the loader's objects into loader.o"
    VERBATIM)
  set(script_in ${PROJECT_SOURCE_DIR}/start/loader.ld.S)
  set(script ${PROJECT_BINARY_DIR}/target/loader.ld)
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${MARLUNE_CROSS_CC} -E -P -undef -x c -D__ASSEMBLY__ -D__LINKER_SCRIPT__ -I${PROJECT_SOURCE_DIR}
            -MD -MF ${script}.d -MT ${script} ${script_in} -o ${script}
    DEPENDS ${script_in}
    DEPFILE ${script}.d
    COMMENT "Preprocessing the link script"
    VERBATIM)
  add_custom_target(loader_object ALL DEPENDS ${loader_o} ${script})
  set(MARLUNE_LOADER_OBJECT ${loader_o} PARENT_SCOPE)
  set(MARLUNE_LINK_SCRIPT ${script} PARENT_SCOPE)
endfunction()
