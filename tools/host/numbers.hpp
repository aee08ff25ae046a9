// The number syntax of every command line: decimal or 0x-hexadecimal, with an optional K (1024)
// or M (1024 * 1024) suffix.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace marlune::host {

enum class Suffixes { allowed, refused };

// Decimal or 0x/0X-hexadecimal digits, then (when suffixes are allowed) K = 1024 or
// M = 1024 * 1024; never octal ("010" is ten), no blank, no sign, no empty text; overflow and
// values above max are refused. Returns nullopt when the text is not such a number.
std::optional<uint64_t> parse_number(std::string_view text, uint64_t max,
                                     Suffixes suffixes = Suffixes::allowed);

}  // namespace marlune::host
