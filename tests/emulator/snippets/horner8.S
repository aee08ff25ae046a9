# An o32 routine of eight arguments that returns the base-3 number with arg1 as its highest
# digit: (((((((arg1 * 3 + arg2) * 3 + arg3) ... ) * 3 + arg8, so that any argument in the
# wrong place changes the result. Arguments 5 to 8 are read at sp + 16 to sp + 28.
	.set	noreorder
	.globl	start

	.macro	times3_plus reg
	sll	$t0, $v0, 1
	addu	$v0, $v0, $t0
	addu	$v0, $v0, \reg
	.endm

start:
	move	$v0, $a0
	times3_plus $a1
	times3_plus $a2
	times3_plus $a3
	lw	$t1, 16($sp)
	times3_plus $t1
	lw	$t1, 20($sp)
	times3_plus $t1
	lw	$t1, 24($sp)
	times3_plus $t1
	lw	$t1, 28($sp)
	times3_plus $t1
	jr	$ra
	 nop
