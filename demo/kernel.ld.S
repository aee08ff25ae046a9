/* The demo kernel runs where the loader decodes it. */
#include "start/link_map.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(demo_kernel)
SECTIONS
{
  .text KERNEL_LOAD_ADDRESS : { KEEP(*(.text.entry)) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.gnu.attributes) *(.pdr) *(.text) *(.data) *(.bss) }
}
ASSERT(demo_kernel == KERNEL_LOAD_ADDRESS, "the demo kernel starts at its entry")
