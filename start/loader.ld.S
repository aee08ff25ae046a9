/* Link script of the raw image: code, texts and payload in one link at the link address.
 * Every address that depends on the payload's length is derived here from image_end, and the
 * code takes them as link-time constants. */
#include "start/link_map.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
  /* The raw image: code area, texts area, payload, with no gap between them. */
  .text LINK_ADDRESS : {
    code_start = .;
    KEEP(*(.text.entry))              /* startup is the image's first word wherever it runs */
    *(.text .text.*)
    . = ALIGN(4);
    code_end = .;
    texts_start = .;
    KEEP(*(SORT_BY_NAME(.texts.*)))   /* each text in its 4-byte slot, in slot order */
    . = ALIGN(4);
    texts_end = .;
    payload_start = .;
    KEEP(*(.payload))
    image_end = .;
  }

  /* The relocation range: the image rounded up to a cache line, plus a fixed tail. */
  relocation_end = ABSOLUTE(ALIGN(image_end, CACHE_LINE_SIZE) + RELOCATION_TAIL_SIZE);

  /* The variable area: eight words, zeroed by startup on every entry. */
  variable_area = relocation_end;
  payload_remaining = variable_area + 0;
  payload_cursor = variable_area + 4;
  decoder_settings = variable_area + 8;   /* lc, lp, pb, the address of prob_table */
  kernel_size = variable_area + 24;
  kernel_load_addr = variable_area + 28;
  variable_area_end = variable_area + VARIABLE_AREA_SIZE;

  /* The boot stack grows down from its top; sp starts below the argument save area. */
  boot_stack_bottom = variable_area_end;
  boot_stack_top = boot_stack_bottom + BOOT_STACK_SIZE;
  boot_stack_pointer = boot_stack_top - BOOT_STACK_ARGUMENT_AREA;

  /* The decoder's probability model, from the stack top upward, away from the stack. */
  prob_table = boot_stack_top;

  /* Given by the image tool for this payload and board: the end of the RAM (as a KSEG0
   * address) and prob_table's size for the payload's lc + lp. */
  PROVIDE(ram_end = 0xFFFFFFFF);
  PROVIDE(prob_table_size = 0);

  /* Sections the loader must not have: they would land outside the three areas or need set-up
   * (initialised data, zeroed data, constructors) that nothing performs. */
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.* .lit4 .lit8) }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*) }
  .got : { *(.got .got.*) }

  /* Debugging information stays in the linked loader, for gdb and objdump; the raw image
   * takes .text alone. */
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_frame 0 : { *(.debug_frame) }

  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.comment) *(.note .note.*) *(.pdr)
    *(.gnu.attributes) *(.mdebug.*) *(.eh_frame .eh_frame_hdr) *(.gcc_except_table)
  }
}

ASSERT(startup == LINK_ADDRESS, "startup must be the raw image's first word")
ASSERT(SIZEOF(.rodata) == 0, "read-only data outside the texts area: keep texts in their slots")
ASSERT(SIZEOF(.data) == 0, "initialised data: nothing would load it at its link address")
ASSERT(SIZEOF(.bss) == 0, "zero-initialised data: nothing clears it; use the variable area")
ASSERT(SIZEOF(.init_array) == 0, "static constructors or destructors: nothing runs them")
ASSERT(SIZEOF(.got) == 0, "a global offset table: the loader uses absolute addresses only")
ASSERT(LINK_ADDRESS % CACHE_LINE_SIZE == 0 && relocation_end % CACHE_LINE_SIZE == 0,
       "startup's cache maintenance works on whole lines of the relocation range")
ASSERT(code_end % 4 == 0, "the code area is whole instructions")
ASSERT(prob_table + prob_table_size <= ram_end, "prob_table would end beyond the RAM")
ASSERT(relocation_end - LINK_ADDRESS <= KERNEL_SIZE_LIMIT,
       "relocation range too long: loaded at 0x80001000 it would overlap its own copy")
ASSERT(boot_stack_pointer % 8 == 0, "the calling convention needs an 8-byte aligned stack pointer")
