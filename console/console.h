// The console: the loader's only output, synchronous, on the UART. console_printf is the way
// in; below it lp_Print renders, format_number builds numbers, console_emit writes runs and
// uart_put_char writes bytes. None keeps state between calls.
#pragma once

#include <cstdint>

extern "C" {

// Sends one character (the low 8 bits of `character`) and returns once it has left the UART.
// Touches only the UART's THR (written) and LSR (read).
void uart_put_char(uint32_t character);

// Sends a run of `length` bytes from `run`, a CR after every LF. A 1-byte run holding NUL and a
// length of 0 or less send nothing. `context` is never read.
void console_emit(uint32_t context, const char* run, int32_t length);

// Renders `value` in `base` into `buffer` from its first byte; returns the field's length. No
// NUL is added and nothing beyond the field is written.
uint32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                       int32_t width, uint32_t left_adjust, char pad, uint32_t upper_case);

// The format engine: renders `format` with the 32-bit argument words from `args` on. A run or
// field above 256 bytes prints "fatal error in lp_Print!" and does not return.
void lp_Print(const char* format, const uint32_t* args);

// Prints `format` with its 32-bit argument words; returns when the text has left the UART.
void console_printf(const char* format, ...);
}
