// The number formatter: one 32-bit value as a field of digits, sign and fill.
#include <cstdint>

#include "console/console.h"

namespace {

// Swaps bytes from both ends towards the middle: [first, end) in reverse order, in place.
void reverse_bytes(char* first, char* end) {
  char* last = end - 1;
  while (first < last) {
    const char byte = *first;
    *first++ = *last;
    *last-- = byte;
  }
}

}  // namespace

// Expects: base 2 or more; `buffer` holding max(width, digits + sign) bytes. Writes the field
// from buffer[0] and returns its length L (at least 1); no NUL, nothing at or beyond buffer[L],
// nothing before buffer[0]. The digits are built least significant first where they end up and
// put in reading order by one reversal, so no other memory is used. Any non-zero flag is set.
extern "C" uint32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                                  int32_t width, uint32_t left_adjust, char pad,
                                  uint32_t upper_case) {
  // Digit values 10 and above become letters; no table, so nothing lands outside the code.
  const char letter_from_ten = upper_case ? 'A' - 10 : 'a' - 10;
  char* next = buffer;
  do {
    const uint32_t digit = value % base;
    value /= base;
    *next++ = static_cast<char>(digit < 10 ? '0' + digit : letter_from_ten + digit);
  } while (value != 0);
  if (negative) *next++ = '-';

  // A width not above the number's own length (0 and negative widths too) adds nothing.
  const int32_t own_length = static_cast<int32_t>(next - buffer);
  const int32_t length = own_length < width ? width : own_length;
  char* const end = buffer + length;

  // Zero fill of a negative number goes between the sign and the digits: the fill starts where
  // the sign stood and the sign moves to the far end, which the reversal makes the front.
  const bool sign_before_zeros = !left_adjust && negative && pad == '0';
  if (left_adjust) pad = ' ';
  for (char* fill = next - (sign_before_zeros ? 1 : 0); fill < end; ++fill) *fill = pad;
  if (sign_before_zeros) end[-1] = '-';

  // Left adjust keeps its spaces at the end: only the sign and the digits are turned round.
  reverse_bytes(buffer, left_adjust ? next : end);
  return static_cast<uint32_t>(length);
}
