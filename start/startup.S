/* startup: the raw image's first instruction, entered by the first-stage boot loader wherever it
 * put the image (0x80001000 on the usual path, the link address, or any KSEG0/KSEG1 word address
 * whose source range lies wholly below or wholly above the relocation range).
 *
 * Expects: kernel mode, a0-a3 holding what the kernel is to receive, no stack.
 * Leaves:  the image running at its link address, the variable area zero, sp 16 bytes below the
 *          boot stack's top, and jumps to boot_main.
 * Writes only at, t0-t3, ra (the run-address probe) and sp (last), so a0-a3 and every
 * callee-saved register reach boot_main untouched. Until the final jump every branch is
 * PC-relative: the code runs correctly from any address. */
#include "start/link_map.h"
#include "start/mips_cpu.h"

	.set	noreorder
	.set	noat
	.set	nomips16

	.section .text.entry, "ax", @progbits
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	/* Disarm watchpoint pair 0 and clear pending software interrupts. */
	mtc0	$zero, $CP0_WATCHLO, 0
	mtc0	$zero, $CP0_WATCHHI, 0
	mtc0	$zero, $CP0_CAUSE

	/* Kernel mode, interrupts and exception/error levels off, CP0 usable; other bits kept. */
	mfc0	$t0, $CP0_STATUS
	li	$t1, STATUS_CU0 | STATUS_MODE_BITS
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_MODE_BITS
	mtc0	$t0, $CP0_STATUS
	ehb

	/* Restart the timer so that no timer interrupt is pending when the kernel enables them. */
	mtc0	$zero, $CP0_COUNT
	mtc0	$zero, $CP0_COMPARE
	ehb

	/* Run-address probe: ra = where .Lprobe runs; t0 = run address - link address. */
	bal	.Lprobe
	 nop
.Lprobe:
	la	$t1, .Lprobe
	subu	$t0, $ra, $t1
	beqz	$t0, .Lzero_variables		/* already at the link address: nothing to move */
	 nop

	/* Copy the relocation range word by word, lowest address first; the range is never
	 * empty, so the first word is copied before the first test. */
	la	$t1, startup
	addu	$t1, $t1, $t0			/* source: the run address */
	li	$t2, LINK_ADDRESS		/* destination */
	la	$t3, relocation_end
.Lcopy:
	lw	$at, 0($t1)
	addiu	$t2, $t2, 4
	sw	$at, -4($t2)
	bne	$t2, $t3, .Lcopy
	 addiu	$t1, $t1, 4

	/* Make the copy visible to instruction fetch: write each line back from the data cache
	 * and drop it from the instruction cache. The variable area's line is not part of it. */
	li	$t2, LINK_ADDRESS		/* both ends are line-aligned (the link script) */
	la	$t3, relocation_end
	beq	$t2, $t3, .Lcache_done
	 nop
	CACHE_WRITE_BACK_LINES($t2, $t3)
.Lcache_done:
	/* Ensure the cache operations complete before any further memory access. */
	sync

.Lzero_variables:
	/* The variable area starts at zero on every entry, copied or not. */
	la	$t2, variable_area
	la	$t3, variable_area_end
	beq	$t2, $t3, .Lvariables_done
	 nop
.Lzero_word:
	sw	$zero, 0($t2)
	addiu	$t2, $t2, 4
	bne	$t2, $t3, .Lzero_word
	 nop
.Lvariables_done:
	la	$sp, boot_stack_pointer
	la	$t0, boot_main
	jr	$t0
	 nop
	.end	startup
	.size	startup, . - startup
