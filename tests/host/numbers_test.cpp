// The command lines' one number syntax: decimal or 0x-hexadecimal, K and M suffixes, and
// everything else refused.
#include "host/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace marlune::host {
namespace {

constexpr uint64_t kMax64 = UINT64_MAX;
constexpr std::nullopt_t kRefused = std::nullopt;

TEST(ParseNumber, AcceptsExactlyTheDocumentedSyntax) {
  struct Case {
    std::string text;
    uint64_t max;
    Suffixes suffixes;
    std::optional<uint64_t> value;
  } cases[] = {
      {"0", kMax64, Suffixes::allowed, 0},
      {"42", kMax64, Suffixes::allowed, 42},
      {"0x1F", kMax64, Suffixes::allowed, 31},
      {"0X1f", kMax64, Suffixes::allowed, 31},
      {"0x0000000000000000000010", kMax64, Suffixes::allowed, 16},  // leading zeros only
      // Never octal: a leading zero is just a zero digit.
      {"010", kMax64, Suffixes::allowed, 10},
      {"08", kMax64, Suffixes::allowed, 8},
      {"4K", kMax64, Suffixes::allowed, 4096},
      {"36M", kMax64, Suffixes::allowed, 36u << 20},
      {"0x10K", kMax64, Suffixes::allowed, 16384},
      {"0K", kMax64, Suffixes::allowed, 0},
      {"18446744073709551615", kMax64, Suffixes::allowed, kMax64},
      {"0xFFFFFFFFFFFFFFFF", kMax64, Suffixes::allowed, kMax64},
      {"8", 8, Suffixes::allowed, 8},
      {"1K", 1024, Suffixes::allowed, 1024},
      // Overflow, of the digits or through the suffix, and values above max.
      {"18446744073709551616", kMax64, Suffixes::allowed, kRefused},
      {"0x10000000000000000", kMax64, Suffixes::allowed, kRefused},
      {"0x40000000000400K", kMax64, Suffixes::allowed, kRefused},
      {"17592186044416M", kMax64, Suffixes::allowed, kRefused},
      {"9", 8, Suffixes::allowed, kRefused},
      {"1K", 1023, Suffixes::allowed, kRefused},
      {"0x100000000", 0xFFFFFFFF, Suffixes::allowed, kRefused},
      // Signs, blanks and empty digits.
      {"", kMax64, Suffixes::allowed, kRefused},
      {"0x", kMax64, Suffixes::allowed, kRefused},
      {"K", kMax64, Suffixes::allowed, kRefused},
      {"0xK", kMax64, Suffixes::allowed, kRefused},
      {"-0", kMax64, Suffixes::allowed, kRefused},
      {"-1", kMax64, Suffixes::allowed, kRefused},
      {"+1", kMax64, Suffixes::allowed, kRefused},
      {" -18446744073709551615", kMax64, Suffixes::allowed, kRefused},
      {" 1", kMax64, Suffixes::allowed, kRefused},
      {"1 ", kMax64, Suffixes::allowed, kRefused},
      {"1 K", kMax64, Suffixes::allowed, kRefused},
      // Anything but the digits of its base and one suffix.
      {"12x", kMax64, Suffixes::allowed, kRefused},
      {"1A", kMax64, Suffixes::allowed, kRefused},
      {"0x1G", kMax64, Suffixes::allowed, kRefused},
      {"1k", kMax64, Suffixes::allowed, kRefused},
      {"1KK", kMax64, Suffixes::allowed, kRefused},
      {"1MK", kMax64, Suffixes::allowed, kRefused},
      {"1.5M", kMax64, Suffixes::allowed, kRefused},
      {"0b101", kMax64, Suffixes::allowed, kRefused},
      {"0x0x1", kMax64, Suffixes::allowed, kRefused},
      // Without suffixes a K is just a bad digit, and hex's B to F stay digits.
      {"4K", kMax64, Suffixes::refused, kRefused},
      {"2M", kMax64, Suffixes::refused, kRefused},
      {"0x4B", kMax64, Suffixes::refused, 0x4B},
      {"123", kMax64, Suffixes::refused, 123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_number(c.text, c.max, c.suffixes), c.value)
        << "'" << c.text << "' with max " << c.max;
  }
}

}  // namespace
}  // namespace marlune::host
