/* The processor facts that start-up and the loader share: coprocessor 0 register numbers, the
 * Status bits that start-up sets, the cache line and the two CACHE operations with the one loop
 * that applies them to a range of lines, and the bases of the unmapped segments.
 *
 * Plain numbers, so that assembly, C++, the link script and inline asm all read the same
 * values: in assembly a CP0 register is written $CP0_STATUS, and inline asm takes a value, or
 * the loop, through MIPS_ASM_TEXT. */
#ifndef MARLUNE_START_MIPS_CPU_H
#define MARLUNE_START_MIPS_CPU_H

/* Coprocessor 0 registers, select 0. */
#define CP0_COUNT 9
#define CP0_COMPARE 11
#define CP0_STATUS 12
#define CP0_CAUSE 13
#define CP0_WATCHLO 18
#define CP0_WATCHHI 19

/* Status: CU0 (bit 28); the mode bits IE, EXL, ERL (bits 0-2) and KSU (bits 3-4). */
#define STATUS_CU0 0x10000000
#define STATUS_MODE_BITS 0x0000001F

/* The primary caches' line, a build-time constant: nothing reads the geometry from Config. */
#define CACHE_LINE_SIZE 32

/* CACHE operations on the primary caches, by line address. */
#define CACHE_HIT_WRITEBACK_INV_D 0x15
#define CACHE_HIT_INVALIDATE_I 0x10

/* The unmapped segments, each a view of the first 512 MiB: KSEG0 cached, KSEG1 uncached. */
#define KSEG0_BASE 0x80000000
#define KSEG1_BASE 0xA0000000

/* A macro's expansion as inline asm text: MIPS_ASM_TEXT(CACHE_HIT_INVALIDATE_I) is "0x10". */
#define MIPS_ASM_TEXT(...) MIPS_ASM_TEXT_(__VA_ARGS__)
#define MIPS_ASM_TEXT_(...) #__VA_ARGS__

/* The one write-back loop, for startup's copy and for the kernel: each line from `line` up to
 * `end` (both line-aligned, end above line, not included) is written back from the data cache
 * and invalidated there, then invalidated in the instruction cache. Four instructions per line:
 * the instruction cache's operation sits in the branch's delay slot, after `line` has moved
 * on, so it takes the line 32 bytes back. Needs .set noreorder; leaves `line` equal to `end`. */
#define CACHE_WRITE_BACK_LINES(line, end)                    \
	1: cache CACHE_HIT_WRITEBACK_INV_D, 0(line);             \
	addiu line, line, CACHE_LINE_SIZE;                       \
	bne line, end, 1b;                                       \
	 cache CACHE_HIT_INVALIDATE_I, -CACHE_LINE_SIZE(line)

#endif
