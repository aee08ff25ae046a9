# Counts t0 up to a0 (a0 >= 1), three instructions a turn, then halts. The instructions
# executed before `finished` are 1 + 3 * a0 + 1.
	.set	noreorder
	.globl	start
start:
	move	$t0, $zero
loop:
	addiu	$t0, $t0, 1
	bne	$t0, $a0, loop
	 nop
	move	$v0, $t0
finished:
	nop
halt:
	b	halt
	 nop
