# Stores and loads through two views of one physical range: a0 is its KSEG0 view, a1 its KSEG1
# view. One store lands outside the first 16 bytes; two store to the same word.
	.set	noreorder
	.globl	start
start:
	sw	$t0, 0($a0)
	sh	$t1, 4($a0)
	sb	$t2, 7($a0)
	sw	$t3, 8($a1)
	lw	$v0, 0($a1)
	lbu	$v1, 7($a0)
	sw	$t0, 0x100($a0)
	sw	$t3, 0($a0)
halt:
	b	halt
	 nop
