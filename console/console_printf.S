/* console_printf(format, ...): the loader's one way to print.
 *
 * lp_Print wants the argument words one after another in call order. Under o32 the caller keeps
 * a 16-byte home area for a0-a3 right above sp, and its arguments from the fifth on lie above that,
 * so storing a1-a3 in their home slots lines every argument word up from 4(sp) on, with no
 * buffer of our own. Assembly rather than C++ with va_list: the compiler would give
 * console_printf a frame of its own and call lp_Print (11 instructions and 32 bytes of stack
 * for these 5), and would rest on o32 GCC's va_list being a plain pointer. The price: lp_Print
 * runs on our caller's sp, so it must never write its home area, where the words now lie.
 *
 * Expects: a0 the format, a1-a3 and the caller's outgoing stack words the argument words.
 * Leaves:  what lp_Print leaves (it returns to our caller directly).
 * Before lp_Print writes only a1 and 4(sp), 8(sp), 12(sp): the caller's home slots for a1-a3. */
	.set	noreorder
	.set	nomips16

	.section .text.console_printf, "ax", @progbits
	.globl	console_printf
	.type	console_printf, @function
	.ent	console_printf
console_printf:
	sw	$a1, 4($sp)
	sw	$a2, 8($sp)
	sw	$a3, 12($sp)
	j	lp_Print
	 addiu	$a1, $sp, 4		/* the first argument word */
	.end	console_printf
	.size	console_printf, . - console_printf
