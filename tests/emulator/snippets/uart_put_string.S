# Sends the NUL-terminated text at `message` to the UART, polling LSR before and after each
# character until LSR & s0 is non-zero, then halts. With s0 = 0x40 it waits for "transmitter
# empty", as a correct writer does; with s0 = 0x20 only for "holding register empty".
	.set	noreorder
	.globl	start
start:
	lui	$t0, 0xBE00
	ori	$t0, $t0, 0x0C00		# the UART through KSEG1
	lui	$t1, %hi(message)
	addiu	$t1, $t1, %lo(message)
next:
	lbu	$t2, 0($t1)
	beqz	$t2, done
	 nop
wait_before:
	lw	$t3, 0x14($t0)			# LSR
	and	$t3, $t3, $s0
	beqz	$t3, wait_before
	 nop
store:
	sw	$t2, 0($t0)			# THR
wait_after:
	lw	$t3, 0x14($t0)
	and	$t3, $t3, $s0
	beqz	$t3, wait_after
	 nop
	b	next
	 addiu	$t1, $t1, 1
done:
	b	done
	 nop
message:
	.asciz	"hi!\n"
