/* boot_main: the main sequence's frame and the kernel hand-off, where registers are the contract.
 *
 * Expects: entry from startup by a plain jump, at the link address, with sp 16 bytes below the
 *          boot stack's top and a0-a3 holding the boot arguments.
 * Leaves:  the kernel entered at kernel_load_addr through t9, with a0-a3 as received, s0-s7,
 *          fp, gp and ra as they were at entry, and sp back at its entry value: the frame is
 *          released together with the jump, and the jump leaves no return address.
 * Never touches the 16 bytes above its entry sp (the argument save area kept for it), gp, k0 or
 * k1. s0-s7 and fp survive main_sequence by the calling convention. */

/* The frame, from sp up: the 16-byte argument save area that the o32 convention has a caller
 * keep for main_sequence, the four boot arguments (16 bytes), ra (4 bytes); 36 bytes, rounded
 * up to 40 so that sp stays 8-byte aligned, as the convention requires. */
#define FRAME_ARGS	16
#define FRAME_RA	(FRAME_ARGS + 4 * 4)
#define FRAME_SIZE	((FRAME_RA + 4 + 7) & ~7)

	.set	noreorder
	.text
	.globl	boot_main
	.type	boot_main, @function
	.ent	boot_main
boot_main:
	addiu	$sp, $sp, -FRAME_SIZE
	sw	$a0, FRAME_ARGS + 0($sp)	/* the boot arguments first, before any call */
	sw	$a1, FRAME_ARGS + 4($sp)
	sw	$a2, FRAME_ARGS + 8($sp)
	sw	$a3, FRAME_ARGS + 12($sp)
	sw	$ra, FRAME_RA($sp)

	jal	main_sequence			/* returns only on success: v0 = the kernel's entry */
	 nop

	move	$t9, $v0
	lw	$a0, FRAME_ARGS + 0($sp)
	lw	$a1, FRAME_ARGS + 4($sp)
	lw	$a2, FRAME_ARGS + 8($sp)
	lw	$a3, FRAME_ARGS + 12($sp)
	lw	$ra, FRAME_RA($sp)
	jr	$t9
	 addiu	$sp, $sp, FRAME_SIZE
	.end	boot_main
	.size	boot_main, . - boot_main
