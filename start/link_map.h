/* The loader's memory map: the build-time constants from which the link script derives every
 * address that depends on the payload's length (the relocation range's end, the variable area,
 * the boot stack and prob_table). Plain macros, so that C++, assembly, the link script and the
 * host tools all read the same numbers. */
#ifndef MARLUNE_START_LINK_MAP_H
#define MARLUNE_START_LINK_MAP_H

#include "start/mips_cpu.h"

/* Where the raw image is linked to run: its first byte, the first instruction of startup. */
#define LINK_ADDRESS 0x82000000

/* Where the first-stage boot loader puts the raw image (the image file's one segment and its
 * entry), and where the kernel is decoded and entered: the same KSEG0 address. */
#define KERNEL_LOAD_ADDRESS 0x80001000

/* The room from the load address up to the link address, 0x01FFF000 bytes. The kernel must end
 * below the link address; and loaded at the load address, the relocation range must end at or
 * below the link address, where its copy begins, so that source and copy cannot overlap. */
#define KERNEL_SIZE_LIMIT (LINK_ADDRESS - KERNEL_LOAD_ADDRESS)

/* Bytes that the copy takes along beyond the image's end rounded up to a cache line. */
#define RELOCATION_TAIL_SIZE 0x80000

#define VARIABLE_AREA_SIZE 32
#define BOOT_STACK_SIZE 0x2000

/* The o32 argument save area that a caller keeps above sp for its callee: kept free for
 * boot_main, so the loader never writes the 16 bytes above its first stack pointer. */
#define BOOT_STACK_ARGUMENT_AREA 16

/* The UART's registers, reached through KSEG1 (uncached): the view of physical 0x1E000C00. */
#define UART_BASE 0xBE000C00

/* prob_table's extent: 1846 cells before the literal coders, 768 per literal coder, 4 bytes a
 * cell. */
#define PROB_TABLE_FIXED_CELLS 1846
#define PROB_TABLE_LITERAL_CELLS 768
#define PROB_TABLE_CELL_SIZE 4

#endif
