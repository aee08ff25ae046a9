/* A demo kernel for the emulated board: entered at its load address like a real kernel, it
 * reports what the loader handed it (a0-a3, t9, sp) and a checksum of its own image, then parks.
 * It has a UART writer of its own: it shares no code with the loader. */
#include "start/link_map.h"

#define UART_THR 0x00
#define UART_LSR 0x14
#define LSR_TEMT 0x40

/* Sends a text, then a register's value in hexadecimal. */
.macro report text, value
	la	$a0, \text
	bal	put_text
	 nop
	move	$a0, \value
	bal	put_hex
	 nop
.endm

	.set	noreorder
	.set	noat
	.section .text.entry, "ax", @progbits
	.globl	demo_kernel
demo_kernel:
	/* Keep the hand-off registers before anything else changes them. */
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	move	$s4, $t9
	move	$s5, $sp
	li	$s7, UART_BASE

	report	text_running, $s4	/* where it runs: t9, the loader's jump target */
	report	text_a0, $s0
	report	text_a1, $s1
	report	text_a2, $s2
	report	text_a3, $s3
	report	text_t9, $s4
	report	text_sp, $s5

	/* Checksum: the 32-bit sum of the image's words, as the host computes it from the file. */
	la	$t0, demo_kernel
	la	$t1, demo_kernel_end
	move	$s6, $zero
1:	lw	$t2, 0($t0)
	addiu	$t0, $t0, 4
	bne	$t0, $t1, 1b
	 addu	$s6, $s6, $t2
	report	text_checksum, $s6
	la	$a0, text_parked
	bal	put_text
	 nop
park:	b	park
	 nop

/* put_text: sends the NUL-terminated text at a0, a CR after each LF. Uses a0, t3-t5, s7. */
put_text:
	move	$t5, $ra
2:	lbu	$t4, 0($a0)
	beqz	$t4, 3f
	 addiu	$a0, $a0, 1
	bal	put_char
	 move	$t3, $t4
	li	$at, '\n'
	bne	$t4, $at, 2b
	 nop
	bal	put_char
	 li	$t3, '\r'
	b	2b
	 nop
3:	jr	$t5
	 nop

/* put_hex: sends a0 as eight lower-case hexadecimal digits. Uses a0, t3, t6-t8, s7. */
put_hex:
	move	$t8, $ra
	li	$t7, 8
4:	srl	$t3, $a0, 28
	sltiu	$at, $t3, 10
	bnez	$at, 5f
	 addiu	$t3, $t3, '0'
	addiu	$t3, $t3, 'a' - '0' - 10
5:	bal	put_char
	 sll	$a0, $a0, 4
	addiu	$t7, $t7, -1
	bnez	$t7, 4b
	 nop
	jr	$t8
	 nop

/* put_char: sends t3 once the transmitter is empty, then waits until it is empty again. */
put_char:
6:	lw	$at, UART_LSR($s7)
	andi	$at, $at, LSR_TEMT
	beqz	$at, 6b
	 nop
	sw	$t3, UART_THR($s7)
7:	lw	$at, UART_LSR($s7)
	andi	$at, $at, LSR_TEMT
	beqz	$at, 7b
	 nop
	jr	$ra
	 nop

text_running:	.asciz	"Demo kernel running at "
text_a0:	.asciz	"\n  a0="
text_a1:	.asciz	" a1="
text_a2:	.asciz	" a2="
text_a3:	.asciz	" a3="
text_t9:	.asciz	"\n  t9="
text_sp:	.asciz	" sp="
text_checksum:	.asciz	"\n  image checksum "
text_parked:	.asciz	"\nDemo kernel parked.\n"
	.balign	4
demo_kernel_end:
