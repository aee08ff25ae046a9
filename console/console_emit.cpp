// The counted-run writer: the format engine's output routine.
#include <cstdint>

#include "console/console.h"

// Expects: `length` bytes readable from `run` when `length` is 1 or more; `context` is never read.
// Sends each byte, widened with its sign, through uart_put_char, and a CR after every LF. A run
// of length 0 or less is not read; a 1-byte run holding NUL sends nothing, which keeps the
// format engine's closing run silent. Writes no memory; keeps nothing between calls.
extern "C" void console_emit(uint32_t /*context*/, const char* run, int32_t length) {
  if (length == 1 && run[0] == '\0') return;
  for (; length > 0; --length) {
    const int8_t byte = static_cast<int8_t>(*run++);
    uart_put_char(static_cast<uint32_t>(static_cast<int32_t>(byte)));
    if (byte == '\n') uart_put_char('\r');
  }
}
