/* The demo kernel runs where the loader decodes it. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(demo_kernel)
SECTIONS
{
  .text 0x80001000 : { KEEP(*(.text.entry)) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.gnu.attributes) *(.pdr) *(.text) *(.data) *(.bss) }
}
ASSERT(demo_kernel == 0x80001000, "the demo kernel starts at its entry")
