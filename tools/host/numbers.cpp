/*
 * Strips a suffix and a 0x prefix to settle multiplier and base, then accumulates the digits one
 * by one under a limit.
 */
#include "host/numbers.hpp"

namespace marlune::host {
namespace {

std::optional<unsigned> digit_value(char c, unsigned base) {
  unsigned digit;
  if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
  else return std::nullopt;
  // 'a' yields 10, so base 10 refuses it here.
  if (digit >= base) return std::nullopt;
  return digit;
}

}  // namespace

std::optional<uint64_t> parse_number(std::string_view text, uint64_t max, Suffixes suffixes) {
  uint64_t multiplier = 1;
  if (suffixes == Suffixes::allowed && !text.empty()) {
    if (text.back() == 'K') multiplier = uint64_t{1} << 10;
    if (text.back() == 'M') multiplier = uint64_t{1} << 20;
    if (multiplier != 1) text.remove_suffix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Catches "K" and "0x" as well as "": no digits are left.
  if (text.empty()) return std::nullopt;

  // Every step is checked against max / multiplier, so neither the digits nor the suffix can
  // wrap around.
  const uint64_t digits_max = max / multiplier;
  uint64_t value = 0;
  for (char c : text) {
    const std::optional<unsigned> digit = digit_value(c, base);
    if (!digit) return std::nullopt;
    // The first test keeps the subtraction from wrapping below zero. With digits_max 255 in base
    // 10, value 25 accepts a 5 (limit 25) but refuses a 6 (limit 24).
    if (*digit > digits_max || value > (digits_max - *digit) / base) return std::nullopt;
    value = value * base + *digit;
  }
  return value * multiplier;
}

}  // namespace marlune::host
