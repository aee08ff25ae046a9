# A stand-in for a boot: prints "ok\n" on the UART, waiting for "transmitter empty" around each
# character, then jumps to 0x80001000, the kernel's entry.
	.set	noreorder
	.globl	start
start:
	lui	$t0, 0xBE00
	ori	$t0, $t0, 0x0C00
	lui	$t1, %hi(message)
	addiu	$t1, $t1, %lo(message)
next:
	lbu	$t2, 0($t1)
	beqz	$t2, enter_kernel
	 nop
1:	lw	$t3, 0x14($t0)
	andi	$t3, $t3, 0x40
	beqz	$t3, 1b
	 nop
	sw	$t2, 0($t0)
1:	lw	$t3, 0x14($t0)
	andi	$t3, $t3, 0x40
	beqz	$t3, 1b
	 nop
	b	next
	 addiu	$t1, $t1, 1
enter_kernel:
	lui	$t9, 0x8000
	ori	$t9, $t9, 0x1000
	jr	$t9
	 nop
message:
	.asciz	"ok\n"
