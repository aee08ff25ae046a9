// The payload: its 13-byte header, read byte by byte, and the one call that decodes the LZMA
// data behind it into the kernel's load address.
#pragma once

#include <cstdint>

extern "C" {

// Returns the byte at payload_cursor, zero-extended, then advances payload_cursor by one and
// lowers payload_remaining by one. Tests nothing: the caller calls it only while
// payload_remaining is above zero. Touches no other memory.
uint32_t payload_read_byte();

// The header stage. Expects the variable area as startup left it. Sets kernel_load_addr, then
// payload_cursor and payload_remaining to the whole payload, reads the 13 header bytes through
// payload_read_byte (storing kernel_size as soon as its four bytes are in) and returns only when
// the header is accepted, with the cursor on the first byte of the range-coded data and lc, lp,
// pb in decoder_settings. A properties byte of 225 or more, a kernel too large to fit below the
// link address, or properties whose prob_table would end beyond ram_end, halts through
// system_halt after all 13 bytes are read; decoder_settings and prob_table are then left
// unwritten. Never writes decoder_settings[3] or prob_table.
void payload_read_header();

// The decoding call. Expects the header stage's results in the variable area. Stores
// prob_table's address in decoder_settings[3], reads lc, lp, pb, payload_cursor and
// payload_remaining once each, sets every cell of the model to 1024 and decodes up to
// kernel_size bytes to KERNEL_LOAD_ADDRESS, the output serving as the dictionary. Returns true on
// success (kernel_size bytes written, or an end marker before that) and false on a data error,
// the bytes written so far left in place. Reads no input at or beyond image_end; writes nothing
// but the kernel's kernel_size bytes, prob_table, decoder_settings[3] and its own stack frame.
bool payload_decode();
}
