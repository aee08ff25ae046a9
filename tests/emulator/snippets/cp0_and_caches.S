# Writes coprocessor 0 registers (some with a select), issues CACHE operations on two lines
# from a0 and the barriers, in a known order, then halts. Position-independent.
	.set	noreorder
	.globl	start
start:
	mtc0	$zero, $18			# WatchLo
	mtc0	$zero, $19			# WatchHi
	mtc0	$zero, $13			# Cause
	mtc0	$s1, $12			# Status
first_ehb:
	ehb
	mtc0	$zero, $9			# Count
	mtc0	$s2, $11			# Compare
	mtc0	$s3, $12, 1			# IntCtl
second_ehb:
	ehb
	cache	0x15, 0($a0)			# Hit_Writeback_Invalidate_D
	cache	0x10, 0($a0)			# Hit_Invalidate_I
	cache	0x15, 32($a0)
	cache	0x10, 32($a0)
barrier:
	sync
halt:
	b	halt
	 nop
	.globl	end
end:
